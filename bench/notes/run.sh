#!/bin/sh
# Times search_notes beside ripgrep and list_all_notes beside find on generated
# corpora (10,000 notes of about 10 KB in 500 folders, ASCII-heavy and
# CJK-heavy), prints medians, ratios and peak memory. Run by hand:
#
#   bench/notes/run.sh [BUILD_DIR]
#
# Uses BUILD_DIR/quorvex-invoke when it exists, else BUILD_DIR/bench/notes/notes-bench
# (the same commands called directly). Corpora go to $QUORVEX_BENCH_CORPUS
# (default /tmp/quorvex-notes-corpus) and are kept between runs. With
# QUORVEX_BENCH_DIRECT=1 it times notes-bench even when quorvex-invoke exists,
# which leaves out process start-up and the JSON answer.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
corpus=${QUORVEX_BENCH_CORPUS:-/tmp/quorvex-notes-corpus}
runs=${QUORVEX_BENCH_RUNS:-15}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in hyperfine rg find python3; do
  command -v $tool >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 1; }
done

if [ -x "$build/quorvex-invoke" ] && [ "${QUORVEX_BENCH_DIRECT:-0}" != 1 ]; then
  invoke=$build/quorvex-invoke
  echo "timing quorvex-invoke: $invoke"
elif [ -x "$build/bench/notes/notes-bench" ]; then
  bench=$build/bench/notes/notes-bench
  echo "timing notes-bench, the commands called directly: $bench"
else
  echo "run.sh: build quorvex-invoke or notes-bench in $build first" >&2
  exit 1
fi

# The command line for one notes command, as hyperfine -N runs it.
search_cmd() {  # root query
  if [ -n "${invoke:-}" ]; then
    printf "%s search_notes '{\"repoPath\":\"%s\",\"query\":\"%s\"}'" "$invoke" "$1" "$2"
  else
    printf "%s search '%s' '%s'" "$bench" "$1" "$2"
  fi
}
list_cmd() {  # root
  if [ -n "${invoke:-}" ]; then
    printf "%s list_all_notes '{\"repoPath\":\"%s\"}'" "$invoke" "$1"
  else
    printf "%s list '%s'" "$bench" "$1"
  fi
}
# How many entries one run answered.
count() {
  sh -c "$1" | python3 -c '
import json, sys
out = sys.stdin.read().strip()
print(len(json.loads(out[3:])) if out.startswith("ok ") else int(out))'
}
peak_kb() {  # command; peak resident set size in KiB, from GNU time
  if [ -x /usr/bin/time ]; then
    sh -c "/usr/bin/time -f %M $1 2>&1 >/dev/null" | tail -n 1
  else
    echo "?"
  fi
}
# Medians of two hyperfine runs side by side, and their ratio.
compare() {  # label ours peer
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/t.json" "$2" "$3" >/dev/null 2>&1
  python3 - "$1" "$work/t.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[2]))["results"]
ours, peer = r[0]["median"] * 1000, r[1]["median"] * 1000
print(f"{sys.argv[1]:<44} ours {ours:7.1f} ms   peer {peer:7.1f} ms   ratio {ours / peer:4.2f}")
PY
}

for kind in ascii cjk; do
  for size in 10000:500 1000:50; do
    dir=$corpus/$kind-${size%%:*}
    [ -d "$dir" ] || python3 "$here/gen_corpus.py" "$dir" "$kind" "${size%%:*}" "${size##*:}"
  done
done

echo "medians of $runs runs; targets: search <= 1.5x ripgrep, listing <= 1.5x find"
for kind in ascii cjk; do
  dir=$corpus/$kind-10000
  if [ $kind = ascii ]; then queries="Needle Word|markdown"; else queries="笔记本|readme"; fi
  echo "$queries" | tr '|' '\n' > "$work/queries"
  while IFS= read -r q; do
    ours=$(search_cmd "$dir" "$q")
    peer="rg -i -l -F -j1 '$q' $dir"
    compare "search $kind '$q'" "$ours" "$peer"
    echo "    hits: ours $(count "$ours"), rg $(sh -c "$peer" | wc -l)"
    echo "    peak RSS: $(peak_kb "$ours") KiB on 10,000 notes, $(peak_kb "$(search_cmd "$corpus/$kind-1000" "$q")") KiB on 1,000"
  done < "$work/queries"
  ours=$(list_cmd "$dir")
  peer="find $dir -name '*.md'"
  compare "list_all_notes $kind" "$ours" "$peer"
  echo "    notes: ours $(count "$ours"), find $(sh -c "$peer" | wc -l)"
  echo "    peak RSS: $(peak_kb "$ours") KiB on 10,000 notes, $(peak_kb "$(list_cmd "$corpus/$kind-1000")") KiB on 1,000"
done
