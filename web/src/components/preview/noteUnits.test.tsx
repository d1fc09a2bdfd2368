import Markdown from "react-markdown";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { benchNote } from "../../../bench/editorFixture.mjs";
import { createBlockRenderer } from "./blocks";
import type { RenderRequest } from "./blockTypes";
import { BlockView } from "./PreviewBlocks";
import { PreviewRenderer, type Rendered } from "./previewRenderer";
import { startRender } from "./memo/renderMemo";
import { createNoteUnits, parserOf, type Unit } from "./noteUnits";
import { createPreviewProcessor, previewOptions } from "./pipeline";

// The worker's answers turned into markup as the page shows them, render
// after render, so that blocks and memory carry over from edit to edit.
function blockPreview() {
  const render = createBlockRenderer();
  let last: Rendered | null = null;
  const renderer = new PreviewRenderer(
    (r) => (last = r),
    () => {
      const worker = {
        onmessage: null as ((e: MessageEvent) => void) | null,
        onerror: null,
        postMessage(message: unknown) {
          const { seq, text } = message as RenderRequest;
          worker.onmessage?.({ data: render(seq, text) } as MessageEvent);
        },
        terminate() {},
      };
      return worker;
    },
    (run) => run(),
  );
  return (text: string) => {
    renderer.render(text);
    if (!last || !("root" in last)) throw new Error(`no render: ${JSON.stringify(last)}`);
    return renderToStaticMarkup(<BlockView block={last.root} />);
  };
}

// The whole text through react-markdown, with no memory of earlier renders.
function wholeText(text: string) {
  startRender();
  startRender();
  return renderToStaticMarkup(<Markdown {...previewOptions}>{text}</Markdown>);
}

// Seeded, so that a failure names the note and the edit that show it.
function random(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Pieces that reach across blocks (definitions, footnotes, fences, math,
// HTML, lists and quotes a line joins, setext underlines, tables) among
// plain ones.
const PIECES = [
  "Plain words with *em*, `code` and $a^2$.",
  "# A heading",
  "Setext title\n===",
  "- one\n- two\n  - nested",
  "1. first\n2. second",
  "- [ ] open\n- [x] done",
  "> quoted\nlazy line",
  "```js\nconst a = 1;\n```",
  "```\nunlabelled",
  "~~~\ntilde fence\n~~~",
  "$$\n\\frac{1}{2}\n$$",
  "$$\nx^2",
  '[x]: https://example.org/x "title"',
  "[y]: /y",
  "See [x], [y][], [text][z] and ![img][x].",
  "A call[^1] and another[^n] and[^1] again.",
  "[^1]: The first *note*.",
  "[^n]: A note\n\n    with more.",
  "<div>\n\n*inside*\n\n</div>",
  "<details><summary>s</summary>",
  "</details>",
  "text <b>bold never closed",
  "<!-- comment -->",
  "| a | b |\n|---|---|\n| 1 | 2 |",
  "| lone | row |",
  "    indented code",
  "---",
  "<table><tr><td>cell",
  "www.example.org and https://example.org/a",
];
const LINES = [
  "```",
  "$$",
  "[x]: /other",
  "[z]: /z",
  "[^2]: two",
  "===",
  "---",
  "<div>",
  "</div>",
  "|---|---|",
  "",
  "- item",
  "> q",
  "    code",
  "[^1]: again",
];
const CHARS = ["`", "$", "[", "]", "^", ":", "\n", "\n\n", "x", " ", "#", "-", ">", "|", "<", "*", "=", "(", ")"];

function note(rnd: () => number): string {
  const n = 8 + Math.floor(rnd() * 20);
  const out: string[] = [];
  for (let i = 0; i < n; i++) out.push(PIECES[Math.floor(rnd() * PIECES.length)]);
  return out.join(rnd() < 0.8 ? "\n\n" : "\n");
}

const pick = <T,>(rnd: () => number, xs: T[]) => xs[Math.floor(rnd() * xs.length)];

function edit(rnd: () => number, text: string): [string, string] {
  const lines = text.split("\n");
  const at = Math.floor(rnd() * (lines.length + 1));
  const pos = Math.floor(rnd() * (text.length + 1));
  switch (Math.floor(rnd() * 6)) {
    case 0: {
      const piece = pick(rnd, PIECES);
      lines.splice(at, 0, ...(rnd() < 0.5 ? ["", piece, ""] : [piece]));
      return [`insert piece ${JSON.stringify(piece)} at line ${at}`, lines.join("\n")];
    }
    case 1: {
      const count = 1 + Math.floor(rnd() * 3);
      lines.splice(at, count);
      return [`delete ${count} lines at ${at}`, lines.join("\n")];
    }
    case 2: {
      const line = pick(rnd, LINES);
      if (rnd() < 0.5) lines.splice(at, 0, line);
      else lines.splice(at, 1, line);
      return [`line ${JSON.stringify(line)} at ${at}`, lines.join("\n")];
    }
    case 3: {
      const ch = pick(rnd, CHARS);
      return [`type ${JSON.stringify(ch)} at ${pos}`, text.slice(0, pos) + ch + text.slice(pos)];
    }
    case 4: {
      const count = 1 + Math.floor(rnd() * 6);
      return [`delete ${count} characters at ${pos}`, text.slice(0, pos) + text.slice(pos + count)];
    }
    default: {
      const count = 1 + Math.floor(rnd() * 4);
      const ch = pick(rnd, CHARS);
      return [`replace ${count} at ${pos} by ${JSON.stringify(ch)}`, text.slice(0, pos) + ch + text.slice(pos + count)];
    }
  }
}

describe("a note rendered edit after edit is the note rendered whole", () => {
  it.each(Array.from({ length: 12 }, (_, i) => i + 1))("note %i, 30 random edits and switches", (seed) => {
    const rnd = random(seed);
    const preview = blockPreview();
    let text = note(rnd);
    expect(preview(text), "first render").toBe(wholeText(text));
    let away = "";
    for (let step = 1; step <= 30; step++) {
      // Now and then another note is shown, and the one before again.
      const [what, next] =
        step % 10 === 0
          ? ["another note", ((away = text), note(rnd))]
          : step % 10 === 1 && away
            ? ["the note before again", away]
            : edit(rnd, text);
      text = next;
      const got = preview(text);
      const want = wholeText(text);
      // The note and the edit, in the failure's message.
      if (got !== want) expect({ step, what, text, got }).toEqual({ step, what, text, got: want });
    }
  });
});

describe("the note's units", () => {
  it("are kept for a note shown again after another", () => {
    const units = createNoteUnits(parserOf(createPreviewProcessor()));
    const a = units.parse(benchNote(100));
    units.parse("another\n\nnote");
    expect(units.parse(benchNote(100))).toBe(a);
  });

  // One long note, parsed once; each change is parsed after it and undone.
  const long = benchNote(2000);
  const parse = parserOf(createPreviewProcessor());
  let parsed = 0;
  const units = createNoteUnits((t) => ((parsed += t.length), parse(t)));
  let before: Unit[] = [];
  beforeAll(() => {
    before = units.parse(long);
  });
  afterEach(() => {
    units.parse(long);
  });

  it.each<[string, (t: string) => string, number]>([
    ["a word typed in prose", (t) => t.replace("第 50 段正文", "第 50 段正文 typed"), 1000],
    ["a line break in a table", (t) => t.replace("| 40 | 值 80", "| 40 |\n 值 80"), 1000],
    ["a formula changed", (t) => t.replace("\\int_0^{70}", "\\int_0^{7}"), 1000],
    ["a fence opened far down", (t) => t.replace("## 第 60 节", "```\n## 第 60 节"), Infinity],
    ["a definition added (a new label)", (t) => t.replace("## 第 10 节", "[k]: /k\n\n## 第 10 节"), Infinity],
  ])("%s parses what it must, keeps the rest, and the units are those of the whole text", (_, change, most) => {
    const next = change(long);
    expect(next).not.toBe(long);
    parsed = 0;
    const got = units.parse(next);
    expect(parsed).toBeLessThanOrEqual(most);
    if (most < Infinity) expect(got.filter((u) => !before.some((b) => b.uid === u.uid)).length).toBeLessThanOrEqual(4);
    const whole = parse(next).children;
    expect(got.map((u) => [u.start, u.end, u.node.type])).toEqual(
      whole.map((n) => [n.position!.start.offset, n.position!.end.offset, n.type]),
    );
    expect(got.every((u) => u.source === next.slice(u.start, u.end))).toBe(true);
  });
});
