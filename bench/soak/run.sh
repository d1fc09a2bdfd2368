#!/usr/bin/env bash
# Runs the soak (soak.mjs) in a D-Bus session of its own, with core dumps
# allowed and kept in its output folder, where gdb reads them.
# Usage: bench/soak/run.sh [--asan] [--binary PATH] [--seed N] (--minutes M | --steps N) [--out DIR]
# --asan takes build/sanitize-shell/quorvex (tests/sanitize/shell.sh --build-only
# builds it) with WebKit on the system allocator, so AddressSanitizer sees
# its memory too; without it the binary is build/quorvex.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
args=()
binary="$root/build/quorvex"
out=""
seed=""
while [ $# -gt 0 ]; do
  case "$1" in
    --asan)
      binary="$root/build/sanitize-shell/quorvex"
      export Malloc=1
      export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1:print_legend=0
      export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
      shift ;;
    --binary) binary="$(realpath "$2")"; shift 2 ;;
    --out) out="$(realpath -m "$2")"; shift 2 ;;
    --seed) seed="$2"; args+=("$1" "$2"); shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
seed="${seed:-$((RANDOM * 32768 + RANDOM))}"
[ -n "$seed" ] && case " ${args[*]} " in *" --seed "*) ;; *) args+=(--seed "$seed") ;; esac
out="${out:-$root/build/soak/seed-$seed}"
mkdir -p "$out"
cd "$out"
ulimit -c unlimited || true
exec dbus-run-session -- node "$root/bench/soak/soak.mjs" --binary "$binary" --out "$out" "${args[@]}"
