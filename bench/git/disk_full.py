#!/usr/bin/env python3
"""commit_and_push on a full disk, the free space swept across the sync.

  sudo bench/git/disk_full.py [BUILD_DIR] [--runs 40] [--step 32768]

Each run: a working copy on its own 8 MB tmpfs (origin elsewhere, as GitHub
is), origin ahead by another machine's notes, local edits and new notes,
the tmpfs filled to leave run * STEP bytes free; one sync through
quorvex-invoke, then the filler removed and a second sync. Counted, with the
git program as referee:
  notes origin lost: a note origin had before the runs that is missing or
    changed on origin's main after either sync (other than the user's edits);
  edits hidden: an edit or new note that is neither in the working tree, in
    HEAD, nor in the stash entry the answer names;
  second syncs failed: the disk freed, the next sync did not push everything.
All three must be 0. Needs root (mount).
"""
import argparse
import collections
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import Setup, measure  # noqa: E402

NOTE = "".join(f"{n * 104729 % 99991} " for n in range(3000))  # about 16 KB


def git(env, repo, *args, check=True):
    ran = subprocess.run(["git", "-C", repo, *args], env=env, capture_output=True, text=True)
    if check and ran.returncode != 0:
        raise RuntimeError(f"git {args[0]} in {repo}: {ran.stderr}")
    return ran


def tree(env, repo, rev):
    out = git(env, repo, "ls-tree", "-r", rev).stdout
    return dict(reversed(line.split("\t", 1)) for line in out.splitlines())


def prepare(env, base, work):
    origin = os.path.join(base, "origin.git")
    git(env, base, "init", "-q", "--bare", origin)
    seed = os.path.join(base, "seed")
    git(env, base, "clone", "-q", origin, seed)
    for i in range(30):
        write(os.path.join(seed, f"notes/n{i:02}.md"), f"note {i}\n")
    git(env, seed, "add", "-A")
    git(env, seed, "commit", "-q", "-m", "seed")
    git(env, seed, "push", "-q", "origin", "main")
    git(env, base, "clone", "-q", origin, work)
    # The other machine: new notes, a changed note, a removed folder.
    for i in range(24):
        write(os.path.join(seed, f"theirs/t{i:02}.md"), f"{i}\n{NOTE}")
    write(os.path.join(seed, "notes/n00.md"), "changed elsewhere\n")
    git(env, seed, "add", "-A")
    git(env, seed, "commit", "-q", "-m", "elsewhere")
    git(env, seed, "push", "-q", "origin", "main")
    edits = {f"notes/n{i:02}.md": f"mine {i}\n" for i in range(10, 15)}
    edits.update({f"mine/m{i}.md": f"new {i}\n{NOTE}" for i in range(3)})
    for path, text in edits.items():
        write(os.path.join(work, path), text)
    return origin, edits


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write(text)


def sync(invoke, env, work):
    args = {"repoPath": work, "message": "sync", "authorName": "bench", "authorEmail": "bench@example.com",
            "token": None}
    ran = measure.run([invoke, "commit_and_push", json.dumps(args)], env=env, check=False)
    last = ran.out.strip().splitlines()[-1] if ran.out.strip() else f"died ({ran.code})"
    return ran.code == 0, last


def hidden(env, work, edits, answer):
    named = "quorvex-auto-sync" in answer or "git stash pop" in answer
    count = 0
    for path, text in edits.items():
        full = os.path.join(work, path)
        if os.path.exists(full) and open(full).read() == text:
            continue
        shown = git(env, work, "show", f"HEAD:{path}", check=False)
        if shown.returncode == 0 and shown.stdout == text:
            continue
        if named and any(git(env, work, "show", f"stash@{{0}}{part}:{path}", check=False).stdout == text
                         for part in ("", "^3")):
            continue
        count += 1
    return count


def lost(env, origin, before, edits):
    now = tree(env, origin, "main")
    return sum(1 for path, entry in before.items() if path not in now or (path not in edits and now[path] != entry))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?")
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("--step", type=int, default=32 * 1024)
    parser.add_argument("--verbose", action="store_true", help="a line for every run")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("disk_full.py mounts a tmpfs: run it as root")
    setup = Setup(args.build)
    env = setup.env
    totals = collections.Counter()
    answers = collections.Counter()
    print(f"commit_and_push on an 8 MB tmpfs, {args.runs} runs, free space 0 to "
          f"{(args.runs - 1) * args.step // 1024} KB; {measure.load()}")
    for run in range(args.runs):
        base = os.path.join(setup.root, f"disk-full-{run}")
        shutil.rmtree(base, ignore_errors=True)
        disk = os.path.join(base, "disk")
        os.makedirs(disk)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", disk], check=True)
        try:
            work = os.path.join(disk, "work")
            origin, edits = prepare(env, base, work)
            before = tree(env, origin, "main")
            space = os.statvfs(disk)
            filler = os.path.join(disk, "filler")
            with open(filler, "wb") as out:
                room = space.f_bavail * space.f_frsize - run * args.step
                if room > 0:
                    os.posix_fallocate(out.fileno(), 0, room)
            ok, answer = sync(setup.invoke, env, work)
            answers["ok" if ok else answer.replace(base, "…")[:90]] += 1
            first_hidden, first_lost = hidden(env, work, edits, answer), lost(env, origin, before, edits)
            totals["edits hidden"] += first_hidden
            totals["notes origin lost"] += first_lost
            if first_hidden or first_lost or args.verbose:
                print(f"  run {run} ({run * args.step // 1024} KB free): {answer[:300]}; {first_hidden} hidden, "
                      f"{first_lost} lost")
            os.remove(filler)
            ok, answer = sync(setup.invoke, env, work)
            totals["edits hidden"] += hidden(env, work, edits, answer)
            totals["notes origin lost"] += lost(env, origin, before, edits)
            pushed = ok and all(git(env, origin, "show", f"main:{path}", check=False).stdout == text
                                for path, text in edits.items())
            totals["second syncs failed"] += 0 if pushed else 1
            if not pushed:
                print(f"  run {run}: second sync: {answer}")
        finally:
            subprocess.run(["umount", disk], check=False)
            shutil.rmtree(base, ignore_errors=True)
    print("first sync answers:")
    for text, count in answers.most_common():
        print(f"  {count:3} x {text}")
    for key in ("notes origin lost", "edits hidden", "second syncs failed"):
        print(f"{key}: {totals[key]}")
    sys.exit(1 if any(totals.values()) else 0)


if __name__ == "__main__":
    main()
