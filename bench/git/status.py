#!/usr/bin/env python3
"""repo_status beside `git status`, in alternating pairs in one run.

  bench/git/status.py [BUILD_DIR] [--files 20000 100000] [--untracked 10000] [--runs 15]

For each size, on a working copy of that many notes with 350 changes (200
edited, 50 deleted, 80 new, 20 new in new folders) whose index is settled:
  process against process: quorvex-invoke repo_status / git status --porcelain=v1,
    wall time and peak resident set of each process;
  in process against in process: repo_status in one long-lived process
    (bench-host) / the time git reports for itself from its start-up to its
    exit (trace2), so neither side pays for exec and dynamic linking;
  a copied working copy, whose index carries stale timestamps: the first
    status after the copy and the next one 2.5 s later (the page's poll), each
    tool on a copy of its own, process against process and in process
    against in process.
Then a working copy of --untracked notes (default 10000) never committed,
beside `git status --porcelain=v1 -uall`, which lists every one of them too.
The answers are checked against git's own status before anything is timed.
Fixtures live in $QUORVEX_BENCH_TMP (default /tmp)/quorvex-bench-git/ and are
kept between runs. The ratios come last.
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import Setup, measure  # noqa: E402


def git(env, repo, *args):
    return subprocess.run(["git", "-C", repo, *args], env=env, check=True, capture_output=True, text=True).stdout


def make_changes(env, work, files):
    """Back to the commit, then the same 350 changes every time."""
    git(env, work, "reset", "-q", "--hard")
    git(env, work, "clean", "-qfdx")
    folders = max(1, files // 100)
    for i in range(200):
        with open(os.path.join(work, f"topic-{i % folders:04d}", f"note-{10 + i // folders:03d}.md"), "a") as out:
            out.write("edited\n")
    for i in range(50):
        os.remove(os.path.join(work, f"topic-{i % folders:04d}", f"note-{40 + i // folders:03d}.md"))
    for i in range(80):
        with open(os.path.join(work, f"topic-{i % folders:04d}", f"new-{i}.md"), "w") as out:
            out.write("new\n")
    for i in range(20):
        os.makedirs(os.path.join(work, f"fresh-{i}"), exist_ok=True)
        with open(os.path.join(work, f"fresh-{i}", "n.md"), "w") as out:
            out.write("new\n")


def expected_counts(env, work):
    """The status classes, from git's own status of every file."""
    modified = untracked = 0
    for line in git(env, work, "status", "--porcelain=v1", "-uall", "--no-renames", "-z").split("\0"):
        if not line:
            continue
        x, y = line[0], line[1]
        if x == "A" or (x, y) == ("?", "?"):
            untracked += 1
        elif x in "MD" or y in "MD":
            modified += 1
    return modified, untracked


def check(answer, expected, who):
    got = (answer["modified"], answer["untracked"])
    if got != expected:
        sys.exit(f"{who} answered modified/untracked {got}, git's status gives {expected}")


def untracked_copy(env, root, files):
    """`git init` and `files` notes in folders of 100, never added: no commit,
    no index."""
    work = os.path.join(root, f"untracked-{files}")
    stamp = os.path.join(work, ".git", "bench-files")
    if os.path.exists(stamp) and open(stamp).read() == str(files):
        return work
    measure.remove(work)
    os.makedirs(work)
    git(env, work, "init", "-q", "-b", "main")
    folders = max(1, files // 100)
    for n in range(files):
        folder = os.path.join(work, f"topic-{n % folders:04d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"note-{n // folders:03d}.md"), "w") as out:
            out.write(f"# note {n}\n")
    with open(stamp, "w") as out:
        out.write(str(files))
    return work


def compare_untracked(args, setup, ratios):
    invoke, env = setup.invoke, setup.env
    work = untracked_copy(env, setup.root, args.untracked)
    request = {"repoPath": work}
    expected = expected_counts(env, work)
    out = measure.run([invoke, "repo_status", measure.json.dumps(request)], env=env).out
    check(measure.json.loads(out[3:]), expected, "quorvex-invoke repo_status")
    print(f"\n{args.untracked} notes never committed ({measure.load()})")
    git_status = ["git", "-C", work, "status", "--porcelain=v1", "-uall"]
    host = measure.Host(setup.host, env)
    trace = os.path.join(setup.root, "trace2.json")
    trace_env = dict(env, GIT_TRACE2_EVENT=trace)
    ours_p, peer_p, ours_i, peer_i = (measure.Series() for _ in range(4))
    for _ in range(3):
        measure.run_timed([invoke, "repo_status", measure.json.dumps(request)], env)
        measure.run_timed(git_status, env)
    for _ in range(args.runs):
        ours_p.add(measure.run_timed([invoke, "repo_status", measure.json.dumps(request)], env))
        peer_p.add(measure.run_timed(git_status, env))
        ns, ok, _ = host.call("repo_status", request)
        ours_i.add(ns)
        if os.path.exists(trace):
            os.remove(trace)
        measure.run_timed(git_status, trace_env)
        peer_i.add(measure.git_trace2_ns(trace))
    host.close()
    ratios.add(f"repo_status {args.untracked} untracked, process / git status -uall", ours_p, peer_p, goal=1.0)
    ratios.add(f"repo_status {args.untracked} untracked, in process / git status -uall in process", ours_i,
               peer_i, goal=1.0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?")
    parser.add_argument("--files", type=int, nargs="*", default=[20000, 100000])
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--copies", type=int, default=5, help="runs of the copied working copy")
    parser.add_argument("--untracked", type=int, default=10000, help="notes never committed (0: none)")
    args = parser.parse_args()
    setup = Setup(args.build)
    invoke, host_path, root, env = setup.invoke, setup.host, setup.root, setup.env
    ratios = measure.Ratios()
    print(f"repo_status beside git status ({subprocess.run(['git', '--version'], capture_output=True, text=True).stdout.strip()}); {measure.load()}")

    for files in args.files:
        fixture = setup.fixture("notes", files)
        work = os.path.join(fixture, "work-a")
        make_changes(env, work, files)
        expected = expected_counts(env, work)
        request = {"repoPath": work}
        host = measure.Host(host_path, env)
        _, ok, answer = host.call("repo_status", request)
        if not ok:
            sys.exit(f"repo_status failed: {answer}")
        check(answer, expected, "repo_status in process")
        out = measure.run([invoke, "repo_status", measure.json.dumps(request)], env=env).out
        check(measure.json.loads(out[3:]), expected, "quorvex-invoke repo_status")
        print(f"\n{files} notes, {expected[0]} changed and {expected[1]} new ({measure.load()})")

        trace = os.path.join(root, "trace2.json")
        git_status = ["git", "-C", work, "status", "--porcelain=v1"]
        ours_p, peer_p, ours_m, peer_m = measure.Series(), measure.Series(), measure.Series(), measure.Series()
        ours_i, peer_i, host_m = measure.Series(), measure.Series(), measure.Series()
        trace_env = dict(env, GIT_TRACE2_EVENT=trace)
        for _ in range(3):  # warm the caches on both sides
            measure.run_with_peak([invoke, "repo_status", measure.json.dumps(request)], env)
            measure.run_with_peak(git_status, env)
        for _ in range(args.runs):
            ns, kb = measure.run_with_peak([invoke, "repo_status", measure.json.dumps(request)], env)
            ours_p.add(ns)
            ours_m.add(kb)
            ns, kb = measure.run_with_peak(git_status, env)
            peer_p.add(ns)
            peer_m.add(kb)
            host.reset_peak()
            ns, ok, _ = host.call("repo_status", request)
            ours_i.add(ns)
            host_m.add(host.peak_kb())
            if os.path.exists(trace):
                os.remove(trace)
            measure.run_timed(git_status, trace_env)
            peer_i.add(measure.git_trace2_ns(trace))
        host.close()
        ratios.add(f"repo_status {files} notes, process / git status", ours_p, peer_p, goal=1.0)
        ratios.add(f"repo_status {files} notes, in process / git status in process", ours_i, peer_i, goal=1.0)
        ratios.add(f"repo_status {files} notes, peak RSS of the process / git's", ours_m, peer_m, goal=1.5,
                   unit=1024, suffix="MB")
        print(f"    peak RSS of the long-lived process after its call: {host_m.text(1024, 'MB')}")

        # A copied working copy: stale timestamps in its index.
        first_q, first_g, second_q, second_g = (measure.Series() for _ in range(4))
        for run in range(args.copies):
            copies = {}
            for side in ("q", "g"):
                copies[side] = os.path.join(fixture, f"copy-{side}")
                measure.remove(copies[side])
                subprocess.run(["cp", "-r", work, copies[side]], check=True)
            if run == 0:
                check(measure.json.loads(measure.run(
                    [invoke, "repo_status", measure.json.dumps({"repoPath": copies["q"]})], env=env).out[3:]),
                    expected, "repo_status on a copy")
                measure.remove(copies["q"])
                subprocess.run(["cp", "-r", work, copies["q"]], check=True)
            for series_q, series_g in ((first_q, first_g), (second_q, second_g)):
                if series_q is second_q:
                    time.sleep(2.5)  # the page's next poll
                series_q.add(measure.run_timed(
                    [invoke, "repo_status", measure.json.dumps({"repoPath": copies["q"]})], env))
                series_g.add(measure.run_timed(["git", "-C", copies["g"], "status", "--porcelain=v1"], env))
            for side in ("q", "g"):
                measure.remove(copies[side])
        if args.copies:
            ratios.add(f"repo_status {files} notes, copied, first call / git status", first_q, first_g, goal=1.0)
            ratios.add(f"repo_status {files} notes, copied, next poll / git status", second_q, second_g,
                       goal=1.0)

        # The same in one long-lived process, as the page polls: repo_status
        # writes nothing into the index, so only what its process keeps
        # spares the next poll the hashing.
        first_h, first_t, second_h, second_t = (measure.Series() for _ in range(4))
        host = measure.Host(host_path, env)
        for run in range(args.copies):
            copies = {}
            for side in ("h", "t"):
                copies[side] = os.path.join(fixture, f"copy-{side}")
                measure.remove(copies[side])
                subprocess.run(["cp", "-r", work, copies[side]], check=True)
            for series_h, series_t in ((first_h, first_t), (second_h, second_t)):
                if series_h is second_h:
                    time.sleep(2.5)
                ns, ok, answer = host.call("repo_status", {"repoPath": copies["h"]})
                if not ok:
                    sys.exit(f"repo_status failed: {answer}")
                check(answer, expected, "repo_status in process on a copy")
                series_h.add(ns)
                if os.path.exists(trace):
                    os.remove(trace)
                measure.run_timed(["git", "-C", copies["t"], "status", "--porcelain=v1"], trace_env)
                series_t.add(measure.git_trace2_ns(trace))
            for side in ("h", "t"):
                measure.remove(copies[side])
        host.close()
        if args.copies:
            ratios.add(f"repo_status {files} notes, copied, first call in process / git status in process",
                       first_h, first_t, goal=1.0)
            ratios.add(f"repo_status {files} notes, copied, next poll in process / git status in process",
                       second_h, second_t, goal=1.0)

    if args.untracked:
        compare_untracked(args, setup, ratios)

    ratios.print("repo_status / git status: medians and ratios")


if __name__ == "__main__":
    main()
