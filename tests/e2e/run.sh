#!/usr/bin/env bash
# Runs end-to-end test files (all *.test.mjs here when none is named), each in
# its own D-Bus session, so each harness's keyring owns the secrets service alone.
# Usage: tests/e2e/run.sh /path/to/quorvex [file.test.mjs ...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export QUORVEX_BIN="$1"
shift
files=("$@")
if [ "${#files[@]}" -eq 0 ]; then
  for f in "$here"/*.test.mjs; do files+=("$(basename "$f")"); done
fi
status=0
for file in "${files[@]}"; do
  dbus-run-session -- node --test --test-concurrency=1 "$here/$file" || status=1
done
exit "$status"
