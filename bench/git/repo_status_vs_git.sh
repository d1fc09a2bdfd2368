#!/bin/sh
# repo_status (through quorvex-invoke) beside `git status --porcelain=v1` on a
# working copy of 20,000 files with a few hundred changes. Run by hand:
#   bench/git/repo_status_vs_git.sh [path/to/quorvex-invoke] [runs]
# Prints the median of each and their ratio; the target is at most 1.5.
# When git_status_bench sits in the same build (bench/git/), it also prints
# the command's own time in a long-lived process beside git status.
set -eu

INVOKE=${1:-$(dirname "$0")/../../build-git/quorvex-invoke}
RUNS=${2:-9}
[ -x "$INVOKE" ] || { echo "no quorvex-invoke at $INVOKE" >&2; exit 2; }
INVOKE=$(cd "$(dirname "$INVOKE")" && pwd)/$(basename "$INVOKE")

WORK=$(mktemp -d /tmp/quorvex-bench-git.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
# Both tools see the same, empty configuration.
export HOME="$WORK/home" GIT_CONFIG_NOSYSTEM=1 XDG_CONFIG_HOME="$WORK/home/.config"
mkdir -p "$HOME"
git config --global user.name bench
git config --global user.email bench@example.com
git config --global init.defaultBranch main

REPO="$WORK/notes"
mkdir -p "$REPO"
cd "$REPO"
git init -q .
# 200 folders of 100 notes each.
d=0
while [ $d -lt 200 ]; do
  mkdir -p "topic-$d"
  f=0
  while [ $f -lt 100 ]; do
    printf '# note %s/%s\n\nsome text for note %s in topic %s\n' $d $f $f $d > "topic-$d/note-$f.md"
    f=$((f + 1))
  done
  d=$((d + 1))
done
git add -A
git commit -q -m "20,000 notes"

# A few hundred changes: 200 edited, 50 deleted, 100 new (20 of them in new folders).
i=0
while [ $i -lt 200 ]; do echo "edited" >> "topic-$i/note-1.md"; i=$((i + 1)); done
i=0
while [ $i -lt 50 ]; do rm "topic-$i/note-2.md"; i=$((i + 1)); done
i=0
while [ $i -lt 80 ]; do echo new > "topic-$i/new-$i.md"; i=$((i + 1)); done
i=0
while [ $i -lt 20 ]; do mkdir -p "fresh-$i"; echo new > "fresh-$i/n.md"; i=$((i + 1)); done

ARGS="{\"repoPath\":\"$REPO\"}"
echo "repo_status answers: $("$INVOKE" repo_status "$ARGS")"
echo "git status lines:    $(git status --porcelain=v1 | wc -l)"

now_ns() { date +%s%N; }
Q_TIMES="" G_TIMES=""
# Warm the caches, then alternate the two so both see the same machine.
"$INVOKE" repo_status "$ARGS" > /dev/null
git status --porcelain=v1 > /dev/null
r=0
while [ $r -lt "$RUNS" ]; do
  t0=$(now_ns); "$INVOKE" repo_status "$ARGS" > /dev/null; t1=$(now_ns)
  git status --porcelain=v1 > /dev/null; t2=$(now_ns)
  Q_TIMES="$Q_TIMES $(( (t1 - t0) / 1000 ))"
  G_TIMES="$G_TIMES $(( (t2 - t1) / 1000 ))"
  r=$((r + 1))
done

median() { printf '%s\n' $1 | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
QM=$(median "$Q_TIMES")
GM=$(median "$G_TIMES")
echo "runs: $RUNS"
echo "quorvex-invoke repo_status  median: $QM us"
echo "git status --porcelain=v1   median: $GM us"
awk -v q="$QM" -v g="$GM" 'BEGIN { printf "ratio (repo_status / git status): %.2f (target <= 1.50)\n", q / g }'

INPROC="$(dirname "$INVOKE")/bench/git/git_status_bench"
if [ -x "$INPROC" ]; then
  # Alternate again: one in-process median of $RUNS calls, one git median.
  set -- $("$INPROC" "$REPO" "$RUNS")
  FIRST=$1 IM=$2
  G2=""
  r=0
  while [ $r -lt "$RUNS" ]; do
    t0=$(now_ns); git status --porcelain=v1 > /dev/null; t1=$(now_ns)
    G2="$G2 $(( (t1 - t0) / 1000 ))"
    r=$((r + 1))
  done
  GM2=$(median "$G2")
  echo "in-process git::repo_status median: $IM us (first call, with libgit2 start-up: $FIRST us)"
  echo "git status --porcelain=v1   median: $GM2 us"
  awk -v q="$IM" -v g="$GM2" 'BEGIN { printf "ratio in-process (repo_status / git status): %.2f\n", q / g }'
fi
