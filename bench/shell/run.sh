#!/usr/bin/env bash
# Runs the shell benchmark on an automation build: bench/shell/run.sh build/quorvex
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec dbus-run-session -- node "$here/shell_bench.mjs" "$(realpath "$1")"
