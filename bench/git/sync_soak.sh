#!/usr/bin/env bash
# Long runs of the sync soaks that make test runs briefly: 200 syncs killed
# with SIGKILL at a random moment, each followed by a sync that must succeed
# or say why with nothing lost, and 1,000 rounds of two working copies
# editing one origin. Prints what happened; fails only where the tests do.
#   bench/git/sync_soak.sh [build-dir]
set -euo pipefail
build=${1:-build}
QUORVEX_KILL_RUNS=${QUORVEX_KILL_RUNS:-200} QUORVEX_SOAK_ROUNDS=${QUORVEX_SOAK_ROUNDS:-1000} \
  "$build/tests/native/git_tests" --gtest_filter='SyncSoakTest.AKilledSync*:SyncSoakTest.TwoWorkingCopies*' |
  grep -E 'soak|^  [0-9]+ x|OK|FAILED'
