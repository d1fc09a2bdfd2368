#!/usr/bin/env bash
# Runs the end-to-end suite inside its own D-Bus session.
# Usage: tests/e2e/run.sh /path/to/quorvex
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export QUORVEX_BIN="$1"
exec dbus-run-session -- node --test --test-concurrency=1 "$here/shell.test.mjs"
