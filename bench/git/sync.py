#!/usr/bin/env python3
"""commit_and_push beside the git program's own sequence, in alternating pairs.

  bench/git/sync.py [BUILD_DIR] [--files 2000 20000 100000] [--runs 7] [--edits 100]

Each side has an origin and a working copy of its own, with the same commit
of FILES notes; every round edits the same number of notes on both sides and
then syncs: ours with commit_and_push, git's with
  git stash push -u -m quorvex-auto-sync; git pull --ff-only origin main;
  git stash pop; git add -A; git commit -m MESSAGE; git push origin main:main
(the six steps commit_and_push takes, as git programs). Timed:
  process against process: quorvex-invoke / the six git processes, wall time;
  in process against in process: commit_and_push in one long-lived process
    (bench-host) / the times the six git processes report for themselves
    (trace2: from their start-up to their exit);
  a copied working copy (stale timestamps in its index): one sync on a fresh
    copy of each side.
After every sync both sides must have pushed a commit that changes exactly the
edited notes, with an empty stash list and a clean working tree. The ratios
come last.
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


def edit(work, files, count, stamp):
    folders = max(1, files // 100)
    paths = []
    for i in range(count):
        rel = f"topic-{(i * 7) % folders:04d}/note-{(i * 7) // folders % 100:03d}.md"
        with open(os.path.join(work, rel), "a") as out:
            out.write(f"edit {stamp}\n")
        paths.append(rel)
    return set(paths)


def verify(env, work, origin, edited, who):
    head = git(env, work, "rev-parse", "HEAD").strip()
    pushed = git(env, origin, "rev-parse", "main").strip()
    changed = set(git(env, origin, "diff-tree", "--no-commit-id", "--name-only", "-r", "main~1", "main").split())
    problems = []
    if head != pushed:
        problems.append("HEAD is not on origin")
    if changed != edited:
        problems.append(f"the pushed commit changes {len(changed)} files, {len(changed & edited)} of the "
                        f"{len(edited)} edited")
    if git(env, work, "stash", "list").strip():
        problems.append("the stash list is not empty")
    if git(env, work, "status", "--porcelain=v1").strip():
        problems.append("the working tree is not clean")
    if problems:
        sys.exit(f"{who}: " + "; ".join(problems))


def git_sequence(env, work, message, trace=None):
    """The six git programs; their wall time and, with a trace file, the time
    they report for themselves."""
    steps = [["stash", "push", "-q", "-u", "-m", "quorvex-auto-sync"], ["pull", "-q", "--ff-only", "origin", "main"],
             ["stash", "pop", "-q"], ["add", "-A"], ["commit", "-q", "-m", message],
             ["push", "-q", "origin", "refs/heads/main:refs/heads/main"]]
    run_env = env if trace is None else dict(env, GIT_TRACE2_EVENT=trace)
    if trace and os.path.exists(trace):
        os.remove(trace)
    total = 0
    for step in steps:
        total += measure.run_timed(["git", "-C", work, *step], run_env)
    return total if trace is None else measure.git_trace2_ns(trace)


def reset_side(env, work):
    """The working copy at origin's commit, clean, with a settled index."""
    git(env, work, "fetch", "-q", "origin")
    git(env, work, "reset", "-q", "--hard", "origin/main")
    git(env, work, "clean", "-qfdx")
    for entry in git(env, work, "stash", "list").splitlines():
        git(env, work, "stash", "drop", "-q")
    time.sleep(1.1)
    git(env, work, "update-index", "-q", "--refresh")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?")
    parser.add_argument("--files", type=int, nargs="*", default=[2000, 20000, 100000])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--copies", type=int, default=3, help="runs of the copied working copy")
    parser.add_argument("--edits", type=int, default=100)
    args = parser.parse_args()
    setup = Setup(args.build)
    invoke, host_path, root, env = setup.invoke, setup.host, setup.root, setup.env
    trace = os.path.join(root, "trace2-sync.json")
    ratios = measure.Ratios()
    print(f"commit_and_push beside git's sequence, {args.edits} edited notes per sync; {measure.load()}")

    stamp = 0
    for files in args.files:
        fixture = setup.fixture("sync", files, sides=("q", "g"))
        sides = {s: (os.path.join(fixture, f"work-{s}"), os.path.join(fixture, f"origin-{s}.git")) for s in "qg"}
        for work, _ in sides.values():
            reset_side(env, work)
        print(f"\n{files} notes ({measure.load()})")
        host = measure.Host(host_path, env)

        def ours_args(work):
            return {"repoPath": work, "message": f"同步 bench {stamp}", "authorName": "bench",
                    "authorEmail": "bench@example.com", "token": None}

        ours_p, peer_p, ours_i, peer_i = (measure.Series() for _ in range(4))
        for run in range(args.runs + 1):  # the first pair warms up and is not counted
            for mode in ("process", "in process"):
                stamp += 1
                work, origin = sides["q"]
                edited = edit(work, files, args.edits, stamp)
                if mode == "process":
                    ran = measure.run([invoke, "commit_and_push", measure.json.dumps(ours_args(work))], env=env,
                                      check=False)
                    ns, ok, answer = ran.ns, ran.out.startswith("ok "), ran.out
                else:
                    ns, ok, answer = host.call("commit_and_push", ours_args(work))
                if not ok:
                    sys.exit(f"commit_and_push failed: {answer}")
                verify(env, work, origin, edited, f"commit_and_push ({mode})")
                work, origin = sides["g"]
                edited = edit(work, files, args.edits, stamp)
                peer_ns = git_sequence(env, work, f"同步 bench {stamp}", None if mode == "process" else trace)
                verify(env, work, origin, edited, f"git's sequence ({mode})")
                if run > 0:
                    (ours_p if mode == "process" else ours_i).add(ns)
                    (peer_p if mode == "process" else peer_i).add(peer_ns)
        host.close()
        ratios.add(f"commit_and_push {files} notes, process / git's six", ours_p, peer_p, goal=1.0)
        ratios.add(f"commit_and_push {files} notes, in process / git's six in process", ours_i, peer_i, goal=1.0)

        first_q, first_g = measure.Series(), measure.Series()
        for run in range(args.copies):
            stamp += 1
            copies = {}
            for side in "qg":
                reset_side(env, sides[side][0])  # at origin's commit again
                copies[side] = os.path.join(fixture, f"copy-{side}")
                measure.remove(copies[side])
                subprocess.run(["cp", "-r", sides[side][0], copies[side]], check=True)
            edited = edit(copies["q"], files, args.edits, stamp)
            ran = measure.run([invoke, "commit_and_push", measure.json.dumps(ours_args(copies["q"]))], env=env,
                              check=False)
            if not ran.out.startswith("ok "):
                sys.exit(f"commit_and_push on a copy failed: {ran.out}")
            verify(env, copies["q"], sides["q"][1], edited, "commit_and_push on a copy")
            first_q.add(ran.ns)
            edited = edit(copies["g"], files, args.edits, stamp)
            first_g.add(git_sequence(env, copies["g"], f"同步 bench {stamp}"))
            verify(env, copies["g"], sides["g"][1], edited, "git's sequence on a copy")
            for side in "qg":
                measure.remove(copies[side])
        ratios.add(f"commit_and_push {files} notes, copied working copy / git's six", first_q, first_g, goal=1.0)

    ratios.print("commit_and_push / git's sequence: medians and ratios")


if __name__ == "__main__":
    main()
