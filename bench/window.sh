#!/usr/bin/env bash
# The real window: idle memory of all its processes and time to first paint.
# Runs on a private Xvfb display; see bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
export BUILD_DIR
if [ ! -x "$BUILD_DIR/klarvo-audio" ]; then
  echo "window: $BUILD_DIR/klarvo-audio is not built; skipped" >&2
  exit 0
fi
if [ ! -d tests/e2e/node_modules ]; then
  (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
exec scripts/with-xvfb node bench/window.mjs
