#!/usr/bin/env bash
# Builds everything and runs every test (unit and integration) through CTest.
#   scripts/test.sh [build-dir] [extra cmake options...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# The tests run Debian's own programs (python3 with the packages that
# install-deps.sh installs, among others): a python3 from elsewhere on the
# PATH (pyenv's shims, a virtual environment) lacks those packages, and a
# launcher script in front of it costs a second of processor time at every
# start.
export PATH="/usr/sbin:/usr/bin:/sbin:/bin:$PATH"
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
