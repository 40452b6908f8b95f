#!/usr/bin/env bash
# Shows Tollbinder at work: decodes a sample MacBinary file into a file with
# both forks, encodes that file again, decodes the result once more, and
# checks that nothing changed on the way. Exit status 0 and "OK" at the end
# when all is well; anything else is a mismatch or a failure.
#
#   bash Application/macbinary/demo.sh <path-to-Tollbinder>
set -euo pipefail

tollbinder=${1:?usage: demo.sh <path-to-Tollbinder>}
# The work happens in a temporary folder: keep the program's path absolute.
case $tollbinder in /*) ;; *) tollbinder="$PWD/$tollbinder" ;; esac
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/testdata/sample.bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "MISMATCH: $*" >&2
  exit 1
}

# Unsigned big-endian number of $3 bytes at offset $2 of file $1.
number() {
  local value=0 byte
  for byte in $(od -A n -t u1 -j "$2" -N "$3" "$1"); do
    value=$((value * 256 + byte))
  done
  echo "$value"
}

# $3 bytes at offset $2 of file $1, as text.
text() {
  dd if="$1" bs=1 skip="$2" count="$3" status=none
}

show_header() {
  local file=$1 length
  length=$(number "$file" 1 1)
  echo "  name:          $(text "$file" 2 "$length")"
  echo "  type/creator:  $(text "$file" 65 4)/$(text "$file" 69 4)"
  echo "  data fork:     $(number "$file" 83 4) bytes"
  echo "  resource fork: $(number "$file" 87 4) bytes"
  echo "  dates:         created $(number "$file" 91 4), modified $(number "$file" 95 4) (seconds since 1904)"
  echo "  version:       written by $(number "$file" 122 1), needs $(number "$file" 123 1)"
}

echo "Sample MacBinary file: $sample"
show_header "$sample"
echo

cd "$work"
: > "Sample Note"
"$tollbinder" -D "$sample" "Sample Note"
echo "1. Decoded with '-D' into \"Sample Note\":"
ls -la | sed -n '/Sample Note/s/^/  /p'
echo "  data fork: $(head -n 1 "Sample Note")"
[ -s "._Sample Note" ] || fail "no resource fork was stored beside the file"
echo

: > note.bin
"$tollbinder" -U "Sample Note" note.bin
echo "2. Encoded with '-U' into note.bin ($(wc -c < note.bin) bytes). Header:"
show_header note.bin
echo "  first 128 bytes:"
od -A d -t x1 -N 128 note.bin | sed 's/^/    /'
echo

: > "Restored Note"
"$tollbinder" -D note.bin "Restored Note"
: > restored.bin
"$tollbinder" -U "Restored Note" restored.bin
echo "3. Decoded note.bin into \"Restored Note\" and encoded that again."
echo

cmp -s "Sample Note" "Restored Note" || fail "the data forks differ"
for file in note.bin restored.bin; do
  # Type, creator, fork lengths and dates, then the forks and their padding.
  cmp -s <(text "$sample" 65 8) <(text "$file" 65 8) || fail "type or creator differ in $file"
  cmp -s <(text "$sample" 83 16) <(text "$file" 83 16) || fail "fork lengths or dates differ in $file"
  cmp -s <(tail -c +129 "$sample") <(tail -c +129 "$file") || fail "the forks differ in $file"
done
echo "Both forks, type, creator and dates came through every step unchanged."
echo "OK"
