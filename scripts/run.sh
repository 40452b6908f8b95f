#!/usr/bin/env bash
# Builds everything and runs the main program.
#
# Until the main window exists, the program shown is Tollbinder: it decodes a
# sample MacBinary file into a file with both forks, encodes that file back,
# and shows what it did at each step.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"

bash "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja
cmake --build "$build" -j"$(nproc)" --target Tollbinder

exec bash "$here/Application/macbinary/demo.sh" "$build/bin/Tollbinder"
