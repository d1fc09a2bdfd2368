import Markdown from "react-markdown";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { benchNote } from "../../../bench/editorFixture.mjs";
import { createBlockRenderer } from "./blocks";
import { startRender } from "./memo/renderMemo";
import { previewOptions } from "./pipeline";
import { BlockView, kidKeys } from "./PreviewBlocks";
import { PreviewRenderer, type Block, type Rendered } from "./previewRenderer";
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
    (run) => run(),
  );
  const rootOf = (text: string) => {
    renderer.render(text);
    if (!last || !("root" in last)) throw new Error(`no render: ${JSON.stringify(last)}`);
    return last.root;
  };
  return {
    rootOf,
    markup: (text: string) => renderToStaticMarkup(<BlockView block={rootOf(text)} />),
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
  it.each(fixtures)("%s", (_, text) => {
    expect(blockPreview().markup(text)).toBe(wholeText(text));
  });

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
  });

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

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The answers shown one after another in one live React tree, as the page
// does, beside each answer built on its own in a fresh tree.
function mounted() {
  const host = document.createElement("div");
  const root = createRoot(host);
  const show = (block: Block) => act(() => root.render(<BlockView block={block} />));
  const fresh = (block: Block) => {
    const other = document.createElement("div");
    const r = createRoot(other);
    act(() => r.render(<BlockView block={block} />));
    const html = other.innerHTML;
    act(() => r.unmount());
    return html;
  };
  return { host, show, fresh, unmount: () => act(() => root.unmount()) };
}

describe("an answer shown over the one before", () => {
  const note = "first words\n\n" + table(40) + "\n\n" + benchNote(40);
  const edits: [string, (t: string) => string][] = [
    ["a cell typed in", (t) => t.replace("| 20 |", "| 20x |")],
    ["a word typed in prose", (t) => t.replace("第 7 段正文", "第 7 段正文 typed")],
    ["a paragraph turned into a heading", (t) => t.replace("first words", "# first words")],
    ["a block inserted at the top", (t) => "new first\n\n" + t],
    ["a block removed", (t) => t.replace(/\n## 第 5 节[^]*?(?=\n## 第 6 节)/, "")],
    ["two equal blocks side by side", (t) => t.replace("new first", "same\n\nsame")],
    ["one of them edited", (t) => t.replace("same\n\nsame", "same\n\nsamer")],
    ["a fence opened over the rest", (t) => t.replace("## 第 8 节", "```\n## 第 8 节")],
    ["the fence closed again", (t) => t.replace("```\n## 第 8 节", "## 第 8 节")],
    ["everything replaced", () => "only this"],
  ];

  it("is the tree a fresh render builds, edit after edit", () => {
    const preview = blockPreview();
    const live = mounted();
    let text = note;
    live.show(preview.rootOf(text));
    for (const [name, edit] of edits) {
      text = edit(text);
      const root = preview.rootOf(text);
      live.show(root);
      expect(live.host.innerHTML, name).toBe(live.fresh(root));
    }
    live.unmount();
  });

  // What a key typed into a table or a paragraph changes in the page: that
  // element's content, not the element (a new table is laid out and painted
  // whole); the blocks around it are not touched either.
  it.each([
    ["a table cell", "table", (t: string) => t.replace("| 20 |", "| 20x |")],
    ["a paragraph", "p", (t: string) => t.replace("first words", "first words typed")],
  ])("typing into %s patches its element in place", (_, tag, edit) => {
    const preview = blockPreview();
    const live = mounted();
    live.show(preview.rootOf(note));
    const before = [...live.host.children];
    const edited = live.host.querySelector(tag)!;
    live.show(preview.rootOf(edit(note)));
    const after = [...live.host.children];
    expect(after).toEqual(before);
    expect(after.every((el, i) => el === before[i])).toBe(true);
    expect(live.host.contains(edited)).toBe(true);
    expect(edited.tagName.toLowerCase()).toBe(tag);
    expect(live.host.innerHTML).toBe(live.fresh(preview.rootOf(edit(note))));
    live.unmount();
  });
});

describe("kid keys", () => {
  const leaf = (id: number): Block => ({ id, element: null });
  const box = (id: number, type: string): Block => ({ id, type, props: {}, kids: [], tail: [] });
  const keysAfter = (before: Block[], after: Block[]) =>
    kidKeys(after, { ids: before.map((b) => b.id), keys: kidKeys(before, null) });

  it.each<[string, Block[], Block[], string[]]>([
    [
      "a leaf replaced in place takes its key",
      [leaf(1), leaf(2), leaf(3)],
      [leaf(1), leaf(9), leaf(3)],
      ["l1", "l2", "l3"],
    ],
    ["a leaf inserted gets its own", [leaf(1), leaf(3)], [leaf(1), leaf(9), leaf(3)], ["l1", "l9", "l3"]],
    ["leaves that move keep theirs", [leaf(1), leaf(2), leaf(3)], [leaf(3), leaf(1), leaf(2)], ["l3", "l1", "l2"]],
    ["a leaf that stays elsewhere is not taken over", [leaf(1), leaf(2)], [leaf(2), leaf(8)], ["l2", "l8"]],
    ["equal leaves keep one key each", [leaf(4), leaf(4)], [leaf(4), leaf(4), leaf(5)], ["l4", "l4.1", "l5"]],
    [
      "boxes go by place, and a leaf never takes a box's key",
      [box(1, "ul"), leaf(2)],
      [leaf(7), box(8, "ul")],
      ["l7", "bul"],
    ],
  ])("%s", (_, before, after, keys) => {
    expect(keysAfter(before, after)).toEqual(keys);
  });

  it("a long run of equal blocks, a list of equal items, keeps one key each through a render", () => {
    // Equal content is one id: with each key found by walking those before
    // it, 20,000 equal items took minutes.
    const many = Array.from({ length: 20000 }, () => leaf(4));
    const first = kidKeys(many, null);
    expect(new Set(first).size).toBe(20000);
    expect(first.slice(0, 3)).toEqual(["l4", "l4.1", "l4.2"]);
    const again = kidKeys([leaf(1), ...many], { ids: many.map((b) => b.id), keys: first });
    expect(again.slice(1)).toEqual(first);
  });

  it("an inherited key is kept through later edits", () => {
    const first = [leaf(1), leaf(2)];
    const k1 = kidKeys(first, null);
    const k2 = kidKeys([leaf(1), leaf(5)], { ids: [1, 2], keys: k1 });
    expect(kidKeys([leaf(5), leaf(1)], { ids: [1, 5], keys: k2 })).toEqual(["l2", "l1"]);
  });
});
