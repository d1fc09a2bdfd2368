#!/usr/bin/env python3
"""Builds the repositories the git benchmarks time, with the git program.

fixture.py DEST FILES [--sides NAME ...]

For each side (default: one, "a"):
DEST/origin-<NAME>.git  a bare origin holding one commit of FILES notes
                        (about 1 KB each) in folders of 100, the same commit
                        on every side;
DEST/work-<NAME>        a clone of it whose index is settled (older than
                        every file and refreshed), as a long-used one is.
Sides let two tools each sync against an origin of their own.

Every repository gets gc.auto=0, so no background `git gc` starts while a
benchmark runs. The caller sets HOME and GIT_CONFIG_NOSYSTEM so the user's own
configuration stays out. Deterministic for the same arguments; an existing
DEST is reused when it holds the same number of files.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import time

WORDS = (
    "the of and to in is that for it as with was on be at by this had not are but from or have an they "
    "which one you were her all she there would their we git commit branch merge markdown note folder sync "
    "editor preview table list heading code block time people year way day thing man world life hand part"
).split()


def git(*args, cwd=None):
    subprocess.run(["git", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def note_text(rng, topic, index):
    lines = [f"# Note {topic}/{index}", ""]
    for _ in range(12):
        lines.append(" ".join(rng.choice(WORDS) for _ in range(rng.randint(8, 14))).capitalize() + ".")
    return "\n".join(lines) + "\n"


def write_notes(root, files):
    rng = random.Random(files)
    folders = max(1, files // 100)
    for n in range(files):
        folder = os.path.join(root, f"topic-{n % folders:04d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"note-{n // folders:03d}.md"), "w") as out:
            out.write(note_text(rng, n % folders, n // folders))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dest")
    parser.add_argument("files", type=int)
    parser.add_argument("--sides", nargs="*", default=["a"])
    args = parser.parse_args()
    dest = os.path.abspath(args.dest)
    stamp = os.path.join(dest, ".files")
    if os.path.exists(stamp) and open(stamp).read() == f"{args.files} {' '.join(args.sides)}":
        return
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)

    origin = os.path.join(dest, f"origin-{args.sides[0]}.git")
    git("init", "-q", "--bare", "-b", "main", origin)
    git("config", "gc.auto", "0", cwd=origin)
    seed = os.path.join(dest, "seed")
    git("init", "-q", "-b", "main", seed)
    git("config", "gc.auto", "0", cwd=seed)
    write_notes(seed, args.files)
    git("add", "-A", cwd=seed)
    git("commit", "-q", "-m", f"{args.files} notes", cwd=seed)
    git("remote", "add", "origin", origin, cwd=seed)
    git("push", "-q", "origin", "main", cwd=seed)
    shutil.rmtree(seed)

    for name in args.sides[1:]:
        shutil.copytree(origin, os.path.join(dest, f"origin-{name}.git"), symlinks=True)
    for name in args.sides:
        work = os.path.join(dest, f"work-{name}")
        git("clone", "-q", os.path.join(dest, f"origin-{name}.git"), work)
        git("config", "gc.auto", "0", cwd=work)
    # The index older than every file, then refreshed, as in a long-used
    # working copy: no entry is racily clean.
    time.sleep(1.1)
    for name in args.sides:
        git("update-index", "-q", "--refresh", cwd=os.path.join(dest, f"work-{name}"))
    with open(stamp, "w") as out:
        out.write(f"{args.files} {' '.join(args.sides)}")


if __name__ == "__main__":
    sys.exit(main())
