#!/usr/bin/env python3
"""Writes a notes corpus for the notes benchmark.

gen_corpus.py DEST KIND NOTES FOLDERS
KIND is ascii or cjk. Notes are about 10 KB each; one in a hundred holds the
planted phrase ("Needle Word" in assorted letter case, or 笔记本), which names
never contain. Deterministic for a given set of arguments.
"""
import os
import random
import sys

NOTE_BYTES = 10 * 1024


def ascii_lines(rng):
    words = [w for w in (
        "the of and to in is that for it as with was on be at by this had not are but from or have an they which "
        "one you were her all she there would their we him been has when who will more no if out so said what up "
        "its about into than them can only other new some could time these two may then do first any my now such "
        "like our over man me even most made after also did many before must through back years where much your "
        "way well down should because each just those people mr how too little state good very make world still "
        "own see men work long get here between both life being under never day same another know while last "
        "git commit branch merge markdown note folder sync editor preview table list heading code block").split()]
    lines = []
    for _ in range(3000):
        kind = rng.random()
        body = " ".join(rng.choice(words) for _ in range(rng.randint(6, 18)))
        if kind < 0.08:
            lines.append("## " + body.title())
        elif kind < 0.25:
            lines.append("- " + body.capitalize())
        elif kind < 0.3:
            lines.append("```\n" + body.replace(" ", "_") + "()\n```")
        else:
            lines.append(body.capitalize() + ".")
    return lines


def cjk_lines(rng):
    common = [chr(c) for c in range(0x4E00, 0x62FF)]
    punct = ["，", "。", "、", "：", "“", "”", "（", "）"]
    latin = ["Git", "Markdown", "README", "API", "GitHub", "commit", "note"]
    lines = []
    for _ in range(3000):
        parts = []
        for _ in range(rng.randint(10, 30)):
            parts.append("".join(rng.choices(common, k=rng.randint(1, 4))))
            r = rng.random()
            if r < 0.15:
                parts.append(rng.choice(punct))
            elif r < 0.2:
                parts.append(" " + rng.choice(latin) + " ")
        line = "".join(parts) + "。"
        if rng.random() < 0.08:
            line = "## " + line
        lines.append(line)
    return lines


def main():
    dest, kind, notes, folders = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    rng = random.Random(f"{kind}-{notes}-{folders}")
    lines = ascii_lines(rng) if kind == "ascii" else cjk_lines(rng)
    needles = ["Needle Word", "needle word", "NEEDLE WORD", "nEeDlE wOrD"] if kind == "ascii" else ["笔记本"]
    per_folder = notes // folders
    for f in range(folders):
        folder = os.path.join(dest, f"topic-{f:03d}")
        os.makedirs(folder, exist_ok=True)
        for n in range(per_folder):
            chosen, size = [], 0
            while size < NOTE_BYTES:
                line = rng.choice(lines)
                chosen.append(line)
                size += len(line.encode()) + 1
            if rng.random() < 0.01:
                chosen.insert(rng.randrange(len(chosen)), rng.choice(needles))
            with open(os.path.join(folder, f"note-{n:03d}.md"), "w", encoding="utf-8") as out:
                out.write("\n".join(chosen) + "\n")


if __name__ == "__main__":
    main()
