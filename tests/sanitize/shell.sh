#!/usr/bin/env bash
# Builds the desktop shell for automation under AddressSanitizer and
# UndefinedBehaviorSanitizer into build/sanitize-shell and runs the
# end-to-end suites over it (all of them, or the files named), or, with
# --build-only, only builds it (the soak takes it from there).
#
# JavaScriptCore and WebKit keep their own allocator (libpas), which
# AddressSanitizer cannot see into: a double free or a use after free of
# their memory through our use of the GLib, GTK, WebKit or JavaScriptCore API
# would show up, if at all, as a panic of that allocator far from its cause.
# Malloc=1 makes them use the system allocator, so AddressSanitizer reports
# such a fault at the faulty call, with its stack.
#
# Leak detection is off on this road: the application holds its window, web
# view and state until the process ends by _Exit, by design, so there is no
# point at which a leak could be told from what it keeps; the native core's
# leaks are checked by run.sh. Returns from functions stay on the real stack
# (no detect_stack_use_after_return): JavaScriptCore's collector scans the
# stack for the values it must keep, and would not find them on a fake one.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/sanitize-shell
if [ ! -f dist/index.html ] && [ -f web/package.json ]; then
  (cd web && npm run --silent build)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DQUORVEX_SANITIZE=ON -DQUORVEX_AUTOMATION=ON -DQUORVEX_BUILD_TESTS=ON -DQUORVEX_BUILD_BENCH=OFF \
  -DQUORVEX_GITHUB_WEB=http://127.0.0.1:9 -DQUORVEX_GITHUB_API=http://127.0.0.1:9 >/dev/null
cmake --build "$build" --target quorvex screen-capture
if [ "${1:-}" = "--build-only" ]; then exit 0; fi
# The reports go to files of their own (one per process): the harness keeps
# the application's standard error only as long as its test runs.
reports=$PWD/$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
export Malloc=1
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1:print_legend=0:log_path=$reports/asan
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan
export QUORVEX_E2E_SHOTS=$PWD/$build/e2e-artifacts
status=0
tests/e2e/run.sh "$PWD/$build/quorvex" "$@" || status=$?
if [ -n "$(ls -A "$reports")" ]; then
  echo "sanitizer reports in $reports:"
  cat "$reports"/*
  status=1
fi
exit "$status"
