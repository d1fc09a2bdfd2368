#!/bin/sh
# The swap race at length: each notes command on a path through a folder that
# a racing thread keeps exchanging with a link outside the repository, on both
# roads (openat2, and the walk as on a kernel without it). Prints the answers
# served and refused and the escapes per command and kind of swap.
#
#   bench/notes/race.sh [BUILD_DIR] [ITERATIONS_PER_ROW]
#
# The default, 834 per row over 24 rows, makes 20,016 iterations per road.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
per_row=${2:-834}
bench=$build/bench/notes/notes-race-bench
[ -x "$bench" ] || { echo "race.sh: build notes-race-bench in $build first" >&2; exit 1; }
"$bench" "$per_row"
echo
"$bench" --walk-road "$per_row"
