import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../../test/fakeShell";
import { MarkdownPreview } from "./MarkdownPreview";

vi.mock("../../shell", async () => (await import("../../test/fakeShell")).shellModule);
vi.mock(
  "./previewWorkerStart",
  async () => (await import("../../test/inThreadPreviewWorker")).previewWorkerStartModule,
);
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
const body = () => host.querySelector<HTMLElement>(".prose-qx")!;

async function show(markdown: string) {
  await act(async () => root.render(<MarkdownPreview markdown={markdown} />));
  // The text goes to the worker after the next frame, its answer on a later task.
  await act(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 10))));
  await act(() => new Promise((done) => setTimeout(done, 0)));
  return body();
}

beforeEach(() => {
  shell.reset();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
});

describe("preview addresses", () => {
  // What survives of a link's address: the rule keeps no-colon, path-first
  // and the six schemes; the sanitiser drops the attribute of other schemes.
  const cases: [string, string | null][] = [
    ["https://example.org/a?b#c", "https://example.org/a?b#c"],
    ["HTTPS://EXAMPLE.ORG", "HTTPS://EXAMPLE.ORG"],
    ["Http://example.org/up", "Http://example.org/up"],
    ["mailto:me@example.org", "mailto:me@example.org"],
    ["MAILTO:a@b.c", "MAILTO:a@b.c"],
    ["xmpp:me@example.org", "xmpp:me@example.org"],
    ["notes/b.md", "notes/b.md"],
    ["/a:b", "/a:b"],
    ["?q=a:b", "?q=a:b"],
    ["#a:b", "#a:b"],
    ["javascript:alert(1)", null],
    ["JaVaScRiPt:alert(1)", null],
    ["JAVASCRIPT:alert(1)", null],
    ["DATA:text/html,x", null],
    ["data:text/html;base64,PHNjcmlwdD4=", null],
    ["vbscript:msgbox", null],
    ["tel:123", null],
    ["file:///etc/passwd", null],
  ];
  it.each(cases)("[x](%s)", async (href, kept) => {
    const a = (await show(`[x](<${href}>)`)).querySelector("a")!;
    const got = a.getAttribute("href");
    if (kept === null) expect(got ?? "").toBe("");
    else expect(got).toBe(kept);
  });

  it("cleans addresses written in HTML too", async () => {
    const el = await show(
      '<a href="javascript:alert(1)">a</a> <a href="JavaScript:alert(1)">A</a> <img src="javascript:alert(2)"> <img src="data:image/png;base64,AA"> <img src="x.png" longdesc="javascript:x"> <blockquote cite="javascript:x">q</blockquote>\n\n<a href="Https://example.org/h">h</a> <img src="HTTPS://example.org/i.png"> <q cite="HTTP://example.org/q">c</q>',
    );
    const [a, upper, kept] = el.querySelectorAll("a");
    expect([a, upper].map((x) => x.getAttribute("href") ?? "")).toEqual(["", ""]);
    expect(kept.getAttribute("href")).toBe("Https://example.org/h");
    const [i1, i2, i3, i4] = el.querySelectorAll("img");
    expect([i1, i2].map((img) => img.getAttribute("src") ?? "")).toEqual(["", ""]);
    expect([i3.getAttribute("src"), i3.hasAttribute("longdesc")]).toEqual(["x.png", false]);
    expect(i4.getAttribute("src")).toBe("HTTPS://example.org/i.png");
    expect(el.querySelector("blockquote")!.getAttribute("cite") ?? "").toBe("");
    expect(el.querySelector("q")!.getAttribute("cite")).toBe("HTTP://example.org/q");
  });
});

describe("preview math and code", () => {
  // A TeX error shows in "#cc0000", inside the formula or as the error span.
  const ERROR = ".katex-error, [style*='204, 0, 0'], [style*='cc0000']";
  const math: [string, string, string][] = [
    ["inline math", "a $x^2$ b", "p > .katex"],
    ["display math", "$$\nx^2\n$$", ".katex-display"],
    ["a math fence", "```math\nx^2\n```", ".katex-display"],
    ["a TeX error", "$\\frac{1}{$", ERROR],
    ["an unknown command", "$\\nosuchcommand$", ERROR],
    ["a macro that never ends", "$\\def\\a{\\a}\\a$", ERROR],
    ["unterminated display math", "$$\n\\frac{1}{2}", ".katex-display"],
  ];
  it.each(math)("%s", async (_, text, selector) => {
    expect((await show(text)).querySelector(selector)).not.toBeNull();
  });

  it("a TeX error leaves the rest of the note rendered", async () => {
    const el = await show("# T\n\n$\\def\\a{\\a}\\a$\n\nafter **bold**");
    expect(el.querySelector("h1")!.textContent).toBe("T");
    expect(el.querySelector("strong")!.textContent).toBe("bold");
  });

  it("a huge rule is held to the size bound", async () => {
    const el = await show("$\\rule{100000em}{100000em}$");
    const rule = [...el.querySelectorAll<HTMLElement>(".katex-html *")].find((e) => e.style.borderRightWidth);
    expect(rule?.style.borderRightWidth).toBe("100em");
  });

  const code: [string, string, string[], boolean][] = [
    ["js", "```js\nconst a = 1;\n```", ["hljs", "language-js"], true],
    ["an alias (sh for bash)", "```sh\necho hi\n```", ["hljs", "language-sh"], true],
    ["an unknown language", "```nosuch\nx = 1\n```", ["hljs", "language-nosuch"], false],
    ["no language", "```\nconst a = 1;\n```", [], false],
  ];
  it.each(code)("a fence with %s", async (_, text, classes, tokens) => {
    const c = (await show(text)).querySelector("pre > code")!;
    expect([...c.classList]).toEqual(classes);
    expect(c.querySelector('[class^="hljs-"]') !== null).toBe(tokens);
  });
});

describe("preview content", () => {
  it("renders GFM: a table, task items, strikethrough, autolinks and footnotes", async () => {
    const el = await show(
      "| a | b |\n|---|---|\n| 1 | 2 |\n\n- [ ] open\n- [x] done\n\n~~gone~~ www.example.org\n\nnote[^1]\n\n[^1]: the foot",
    );
    expect([...el.querySelectorAll("th")].map((t) => t.textContent)).toEqual(["a", "b"]);
    const boxes = [...el.querySelectorAll<HTMLInputElement>('li > input[type="checkbox"]')];
    expect(boxes.map((b) => [b.disabled, b.checked])).toEqual([
      [true, false],
      [true, true],
    ]);
    expect(el.querySelector("del")!.textContent).toBe("gone");
    expect(el.querySelector('a[href="http://www.example.org"]')).not.toBeNull();
    expect(el.querySelector('a[href^="#user-content-fn"]')).not.toBeNull();
  });

  it("keeps no script, event handler, frame, form or SVG script", async () => {
    const el = await show(
      [
        "<script>window.__ran = 1</script>",
        '<img src="x" onerror="window.__ran = 2">',
        '<div onclick="window.__ran = 3" onmouseover="x">d</div>',
        '<iframe src="https://example.org"></iframe>',
        '<form action="https://example.org"><input name="a"><button formaction="javascript:x">b</button></form>',
        '<svg><script>window.__ran = 4</script><a xlink:href="javascript:x"><text>t</text></a></svg>',
        '<object data="x.swf"></object><embed src="x"><meta http-equiv="refresh" content="0"><base href="https://evil.example/"><link rel="stylesheet" href="x">',
        '<a href="#" style="background:url(javascript:x)">s</a>',
      ].join("\n\n"),
    );
    expect(el.querySelectorAll("script, iframe, form, svg, object, embed, meta, base, link, style").length).toBe(0);
    const attributes = [...el.querySelectorAll("*")].flatMap((e) => [...e.attributes].map((a) => a.name));
    expect(attributes.filter((n) => n.startsWith("on") || n === "style")).toEqual([]);
    expect((window as { __ran?: number }).__ran).toBeUndefined();
  });

  it("an empty text shows the header and an empty body", async () => {
    const el = await show("");
    expect(el.childElementCount).toBe(0);
    expect(host.querySelector("header")!.textContent).toBe("预览");
  });
});

describe("preview links", () => {
  const click = (el: Element, init: MouseEventInit = {}) => {
    const e = new MouseEvent("click", { bubbles: true, cancelable: true, ...init });
    el.dispatchEvent(e);
    return e;
  };
  const opened = () => shell.calls.filter((c) => c.cmd === "open_url").map((c) => c.args.url);

  it("opens http, https and mailto addresses once through the opener, never in the page", async () => {
    const el = await show(
      '[a](https://example.org/x) [b **bold**](http://example.org) [c](mailto:a@example.org) [UP](HTTPS://example.com/up) [M](MAILTO:a@b.c) <a href="Https://example.com/h">h</a>',
    );
    const [a, b, c, up, m, h] = el.querySelectorAll("a");
    expect(click(a).defaultPrevented).toBe(true);
    expect(click(b.querySelector("strong")!, { ctrlKey: true }).defaultPrevented).toBe(true);
    for (const link of [c, up, m, h]) click(link);
    expect(opened()).toEqual([
      "https://example.org/x",
      "http://example.org/",
      "mailto:a@example.org",
      "https://example.com/up",
      "mailto:a@b.c",
      "https://example.com/h",
    ]);
  });

  it("a relative or emptied address does nothing; a fragment scrolls inside the preview", async () => {
    const before = location.href;
    const el = await show("[r](notes/b.md) [j](javascript:alert(1)) [f](#user-content-fn-1)\n\nnote[^1]\n\n[^1]: foot");
    const links = el.querySelectorAll("a");
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    for (const a of [...links].slice(0, 3)) expect(click(a).defaultPrevented).toBe(true);
    expect(opened()).toEqual([]);
    expect(location.href).toBe(before);
    expect(scrolled).toHaveBeenCalledTimes(1);
  });
});
