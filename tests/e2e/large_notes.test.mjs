// Hostile notes in the real application: a 5 MB note and a 10,000-row table
// open and render whole; keys typed into them with xdotool all land and the
// preview catches up with the last text; in the table they show in the
// editor while the preview is still rendering the first of them (the render
// runs beside the page, not in front of its keys). TeX bombs and unterminated math render inside WebKitGTK as the
// error form or held to their bounds, with the rest of the note intact.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { Harness } from "./harness.mjs";
import {
  editorText,
  notesFolder,
  openWorkspace,
  previewSettled,
  until,
  xdo,
} from "./lib/notes.mjs";
import { largeNote, tableNote } from "../../web/bench/editorFixture.mjs";

const harness = new Harness(process.env.QUORVEX_BIN);
const shots = process.env.QUORVEX_E2E_SHOTS || join(harness.home, "shots");
const BIG = largeNote(5 * 1024 * 1024);
const TABLE = tableNote(10000);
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
