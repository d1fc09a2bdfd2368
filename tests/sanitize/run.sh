#!/usr/bin/env bash
# Builds the native core, its tests and quorvex-invoke again under
# AddressSanitizer and UndefinedBehaviorSanitizer into build/sanitize (the
# desktop shell left out), with clang so that the fuzz targets come too, and
# runs them all through ctest. Leaks that belong to the libraries we call
# are suppressed by name in lsan.supp, each with its reason.
set -euo pipefail
cd "$(dirname "$0")/../.."
here=$PWD/tests/sanitize
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$here/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S . -B build/sanitize -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DQUORVEX_SANITIZE=ON -DQUORVEX_BUILD_SHELL=OFF -DQUORVEX_BUILD_BENCH=OFF \
  -DQUORVEX_GITHUB_WEB=http://127.0.0.1:9 -DQUORVEX_GITHUB_API=http://127.0.0.1:9 "$@" >/dev/null
cmake --build build/sanitize
ctest --test-dir build/sanitize --output-on-failure -j "$(nproc)"
