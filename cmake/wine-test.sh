#!/usr/bin/env bash
# Runs one Windows test executable under Wine: wine-test.sh EMULATOR EXE ARGS...
# A run that fails without printing a line never reached its test runner (Wine did not start
# the program, which a fresh prefix does now and then); it is started once more, and said so.
# A failure that printed anything stands.
set -o pipefail
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
"$@" 2>&1 | tee "$out"
rc=$?
if [ "$rc" -ne 0 ] && [ ! -s "$out" ]; then
  echo "wine-test: ${2##*/} ended with status $rc before printing anything; starting it again"
  "$@"
  rc=$?
fi
exit "$rc"
