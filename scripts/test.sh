#!/usr/bin/env bash
# Builds everything and runs every test (unit and integration) through CTest.
#   scripts/test.sh [build-dir] [extra cmake options...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# The compiler cache answers this clone from any other clone's work: it keys
# compilations by paths relative to the clone and leaves the working folder
# out (see .ci/run).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_NOHASHDIR=1
build=${1:-"$here/build"}
shift || true

bash "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja "$@"
cmake --build "$build" -j"$(nproc)"
cd "$build"
ctest --output-on-failure -j"$(nproc)" ${CTEST_ARGS:-}
