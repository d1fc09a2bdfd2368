#!/usr/bin/env bash
# File tree benchmarks, side by side: the page in Chromium over the in-memory
# stand-in, then the real application over a real folder.
# Usage: bench/tree/run.sh [build dir]   (an automation build: scripts/test builds one)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
build="${1:-$root/build}"
echo "== Chromium (plain browser, stand-in bridge)"
(cd "$root/web" && node bench/tree.mjs)
echo "== the real application (WebKitGTK, real folder)"
QUORVEX_BIN="$build/quorvex" dbus-run-session -- node "$here/tree_app.mjs"
