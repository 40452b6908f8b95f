#!/usr/bin/env bash
# Builds Varnlode and varnlode-tool and starts Varnlode from the build tree.
# With a display, Varnlode runs until it is quit (arguments are passed on:
# URLs to fetch or open). Without one, it runs headless while this script
# serves a sample file from a local web server, fetches it through
# varnlode-tool (which hands the URL to the running Varnlode), shows what
# came, and quits Varnlode again.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# The compiler cache answers this clone from any other clone's work: it keys
# compilations by paths relative to the clone and leaves the working folder
# out (see .ci/run).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_NOHASHDIR=1
build="$here/build"

# Both steps do nothing when done already: the packages are checked in one
# query, and a configured build tree reconfigures itself when a CMake file
# changed (its build.ninja says so), so a second run goes straight to ninja.
bash "$here/scripts/install-deps.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja
fi
cmake --build "$build" -j"$(nproc)" --target Varnlode varnlode-tool

program="$build/bin/Varnlode"
tool="$build/bin/varnlode-tool"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$program" "$@"
fi

work=$(mktemp -d)
server_pid=
program_pid=
finish() {
  # What a process that the TERM ended answers is no failure of this run.
  [ -n "$program_pid" ] && kill -TERM "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
mkdir "$work/site" "$work/downloads"

# The sample: a page of text and some bytes, served on a free port of the
# loopback address.
{
  echo "A sample file served from $work/site and fetched through Varnlode."
  head -c 200000 /dev/urandom | base64
} >"$work/site/sample.txt"
python3 - "$work/site" "$work/port" <<'EOF' &
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.log_message = lambda *args: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os; os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
EOF
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")/sample.txt"

echo "== Varnlode starts without a display"
"$program" &
program_pid=$!

echo "== varnlode-tool -o downloads/sample.txt $url"
"$tool" -m 30 -o "$work/downloads/sample.txt" "$url"
echo "== what came"
ls -l "$work/downloads"
(cd "$work" && sha256sum site/sample.txt downloads/sample.txt)
head -c 300 "$work/downloads/sample.txt"
echo "..."
cmp "$work/site/sample.txt" "$work/downloads/sample.txt" && echo "== the copy is whole"

status=0
if kill -0 "$program_pid" 2>/dev/null; then
  echo "== Varnlode quits on SIGTERM"
  kill -TERM "$program_pid"
  wait "$program_pid" || status=$?
  echo "Varnlode ended with status $status"
else
  # Varnlode was running already: this start handed it nothing and ended.
  wait "$program_pid" || status=$?
  echo "Varnlode was running already; the fetch went to it"
fi
program_pid=
exit "$status"
