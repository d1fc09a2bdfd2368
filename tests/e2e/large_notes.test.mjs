// Hostile notes in the real application: a 5 MB note and a 10,000-row table
// open and render whole; keys typed into them with xdotool all land and the
// preview catches up with the last text; in the table they show in the
// editor while the preview is still rendering the first of them (the render
// runs beside the page, not in front of its keys). TeX bombs and unterminated math render inside WebKitGTK as the
// error form or held to their bounds, with the rest of the note intact. In a
// 5,000-line note the blocks far from the preview's view skip their contents,
// and scrolling, a selection and an in-note link still find them all.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { Harness } from "./harness.mjs";
import { shotsDir } from "./workspace_helpers.mjs";
import {
  editorText,
  installInvocationTrap,
  notesFolder,
  openWorkspace,
  pointerClick,
  previewSettled,
  sleep,
  trappedCalls,
  until,
  xdo,
} from "./lib/notes.mjs";
import { benchNote, largeNote, tableNote } from "../../web/bench/editorFixture.mjs";

const harness = new Harness(process.env.QUORVEX_BIN);
const shots = shotsDir("large_notes");
const BIG = largeNote(5 * 1024 * 1024);
const TABLE = tableNote(10000);
const LONG = `引用远处的脚注[^far]\n\n${benchNote(5000)}\n\n[^far]: 远处的脚注正文`;
const BOMBS = [
  "# 炸弹",
  "",
  "loop $\\def\\a{\\a}\\a$ end",
  "",
  "doubling $\\def\\a{x}\\def\\b{\\a\\a\\a\\a}\\def\\c{\\b\\b\\b\\b}\\def\\d{\\c\\c\\c\\c}\\def\\e{\\d\\d\\d\\d}\\def\\f{\\e\\e\\e\\e}\\f$",
  "",
  "rule $\\rule{100000em}{100000em}$",
  "",
  "open $x^2 and on",
  "",
  "after **bold**",
  "",
  "$$",
  "\\frac{1}{2}",
].join("\n");
let app;
let repo;

before(async () => {
  await harness.start({ windowManager: true });
  mkdirSync(shots, { recursive: true });
  repo = notesFolder(harness, "notes", {
    "big.md": BIG,
    "table.md": TABLE,
    "bombs.md": BOMBS,
    "long.md": LONG,
  });
  app = await harness.launch("large");
  await until(
    () => app.script("return document.readyState === 'complete'"),
    "the page",
  );
});

after(async () => {
  await app?.close();
  await harness.stop();
});

const VIEW = `document.querySelector(".cm-content").cmTile.root.view`;
const previewText = (js) =>
  app.script(`const body = document.querySelector(".prose-qx"); return ${js};`);

// Types `keys` at `at` (from the end of the text) with real key events. The
// render of a note this size takes far longer than typing the keys, so the
// editor must show them all while the preview has none: were the render in
// front of the keys, the first key's render would be shown before the rest
// were drawn. (`drawnFirst` false: the keys only have to land, in order, and
// the preview to catch up.)
async function typeWhileRendering(at, keys, shownInPreview, drawnFirst = true) {
  await app.script(
    `const view = ${VIEW}; const at = view.state.doc.length - arguments[0];
     view.focus(); view.dispatch({ selection: { anchor: at }, scrollIntoView: true });`,
    [at],
  );
  xdo(harness, "type", "--delay", "30", keys);
  const inEditor = `${VIEW}.state.doc.sliceString(${VIEW}.state.doc.length - ${at} - arguments[0].length, ${VIEW}.state.doc.length - ${at}) === arguments[0]`;
  await until(
    () =>
      app.script(
        `return ${inEditor} && document.querySelector(".cm-content").textContent.includes(arguments[0])`,
        [keys],
      ),
    "the keys in the editor",
    drawnFirst ? 8000 : 120000,
  );
  if (drawnFirst)
    assert.equal(
      await previewText(shownInPreview(keys[0])),
      false,
      "the editor drew the keys before the preview showed the first",
    );
  await until(
    () => previewText(shownInPreview(keys)),
    "the preview with every key",
    300000,
  );
}

test("a 5 MB note opens and renders whole, typed keys all land, and the preview catches up", async () => {
  await openWorkspace(app, repo, "big.md");
  // Numbered paragraphs: one ordered list of some 13,000 items.
  const items = BIG.trimEnd().split("\n\n");
  const last = items
    .at(-1)
    .replace(/^\d+\. /, "")
    .trimEnd();
  const lastItem =
    "body.querySelector('ol')?.lastElementChild?.textContent.trim()";
  await until(
    () => previewText(`${lastItem} === ${JSON.stringify(last)}`),
    "the whole note rendered",
    300000,
  );
  assert.equal(
    await previewText("body.querySelectorAll('ol > li').length"),
    items.length,
  );
  await typeWhileRendering(
    2,
    "qxkeys",
    (k) => `${lastItem}.endsWith(${JSON.stringify(" " + k)})`,
  );
  assert.equal((await editorText(app)).length, BIG.length + "qxkeys".length);
  assert.equal(
    await previewText("!!body.querySelector('[role=alert]')"),
    false,
  );
  await app.screenshot(join(shots, "large-5mb.png"));
});

test("a 10,000-row table opens, a key typed in its last cell shows in the editor first, and the preview catches up", async () => {
  await openWorkspace(app, repo, "table.md");
  await until(
    () => previewText("body.querySelectorAll('tbody tr').length === 10000"),
    "the whole table rendered",
    300000,
  );
  // Into the last cell, before its closing " |".
  await typeWhileRendering(
    2,
    "77",
    (k) =>
      `body.querySelector('tbody tr:last-child td:last-child').textContent === ${JSON.stringify(String(9999 * 7) + "")} + ${JSON.stringify(k)}`,
  );
  assert.equal(
    await previewText("body.querySelectorAll('tbody tr').length"),
    10000,
  );
  await app.screenshot(join(shots, "large-table.png"));
});

test("TeX bombs and unterminated math render as the error form or within bounds, the rest of the note intact", async () => {
  await openWorkspace(app, repo, "bombs.md");
  await previewSettled(
    app,
    "body.querySelector('h1')?.textContent === '炸弹' && !!body.querySelector('.katex-display')",
  );
  const got =
    await app.script(`const body = document.querySelector(".prose-qx");
    const paras = [...body.querySelectorAll("p")];
    const para = (word) => paras.find((p) => p.textContent.startsWith(word));
    const isError = (p) => !!p.querySelector(".katex-error, [style*='204, 0, 0'], [style*='cc0000']");
    const rule = [...para("rule").querySelectorAll(".katex-html *")].find((e) => e.style.borderRightWidth);
    return {
      loop: isError(para("loop")), doubling: isError(para("doubling")),
      ruleWidth: rule?.style.borderRightWidth, ruleBox: Math.round(rule?.getBoundingClientRect().width ?? -1),
      fontSize: parseFloat(getComputedStyle(rule).fontSize),
      open: para("open").textContent, openMath: !!para("open").querySelector(".katex"),
      bold: body.querySelector("strong")?.textContent,
      display: !!body.querySelector(".katex-display"), alert: !!body.querySelector("[role=alert]"),
    };`);
  assert.equal(got.loop, true, "an endless macro is a TeX error");
  assert.equal(
    got.doubling,
    true,
    "a macro that doubles past the expansion bound is a TeX error",
  );
  assert.equal(got.ruleWidth, "100em", "a huge rule is held to the size bound");
  assert.ok(
    got.ruleBox <= 100 * got.fontSize + 1,
    `the rule is drawn within the bound (${got.ruleBox}px)`,
  );
  assert.deepEqual(
    [got.open, got.openMath],
    ["open $x^2 and on", false],
    "an unclosed dollar is plain text",
  );
  assert.equal(got.bold, "bold");
  assert.equal(got.display, true, "display math left open at the end renders");
  assert.equal(got.alert, false);
  assert.equal(readFileSync(join(repo, "bombs.md"), "utf8"), BOMBS);
  await app.screenshot(join(shots, "large-bombs.png"));
});

test("a 5,000-line note: far blocks skip their contents, and scrolling, a selection and a footnote link find them", async () => {
  await openWorkspace(app, repo, "long.md");
  await previewSettled(app, "body.querySelector('.footnotes li')?.textContent.includes('远处的脚注正文')");
  // The body's blocks in view are drawn and, of the rest, all but a view's
  // height around it skip their contents.
  const look = () =>
    previewText(`(() => {
      const view = body.getBoundingClientRect();
      const kids = [...body.children];
      const far = kids.filter((k) => k.hasAttribute("data-qx-far"));
      const inView = kids.filter((k) => { const r = k.getBoundingClientRect(); return r.bottom > view.top && r.top < view.bottom; });
      return { blocks: kids.length, far: far.length, inView: inView.length,
        inViewFar: inView.filter((k) => k.hasAttribute("data-qx-far")).length,
        farSkips: far.every((k) => getComputedStyle(k).contentVisibility === "hidden") };
    })()`);
  const top = await look();
  assert.ok(top.blocks > 1000, `${top.blocks} blocks`);
  assert.ok(top.far > top.blocks - 80, `${top.far} of ${top.blocks} far at the top`);
  assert.deepEqual([top.inViewFar, top.farSkips], [0, true]);
  await app.screenshot(join(shots, "large-long-top.png"));

  // The real wheel, up from the middle into blocks never drawn: each notch
  // moves what is in view by the same amount, however the blocks above it
  // change their sizes as they are drawn.
  await previewText("(body.scrollTop = body.scrollHeight / 2, true)");
  await sleep(500);
  const box = await previewText(`(() => { const r = body.getBoundingClientRect();
    return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2 + screen.height - innerHeight) }; })()`);
  xdo(harness, "mousemove", "--sync", String(box.x), String(box.y));
  const moves = [];
  for (let notch = 0; notch < 24; notch++) {
    await previewText(`(() => { const r = body.getBoundingClientRect();
      window.__held = [...body.children].find((k) => k.getBoundingClientRect().top > r.top + 40);
      window.__heldTop = window.__held.getBoundingClientRect().top; return true; })()`);
    xdo(harness, "click", "4");
    await sleep(600);
    moves.push(Math.round(await previewText("window.__held.getBoundingClientRect().top - window.__heldTop")));
  }
  assert.ok(moves[0] > 0, `a notch up moves the content down (${moves})`);
  assert.ok(
    moves.every((m) => Math.abs(m - moves[0]) <= 1),
    `every notch moves the content alike (${moves})`,
  );
  const middle = await look();
  assert.equal(middle.inViewFar, 0);
  await app.screenshot(join(shots, "large-long-middle.png"));

  // A selection from near the top to far below is kept drawn when scrolled
  // away, so that all of it is copied.
  const selected = await previewText(`(() => {
    body.scrollTop = 0;
    const kids = body.children;
    getSelection().setBaseAndExtent(kids[1], 0, kids[120], kids[120].childNodes.length);
    return [kids[1].textContent, kids[60].textContent, kids[120].textContent];
  })()`);
  await sleep(300);
  await previewText("(body.scrollTop = body.scrollHeight, true)");
  await sleep(500);
  const copied = await previewText("getSelection().toString()");
  for (const text of selected) assert.ok(copied.includes(text.trim().slice(0, 12)), `the selection holds ${text.slice(0, 12)}`);
  await previewText("(getSelection().removeAllRanges(), true)");

  // A click, the view taken far down and a shift-click there, as a hand
  // selects a long stretch: the clipboard gets all of it. WebKit drops an end
  // whose block has no box, and copied only what was drawn about the view.
  const paragraphAt = (below) =>
    previewText(`(() => { const v = body.getBoundingClientRect();
      const p = [...body.children].find((k) => k.tagName === "P" && !k.hasAttribute("data-qx-far") && k.getBoundingClientRect().top > v.top + ${below});
      const r = p.getBoundingClientRect();
      return { x: Math.round(r.x + 40), y: Math.round(r.y + 8 + screen.height - innerHeight) }; })()`);
  await previewText("(body.scrollTop = body.scrollHeight * 0.3, true)");
  await sleep(500);
  const from = await paragraphAt(100);
  xdo(harness, "mousemove", "--sync", String(from.x), String(from.y));
  xdo(harness, "click", "1");
  await previewText("(body.scrollTop = body.scrollHeight * 0.6, true)");
  await sleep(500);
  const to = await paragraphAt(300);
  xdo(harness, "mousemove", "--sync", String(to.x), String(to.y));
  xdo(harness, "keydown", "Shift_L");
  xdo(harness, "click", "1");
  xdo(harness, "keyup", "Shift_L");
  await sleep(500);
  const stretch = await previewText("getSelection().toString()");
  const sections = (text) => [...text.matchAll(/第 (\d+) 节/g)].map((m) => Number(m[1]));
  assert.ok(sections(stretch).length > 20, `the selection spans many sections (${sections(stretch)})`);
  xdo(harness, "key", "ctrl+c");
  await sleep(300);
  await pointerClick(app, harness, "textarea");
  xdo(harness, "key", "ctrl+v");
  await until(() => app.script("return document.querySelector('textarea').value.length > 0"), "the paste");
  const pasted = await app.script("return document.querySelector('textarea').value");
  assert.deepEqual(sections(pasted), sections(stretch), "the clipboard holds every section selected");
  assert.equal(pasted.length, stretch.length);
  await app.script("const t = document.querySelector('textarea'); t.select(); document.execCommand('delete');");
  await previewText("(getSelection().removeAllRanges(), body.scrollTop = 0, true)");
  await sleep(500);

  // The footnote reference at the top scrolls the preview to the note's very
  // end, where the footnote is drawn in view.
  await installInvocationTrap(app);
  await pointerClick(app, harness, ".prose-qx sup a");
  await until(
    () =>
      previewText(`(() => { const li = body.querySelector(".footnotes li"); const r = li.getBoundingClientRect(), v = body.getBoundingClientRect();
        return r.top >= v.top - 1 && r.top < v.bottom && !li.closest("[data-qx-far]"); })()`),
    "the footnote in view",
  );
  assert.deepEqual(
    (await trappedCalls(app)).filter((c) => c.cmd.includes("opener")),
    [],
    "nothing is opened",
  );
  await app.screenshot(join(shots, "large-long-footnote.png"));
});
