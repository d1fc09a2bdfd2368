import Markdown from "react-markdown";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { benchNote } from "../../../bench/editorFixture.mjs";
import { createBlockRenderer } from "./blocks";
import { startRender } from "./memo/renderMemo";
import { previewOptions } from "./pipeline";
import { BlockView } from "./PreviewBlocks";
import { PreviewRenderer, type Rendered } from "./previewRenderer";
import type { RenderRequest } from "./blockTypes";

// The worker's answers turned into markup, render after render, as the page
// shows them; and the same text through the whole-text pipeline with no
// memory of earlier renders.
function blockPreview() {
  const render = createBlockRenderer();
  let last: Rendered | null = null;
  let sent = 0;
  const renderer = new PreviewRenderer(
    (r) => (last = r),
    () => {
      const worker = {
        onmessage: null as ((e: MessageEvent) => void) | null,
        onerror: null,
        postMessage(message: unknown) {
          const { seq, text } = message as RenderRequest;
          const reply = render(seq, text);
          sent += "blocks" in reply ? JSON.stringify(reply.blocks).length : 0;
          worker.onmessage?.({ data: reply } as MessageEvent);
        },
        terminate() {},
      };
      return worker;
    },
  );
  return {
    markup(text: string) {
      renderer.render(text);
      if (!last || !("root" in last)) throw new Error(`no render: ${JSON.stringify(last)}`);
      return renderToStaticMarkup(<BlockView block={last.root} />);
    },
    sentSince() {
      const n = sent;
      sent = 0;
      return n;
    },
  };
}

function wholeText(text: string) {
  startRender();
  startRender();
  return renderToStaticMarkup(<Markdown {...previewOptions}>{text}</Markdown>);
}

const list = (n: number) =>
  Array.from({ length: n }, (_, i) => `- item ${i} with *em*${i % 10 ? "" : ` and $x_${i}$`}`).join("\n");
const table = (n: number) =>
  ["| a | b |", "|---|---|", ...Array.from({ length: n }, (_, i) => `| ${i} | \`c${i}\` |`)].join("\n");

const fixtures: [string, string][] = [
  ["empty", ""],
  ["only text and blank lines", "plain\n\n\n  \n"],
  [
    "GFM, footnotes and raw HTML",
    "# T\n\n| a | b |\n|:-|-:|\n| 1 | 2 |\n\n- [ ] open\n- [x] done\n\n~~gone~~ www.example.org\n\nnote[^1]\n\n[^1]: the foot\n\n<details><summary>s</summary>\n\n*in*\n\n</details>\n\ntext <kbd>k</kbd> after",
  ],
  [
    "script and address vectors",
    '<script>x</script>\n\n<img src=x onerror=alert(1)> [a](javascript:alert(1)) <a href="data:text/html,x">d</a>\n\n<svg><script>x</script></svg><iframe src=x></iframe>\n\n<form><input></form>',
  ],
  [
    "math, errors and code",
    "$x^2$ $\\frac{1}{$ $\\def\\a{\\a}\\a$ $\\rule{1e5em}{1e5em}$\n\n$$\n\\int_0^1\n$$\n\n```math\nx\n```\n\n```js\nconst a = 1;\n```\n\n```nosuch\nx\n```\n\n$$\n\\frac{1}{2}",
  ],
  ["a list long enough to be cut", list(250)],
  ["a table long enough to be cut", table(300)],
  ["the benchmarks' note", benchNote(300)],
];

describe("the worker's blocks give what the whole-text pipeline gives", () => {
  // Large fixtures: seconds on a loaded machine.
  it.each(fixtures)(
    "%s",
    (_, text) => {
      expect(blockPreview().markup(text)).toBe(wholeText(text));
    },
    30_000,
  );

  // Each edit is rendered after the one before, so blocks and memory carry
  // over; what an edit sends is counted in characters of the answer (the
  // note's first render is megabytes).
  it("through a run of edits, and an edit sends only what it changed", () => {
    const preview = blockPreview();
    const note = benchNote(300) + "\n\n" + list(250) + "\n\n" + table(300);
    const edits: [string, (t: string) => string, number][] = [
      ["first render", (t) => t, Infinity],
      ["a word typed in prose", (t) => t.replace("第 7 段正文", "第 7 段正文 typed"), 20_000],
      ["a formula changed", (t) => t.replace("a_9^2", "a_9^3"), 20_000],
      ["a code line changed", (t) => t.replace("f11(x: number)", "f11(y: number)"), 4000],
      ["a list item changed", (t) => t.replace("item 100 with", "item 100 changed with"), 8000],
      ["a table row changed", (t) => t.replace("| 250 |", "| 250x |"), 8000],
      ["a block removed", (t) => t.replace(/\n## 第 5 节[^]*?(?=\n## 第 6 节)/, ""), 1000],
      ["a half-written fence", (t) => t.replace("## 第 8 节", "```\n## 第 8 节"), Infinity],
      ["the fence undone", (t) => t.replace("```\n## 第 8 节", "## 第 8 节"), Infinity],
    ];
    let text = note;
    for (const [name, edit, most] of edits) {
      const before = text;
      text = edit(text);
      if (name !== "first render") expect(text, name).not.toBe(before);
      expect(preview.markup(text), name).toBe(wholeText(text));
      expect(preview.sentSince(), name).toBeLessThanOrEqual(most);
    }
  }, 60_000);

  it("a render that throws leaves an error, and the next text renders again", () => {
    const render = createBlockRenderer();
    const bad = render(1, {
      toString: () => {
        throw new Error("boom");
      },
    } as unknown as string);
    expect(bad).toEqual({ seq: 1, error: expect.stringContaining("boom") });
    expect(render(2, "*a*")).toMatchObject({ seq: 2, root: expect.any(Number) });
  });
});
