#!/usr/bin/env bash
# Builds Tollbinder and runs its demonstration: it decodes a sample
# MacBinary file into a file with both forks, encodes that file back, and
# shows what it did at each step. The main program does not exist yet; when
# it does, this runs it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# The compiler cache answers this clone from any other clone's work: it keys
# compilations by paths relative to the clone and leaves the working folder
# out (see .ci/run).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_NOHASHDIR=1
build="$here/build"

bash "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja
cmake --build "$build" -j"$(nproc)" --target Tollbinder

exec bash "$here/Application/macbinary/demo.sh" "$build/bin/Tollbinder"
