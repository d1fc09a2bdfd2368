#!/usr/bin/env python3
"""search_notes beside ripgrep and list_all_notes beside find, in alternating
pairs in one run.

  bench/notes/search.py [BUILD_DIR] [--notes 10000 100000] [--runs 11]

Corpora (gen_corpus.py: notes of about 10 KB, 100 to a folder, ASCII and CJK
at 10,000 notes, ASCII at 100,000) live in $QUORVEX_BENCH_CORPUS (default
/tmp/quorvex-notes-corpus) and are kept between runs. For every query:
  all cores, process against process: quorvex-invoke search_notes /
    rg -i -l -F QUERY DIR;
  one core, process against process: both pinned to the same core with
    taskset, quorvex-invoke / rg -j1 -i -l -F;
  in process: search_notes in one long-lived process (bench-host) beside
    rg's process, whose figure includes its start-up (printed, not hidden);
and list_all_notes / find DIR -name '*.md' on all cores. Before anything is
timed, the answers are compared as sets of paths with rg's and find's; a
difference stops the run. The ratios come last.
"""
import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
import measure  # noqa: E402

QUERIES = {"ascii": ["Needle Word", "markdown"], "cjk": ["笔记本", "readme"]}


def corpus(root, kind, notes):
    path = os.path.join(root, f"{kind}-{notes}")
    if not os.path.isdir(path):
        print(f"writing the {kind} corpus of {notes} notes to {path}", flush=True)
        subprocess.run([sys.executable, os.path.join(HERE, "gen_corpus.py"), path, kind, str(notes),
                        str(max(1, notes // 100))], check=True)
    return path


def ours_set(answer):
    return {hit["path"] for hit in answer}


def peer_set(out, root):
    return {os.path.relpath(line, root) for line in out.splitlines() if line}


def invoke_answer(ran, what):
    if not ran.out.startswith("ok "):
        sys.exit(f"{what} failed: {ran.out}{ran.err}")
    return json.loads(ran.out[3:])


def same_sets(ours, peer, what):
    if ours != peer:
        only_ours, only_peer = sorted(ours - peer)[:5], sorted(peer - ours)[:5]
        sys.exit(f"{what}: the answers differ ({len(ours)} against {len(peer)}; "
                 f"only ours {only_ours}, only the peer's {only_peer})")
    return len(ours)


def pairs(runs, ours, peer):
    """Alternating pairs, the order swapped every run; the first pair warms up."""
    a, b = measure.Series(), measure.Series()
    for run in range(runs + 1):
        first, second = (ours, peer) if run % 2 == 0 else (peer, ours)
        x, y = first(), second()
        ns_ours, ns_peer = (x, y) if run % 2 == 0 else (y, x)
        if run > 0:
            a.add(ns_ours)
            b.add(ns_peer)
    return a, b


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?")
    parser.add_argument("--notes", type=int, nargs="*", default=[10000, 100000])
    parser.add_argument("--runs", type=int, default=11)
    args = parser.parse_args()
    build = measure.build_dir(args.build)
    invoke = measure.need(os.path.join(build, "quorvex-invoke"), "quorvex-invoke")
    host_path = measure.need(os.path.join(build, "bench", "host", "bench-host"), "bench-host")
    for tool in ("rg", "find", "taskset"):
        if subprocess.run(["sh", "-c", f"command -v {tool}"], capture_output=True).returncode != 0:
            sys.exit(f"{tool} is needed")
    root = os.environ.get("QUORVEX_BENCH_CORPUS", "/tmp/quorvex-notes-corpus")
    # One core to pin both one-core sides to: the last this process may use.
    core = str(sorted(os.sched_getaffinity(0))[-1])
    ratios = measure.Ratios()
    host = measure.Host(host_path)
    print(f"search_notes beside rg, list_all_notes beside find; {measure.load()}")

    for notes in args.notes:
        for kind in ("ascii", "cjk") if notes <= 10000 else ("ascii",):
            folder = corpus(root, kind, notes)
            print(f"\n{kind}, {notes} notes ({measure.load()})", flush=True)
            for query in QUERIES[kind]:
                request = json.dumps({"repoPath": folder, "query": query}, ensure_ascii=False)
                ours_argv = [invoke, "search_notes", request]
                rg_argv = ["rg", "-i", "-l", "-F", query, folder]
                rg1_argv = ["rg", "-j1", "-i", "-l", "-F", query, folder]
                pin = ["taskset", "-c", core]
                hits = same_sets(ours_set(invoke_answer(measure.run(ours_argv), "search_notes")),
                                 peer_set(measure.run(rg_argv, check=False).out, folder), f"search '{query}'")
                same_sets(ours_set(invoke_answer(measure.run(pin + ours_argv), "search_notes on one core")),
                          peer_set(measure.run(pin + rg1_argv, check=False).out, folder),
                          f"search '{query}' on one core")
                ns, ok, answer = host.call("search_notes", {"repoPath": folder, "query": query})
                if not ok:
                    sys.exit(f"search_notes in process failed: {answer}")
                same_sets(ours_set(answer), peer_set(measure.run(rg_argv, check=False).out, folder),
                          f"search '{query}' in process")
                print(f"  '{query}': {hits} notes found by both", flush=True)

                label = f"search {kind} {notes} '{query}'"
                a, b = pairs(args.runs, lambda: measure.run(ours_argv).ns,
                             lambda: measure.run(rg_argv, check=False).ns)
                ratios.add(f"{label}, all cores / rg", a, b, goal=1.0)
                a, b = pairs(args.runs, lambda: measure.run(pin + ours_argv).ns,
                             lambda: measure.run(pin + rg1_argv, check=False).ns)
                ratios.add(f"{label}, one core / rg -j1", a, b, goal=1.0)
                a, b = pairs(args.runs, lambda: host.call("search_notes", {"repoPath": folder, "query": query})[0],
                             lambda: measure.run(rg_argv, check=False).ns)
                ratios.add(f"{label}, in process / rg process", a, b)

            list_argv = [invoke, "list_all_notes", json.dumps({"repoPath": folder})]
            find_argv = ["find", folder, "-name", "*.md"]
            listed = invoke_answer(measure.run(list_argv), "list_all_notes")
            count = same_sets({entry["path"] for entry in listed}, peer_set(measure.run(find_argv).out, folder),
                              "list_all_notes")
            print(f"  listing: {count} notes listed by both", flush=True)
            a, b = pairs(args.runs, lambda: measure.run(list_argv).ns, lambda: measure.run(find_argv).ns)
            ratios.add(f"list_all_notes {kind} {notes} / find", a, b)
    host.close()
    ratios.print("search_notes / rg and list_all_notes / find: medians and ratios")


if __name__ == "__main__":
    main()
