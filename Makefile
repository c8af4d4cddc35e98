# Set-up, build, run and test. Every target installs what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DKLARVO_WERROR=ON
endif

.PHONY: all setup configure build run test test-core test-sanitize test-page test-e2e test-cluster bench fuzz soak package clean

all: build

setup:
	@scripts/setup

configure: setup
	@mkdir -p $(BUILD_DIR) && cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >$(BUILD_DIR)/configure.log 2>&1 \
	  || { cat $(BUILD_DIR)/configure.log; exit 1; }

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) -- --no-print-directory | { grep -Ev '^\[ *[0-9]+%\]|^(Consolidate|Scanning|Built target)' || true; }

run: build
	@if [ -x $(BUILD_DIR)/klarvo-audio ]; then exec $(BUILD_DIR)/klarvo-audio; \
	 else echo "$(BUILD_DIR)/klarvo-audio was not built (configured with -DKLARVO_BUILD_SHELL=OFF?); the command line alone is $(BUILD_DIR)/klarvo-audio-cli."; fi

test: build
	@$(MAKE) --no-print-directory test-core test-sanitize test-page test-e2e

test-core:
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	@scripts/test-sanitizers

# The page's tests in jsdom, after its modules' JSDoc types are checked.
test-page:
	@if [ -f tests/page/package.json ]; then cd tests/page && node_modules/.bin/tsc -p ../../ui && node --test; fi

test-e2e:
	@if [ -x scripts/test-e2e ]; then scripts/test-e2e; fi

bench: build
	@bench/run

# The README's many-machines lines across ssh servers on loopback ports,
# with hosts killed under them (tests/cluster/run); not part of make test.
test-cluster: package
	@nice -n 10 tests/cluster/run $(BUILD_DIR)

# libFuzzer targets for every reader of outside text, FUZZ_SECONDS each
# (default 180); not part of make test.
fuzz:
	@scripts/fuzz

# Races of cancel, close and a second job against the window's real job
# (bench/soak.mjs; SOAK_RACES, default 1000). Not part of test or bench.
soak: build
	@if [ ! -d tests/e2e/node_modules ]; then (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error >/dev/null); fi
	@BUILD_DIR=$(BUILD_DIR) nice -n 10 scripts/with-xvfb node bench/soak.mjs

# The Debian package (installs to /usr), left in $(BUILD_DIR)/.
package: build
	@cd $(BUILD_DIR) && cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
	@sed -n 's/^CPack: - package: \(.*\) generated\.$$/\1/p' $(BUILD_DIR)/cpack.log

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-asan $(BUILD_DIR)-tsan build-fuzz
