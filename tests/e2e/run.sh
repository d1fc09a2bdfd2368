#!/usr/bin/env bash
# Runs the end-to-end suite; each file in its own D-Bus session, so each
# harness's keyring owns the secrets service alone.
# Usage: tests/e2e/run.sh /path/to/quorvex
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export QUORVEX_BIN="$1"
status=0
for file in shell.test.mjs page_frame.test.mjs; do
  dbus-run-session -- node --test --test-concurrency=1 "$here/$file" || status=1
done
exit "$status"
