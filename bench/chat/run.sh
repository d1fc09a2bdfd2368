#!/usr/bin/env bash
# Runs the chat panel benchmark on an automation build: bench/chat/run.sh build/quorvex
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec dbus-run-session -- node "$here/chat_bench.mjs" "$(realpath "$1")"
