#!/usr/bin/env bash
# Runs one test program, as CTest's emulator (CI's builds name it), and
# adds a line to $VARNLODE_TEST_CPU_LOG: the program, the processor seconds
# (user, system) of it and of every process it waited for (the servers it
# started, a desktop session), and its wall seconds, tab-separated. Without
# the variable it only runs the program.
if [ -z "${VARNLODE_TEST_CPU_LOG:-}" ]; then
  exec "$@"
fi
exec /usr/bin/time -a -o "$VARNLODE_TEST_CPU_LOG" \
  -f "${1##*/}${VARNLODE_TEST_DESKTOP:+ (desktop)}	%U	%S	%e" "$@"
