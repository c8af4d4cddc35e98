# The command line alone in a container image, for cluster schedulers
# (docs/kubernetes/): klarvo-audio process, no window, no display, no D-Bus.
# Built from the project's own Debian package:
#   make package
#   podman build -f Containerfile -t klarvo-audio .        (or docker build)
#   podman run --rm -v "$PWD:/library" klarvo-audio --json --output-dir /library/fixed /library/song.mp3
# CI does not build it: no image registry is reachable there to fetch the
# base image from. tests/cluster/container_command.sh runs the Kubernetes
# example's command on the build machine with the environment set here.
FROM docker.io/library/debian:12-slim
COPY build/klarvo-audio_*.deb /tmp/
RUN apt-get update \
 && apt-get install -y --no-install-recommends /tmp/klarvo-audio_*.deb \
 && rm -rf /var/lib/apt/lists/* /tmp/klarvo-audio_*.deb \
 && useradd --create-home --uid 1000 klarvo
USER klarvo
WORKDIR /home/klarvo
ENV LANG=C.UTF-8 HOME=/home/klarvo XDG_CACHE_HOME=/tmp/klarvo-cache
ENTRYPOINT ["klarvo-audio", "process"]
CMD ["--help"]
