// The file tree in the real application, on a real working copy with nested
// and CJK names: listing and order, create, rename, move by drag and drop,
// delete after the confirmation dialog, and the refusals and faults the user
// can meet. Every action is checked on disk. Pointer gestures the page must
// see as a person makes them (right-click, double-click, drag and drop) are
// real X events from xdotool; WebDriver's synthetic drag never starts an
// HTML5 drag in WebKitGTK.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Harness } from "./harness.mjs";
import { notesFolder, sleep, until as waitUntil } from "./lib/notes.mjs";
import { openFolder, shotsDir } from "./workspace_helpers.mjs";

const harness = new Harness(process.env.QUORVEX_BIN);
const shots = shotsDir("tree");
const collation = JSON.parse(readFileSync(new URL("../../web/tests/browser/collation.json", import.meta.url), "utf8"));
const NOTES = {
  "Daily/2026-04-26.md": "# 今天\n\n## 待办\n",
  "Daily/Sub/深处.md": "# 深处\n",
  "项目/计划.md": "# 计划\n",
  "项目/归档/旧.md": "",
  "inbox.md": "",
  ...Object.fromEntries(collation.names.map((name) => [`排序/${name}`, ""])),
};
const repo = notesFolder(harness, "笔记 仓库", NOTES);
let app;

// What the window showed when a wait ran out, for the person reading the failure.
async function until(check, what, ms = 5000) {
  try {
    return await waitUntil(check, what, ms);
  } catch (e) {
    await app?.screenshot(join(shots, `timeout-${what.replace(/[^\p{L}\p{N}]+/gu, "-").slice(0, 60)}.png`)).catch(() => {});
    throw e;
  }
}

function write(rel, text = "") {
  mkdirSync(join(repo, rel, ".."), { recursive: true });
  writeFileSync(join(repo, rel), text);
}
const onDisk = (rel) => existsSync(join(repo, rel));
const read = (rel) => readFileSync(join(repo, rel), "utf8");
/** Every entry below the repository, folders ending in "/", .git left out. */
function tree(dir = repo, prefix = "") {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    if (e.name === ".git") continue;
    const rel = prefix + e.name;
    if (e.isDirectory()) out.push(`${rel}/`, ...tree(join(dir, e.name), `${rel}/`));
    else out.push(rel);
  }
  return out.sort();
}

before(async () => {
  await harness.start({ windowManager: true });
  app = await harness.launch("tree");
  // Straight to the workspace with the working copy open (the store hydrates at load).
  await app.script(
    `localStorage.setItem("quorvex.repo", JSON.stringify({ state: { activePath: arguments[0], recents: [] }, version: 1 }));
     location.hash = "#/workspace";`,
    [repo],
  );
  await app.refresh();
  await until(() => app.script("return location.hash === '#/workspace'"), "the workspace");
  await until(() => app.invoke("plugin:window|is_maximized", {}).then((r) => r.value), "the maximised window");
  await until(() => rowPaths().then((p) => p.includes("项目/计划.md")), "the first listing");
});

after(async () => {
  await app?.close();
  await harness.stop();
});

// ---- the page ----

const rowPaths = () => app.script(`return [...document.querySelectorAll("[data-tree-list] [data-path]")].map((r) => r.dataset.path)`);
const treeText = () => app.script(`return document.querySelector("[data-tree-list]").parentElement.innerText`);
const rowSelector = (path) => `[data-tree-list] [data-path="${path.replaceAll('"', '\\"')}"]`;

async function element(css) {
  const found = await harness.request("POST", `/session/${app.session}/element`, { using: "css selector", value: css });
  return Object.values(found)[0];
}
const clickCss = async (css) => harness.request("POST", `/session/${app.session}/element/${await element(css)}/click`, {});
const clickText = (text) => app.click(`//*[normalize-space(text())='${text}']/ancestor-or-self::button[1]`);
// ---- real X pointer and key events ----

const xdo = (...args) => execFileSync("xdotool", args.map(String), { env: harness.env, encoding: "utf8" });
/**
 * Types into the focused field; "\n" at the end presses Enter. ASCII goes as
 * real key presses. Chinese reaches a field through an input method, which
 * commits its text as one insertion; that is what the page gets here too
 * (xdotool's remapped keys race with the application and swap characters).
 */
async function keys(text) {
  const [body, enter] = text.endsWith("\n") ? [text.slice(0, -1), true] : [text, false];
  for (const run of body.match(/[\x20-\x7e]+|[^\x20-\x7e]+/g) ?? []) {
    if (/^[\x20-\x7e]/.test(run)) xdo("type", "--delay", run.length > 40 ? 12 : 30, run); // faster, X drops repeated keys
    else await app.script(`document.execCommand("insertText", false, arguments[0])`, [run]);
  }
  // Enter only once the field holds everything typed.
  if (body) await until(() => app.script("return document.activeElement?.value?.endsWith(arguments[0]) ?? true", [body]), "the typed text in the field");
  if (enter) xdo("key", "Return");
  await sleep(100);
}
const replaceField = async (text) => {
  xdo("key", "ctrl+a", "BackSpace");
  // X events and WebDriver scripts travel apart: the field must be empty before the text comes.
  await until(() => app.script(`return (document.activeElement?.value ?? "") === ""`), "the field emptied");
  await keys(text);
};
const ENTER = "\n";
const escape = async () => {
  xdo("key", "Escape");
  await sleep(100);
};
let origin; // the web view's top left corner on the screen

async function webViewOrigin() {
  // The application's window, not its hidden group leader (also matched, case aside).
  const id = xdo("search", "--name", "^Quorvex$").trim().split("\n").find((w) => xdo("getwindowname", w).trim() === "Quorvex");
  const g = Object.fromEntries(xdo("getwindowgeometry", "--shell", id).trim().split("\n").map((l) => l.split("=")));
  const inner = await app.script("return innerHeight");
  // The menu bar sits above the web view, which fills the rest of the window.
  return { x: Number(g.X), y: Number(g.Y) + Number(g.HEIGHT) - inner };
}

async function pointAt(css, { dx = 0.5, dy = 0.5 } = {}) {
  // After a change the tree lists its open folders again, so their rows come back a moment later.
  const r = await until(
    () =>
      app.script(
        `const el = document.querySelector(arguments[0]); if (!el) return null;
     el.scrollIntoView({ block: "nearest" }); const b = el.getBoundingClientRect();
     return { x: b.x, y: b.y, width: b.width, height: b.height };`,
        [css],
      ),
    `the element ${css}`,
  );
  return { x: Math.round(origin.x + r.x + r.width * dx), y: Math.round(origin.y + r.y + r.height * dy) };
}

async function pointer(css, button, repeat = 1) {
  const p = await pointAt(css, { dx: 0.3 });
  xdo("mousemove", p.x, p.y);
  await sleep(80);
  xdo("click", "--repeat", repeat, "--delay", 90, button);
  await sleep(150);
}
const rightClick = (css) => pointer(css, 3);
const doubleClick = (css) => pointer(css, 1, 2);

async function drag(fromCss, toCss, at = { dx: 0.3 }) {
  const a = await pointAt(fromCss, { dx: 0.3 });
  const b = await pointAt(toCss, at);
  xdo("mousemove", a.x, a.y);
  await sleep(100);
  xdo("mousedown", 1);
  for (let i = 1; i <= 12; i++) {
    xdo("mousemove", Math.round(a.x + ((b.x - a.x) * i) / 12), Math.round(a.y + ((b.y - a.y) * i) / 12) + (i % 2));
    await sleep(40);
  }
  xdo("mousemove", b.x, b.y);
  await sleep(200);
  xdo("mouseup", 1);
  await sleep(300);
}

/** Presses a button of the message box the page has opened; answers the box's text. */
async function answerDialog(button) {
  const reply = await until(async () => {
    const r = await app.invoke("plugin:automation|answer_dialog", { button });
    return r.ok && r;
  }, `a dialog to answer with ${button}`);
  return reply.value;
}

const shot = (name) => app.screenshot(join(shots, name));
const rowClass = (path) => app.script(`return document.querySelector(arguments[0])?.className ?? null`, [rowSelector(path)]);
const menuOpen = () => app.script(`return !!document.querySelector('[role="menu"][aria-label="文件树操作"]')`);
const popoverText = () => app.script(`return document.querySelector('[role="dialog"][aria-label="新建"]')?.innerText ?? null`);
const renameField = () => app.script(`const f = document.querySelector("[data-tree-list] input");
  return f && { value: f.value, label: f.getAttribute("aria-label"), focused: f === document.activeElement,
    selected: f.selectionStart === 0 && f.selectionEnd === f.value.length }`);
const outlineText = () => app.script(`return document.querySelector('[aria-label="大纲面板"]')?.innerText ?? ""`);

async function openCreateForm(choice) {
  await clickCss('button[aria-label="新建文件或文件夹"]');
  await clickText(choice);
  await until(async () => (await app.script("return document.activeElement?.tagName")) === "INPUT", "the name field focused");
}
async function contextMenu(path, item) {
  await rightClick(rowSelector(path));
  await until(menuOpen, `the menu of ${path}`);
  await clickText(item);
}

test("the pointer lands where the page expects it", async () => {
  origin = await webViewOrigin();
  await app.script(`window.__pointer = null; addEventListener("mousemove", (e) => (window.__pointer = [e.clientX, e.clientY]));`);
  const p = await pointAt(rowSelector("inbox.md"));
  xdo("mousemove", p.x, p.y);
  const seen = await until(() => app.script("return window.__pointer"), "a mouse move in the page");
  const want = await app.script(
    `const b = document.querySelector(arguments[0]).getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2];`,
    [rowSelector("inbox.md")],
  );
  assert.ok(Math.abs(seen[0] - want[0]) <= 1 && Math.abs(seen[1] - want[1]) <= 1, `pointer at ${seen}, row centre ${want}`);
});

test("the first display lists the root and each top-level folder; deeper folders open on demand", async () => {
  // Folders first; WebKitGTK's collation gives the order Chromium's does (the fixture).
  assert.deepEqual(await rowPaths(), [
    "排序",
    ...collation.sorted.map((n) => `排序/${n}`),
    "项目",
    "项目/归档",
    "项目/计划.md",
    "Daily",
    "Daily/Sub",
    "Daily/2026-04-26.md",
    "inbox.md",
  ]);
  await clickCss(`${rowSelector("排序")} button`);
  await clickCss(`${rowSelector("Daily/Sub")} button`);
  await until(async () => (await rowPaths()).includes("Daily/Sub/深处.md"), "Daily/Sub listed");
  assert.deepEqual(await rowPaths(), ["排序", "项目", "项目/归档", "项目/计划.md", "Daily", "Daily/Sub", "Daily/Sub/深处.md", "Daily/2026-04-26.md", "inbox.md"]);
  await shot("tree-listed.png");
});

test("a note opens into the active tab; the plus button creates a note there, a folder's menu creates inside it", async () => {
  await clickCss(rowSelector("Daily/2026-04-26.md"));
  await until(async () => (await outlineText()).includes("待办"), "the note's outline");
  assert.match(await rowClass("Daily/2026-04-26.md"), /bg-active/);
  // A heading of the outline puts the editor's cursor on its line.
  await app.click(`//section[@aria-label='大纲面板']//button[normalize-space()='H2待办']`);
  const cursorLine = () =>
    app.script(`const view = document.querySelector(".cm-content")?.cmTile?.root?.view;
      return view ? view.state.doc.lineAt(view.state.selection.main.head).number : null;`);
  await until(async () => (await cursorLine()) === 3, "the cursor on the heading's line");

  await openCreateForm("新建笔记");
  assert.match(await popoverText(), /位置：Daily\//);
  // The pre-filled name is selected: what is typed replaces it.
  await keys("日记" + ENTER);
  await until(() => onDisk("Daily/日记.md"), "Daily/日记.md on disk");
  assert.equal(read("Daily/日记.md"), "# 日记\n\n");
  await until(async () => (await rowClass("Daily/日记.md"))?.includes("bg-active"), "the new note active in its tab");
  await until(async () => (await outlineText()).includes("日记"), "the new note's outline");
  assert.equal(await popoverText(), null);
  // What is typed next goes to the new note's end, without a click into the editor.
  xdo("type", "--delay", 30, "Body");
  await until(() => read("Daily/日记.md") === "# 日记\n\nBody", "the keys typed after creating saved in the new note");

  // A folder picked with the pointer shows its tint at once, though the pointer rests on it.
  // (The menu's create below goes to its own folder, whatever is picked.)
  await pointer(`${rowSelector("Daily")} button:nth-of-type(2)`, 1);
  const picked = await app.script(`const r = document.querySelector(arguments[0]);
    return { hover: r.matches(":hover"), bg: getComputedStyle(r).backgroundColor };`, [rowSelector("Daily")]);
  assert.equal(picked.hover, true);
  assert.match(picked.bg, /\/ 0\.14\)$/);

  await contextMenu("项目", "新建文件夹");
  assert.match(await popoverText(), /右键目标 · 项目\//);
  await replaceField("资料" + ENTER);
  await until(() => onDisk("项目/资料"), "项目/资料 on disk");
  await until(async () => (await rowPaths()).includes("项目/资料"), "the new folder listed");
  await shot("tree-created.png");
});

test("rename: a double-click on a folder's name, the menu for a note", async () => {
  await doubleClick(`${rowSelector("项目/资料")} button:nth-of-type(2)`);
  const field = await until(async () => (await renameField())?.focused && renameField(), "the rename field focused");
  assert.deepEqual(field, { value: "资料", label: "文件夹名称", focused: true, selected: true });
  await keys("参考" + ENTER);
  await until(() => onDisk("项目/参考") && !onDisk("项目/资料"), "项目/资料 renamed to 项目/参考");

  await contextMenu("Daily/日记.md", "重命名");
  const noteField = await until(async () => (await renameField())?.focused && renameField(), "the rename field focused");
  assert.deepEqual(noteField, { value: "日记.md", label: "文件名", focused: true, selected: true });
  await replaceField("周记" + ENTER);
  await until(() => onDisk("Daily/周记.md") && !onDisk("Daily/日记.md"), "Daily/日记.md renamed to Daily/周记.md");
  assert.equal(read("Daily/周记.md"), "# 日记\n\nBody");
  // Its tab follows the new path.
  await until(async () => (await rowClass("Daily/周记.md"))?.includes("bg-active"), "the renamed note still active");
});

test("drag and drop moves a note into a folder and to the root; a folder never moves into itself", async () => {
  await drag(rowSelector("Daily/周记.md"), rowSelector("项目"));
  await until(() => onDisk("项目/周记.md") && !onDisk("Daily/周记.md"), "the note moved into 项目");
  await until(async () => (await rowPaths()).includes("项目/周记.md"), "the moved note listed");
  await shot("tree-moved.png");

  const before = tree();
  await drag(rowSelector("Daily"), rowSelector("Daily/Sub"));
  await drag(rowSelector("项目/计划.md"), rowSelector("项目/周记.md")); // onto a note in its own folder
  await sleep(300);
  assert.deepEqual(tree(), before, "refused drops change nothing");

  await drag(rowSelector("项目/周记.md"), "[data-tree-list]", { dx: 0.5, dy: 0.97 }); // the free area
  await until(() => onDisk("周记.md") && !onDisk("项目/周记.md"), "the note moved to the root");
});

test("delete asks first: a cancelled question keeps the folder, a confirmed one removes it with its contents", async () => {
  write("项目/参考/摘录.md", "x");
  await contextMenu("项目/参考", "删除");
  assert.equal(await answerDialog("取消"), "确定删除文件夹「参考」？将删除其中全部内容。");
  await sleep(200);
  assert.ok(onDisk("项目/参考/摘录.md"), "kept after cancelling");
  assert.ok(await menuOpen(), "the menu stays open");
  await clickText("删除");
  assert.equal(await answerDialog("确定"), "确定删除文件夹「参考」？将删除其中全部内容。");
  await until(() => !onDisk("项目/参考"), "项目/参考 removed");
  await until(async () => !(await rowPaths()).includes("项目/参考"), "its row gone");
  assert.equal(await menuOpen(), false);
});

test("bad names are refused where the user typed them, and nothing on disk changes", async () => {
  const before = tree();
  await openCreateForm("新建笔记");
  const long = "x".repeat(300);
  // Whatever the back end answers a name beyond the file system's limit is what the user must see.
  const refusal = async (cmd, args) => {
    const r = await app.invoke(cmd, { repoPath: repo, ...args });
    assert.equal(r.ok, false, `${cmd} refuses a long name`);
    return r.value;
  };
  const longCreate = await refusal("create_note", { relPath: `${long}.md`, content: "" });
  const longRename = await refusal("rename_path", { fromRel: "Daily", toRel: long });
  for (const [name, error] of [
    ["", "请输入名称"],
    ["../x", "名称不能包含 .."],
    ["/x", "名称不合法"],
    ["x/", "名称不合法"],
    ["x//y", "名称不合法"],
    [".todo", "名称不能以 . 开头"],
    ["inbox", "文件已存在：inbox.md"],
    [long, longCreate],
  ]) {
    if (name === long) {
      // 300 presses of one key: a loaded X server drops some, and the refusal is what is tested here.
      xdo("key", "ctrl+a", "BackSpace");
      await until(() => app.script(`return (document.activeElement?.value ?? "") === ""`), "the field emptied");
      await app.script(`document.execCommand("insertText", false, arguments[0])`, [name]);
      await keys(ENTER);
    } else await replaceField(name + ENTER);
    await until(async () => (await popoverText())?.includes(error), `"${error}" for ${name.slice(0, 12)}`);
  }
  await clickText("取消");
  await openCreateForm("新建文件夹");
  await replaceField("Daily" + ENTER);
  await until(async () => (await popoverText())?.includes("路径已存在：Daily"), "an existing folder refused");
  await shot("tree-create-refused.png");
  await clickText("取消");

  await doubleClick(`${rowSelector("Daily")} button:nth-of-type(2)`);
  await until(renameField, "the rename field");
  for (const [name, error] of [
    ["a/b", "名称不能含路径符号"],
    ["..", "名称不能含路径符号"],
    [".Daily", "名称不能以 . 开头"],
    ["项目", "目标已存在：项目"],
    [long, longRename],
    ["", "名称不能为空"],
  ]) {
    await replaceField(name + ENTER);
    await until(async () => (await treeText()).includes(error), `"${error}" under the row`);
  }
  await shot("tree-rename-refused.png");
  await escape();
  await until(async () => !(await renameField()), "the rename cancelled");
  assert.deepEqual(tree(), before);
});

test("notes changed outside the application: the back end's refusal is shown, the tree stays usable", async () => {
  rmSync(join(repo, "inbox.md"));
  await contextMenu("inbox.md", "删除");
  assert.equal(await answerDialog("确定"), "确定删除文件「inbox.md」？");
  assert.equal(await answerDialog("确定"), "不存在：inbox.md");

  renameSync(join(repo, "Daily/2026-04-26.md"), join(repo, "Daily/改名.md"));
  await contextMenu("Daily/2026-04-26.md", "重命名");
  await replaceField("新名" + ENTER);
  await until(async () => (await treeText()).includes("不存在：Daily/2026-04-26.md"), "the rename refused");
  await escape();
  assert.ok(!onDisk("Daily/新名.md"));

  // A folder gone while the tree shows it closed: its listing fails, the rest stays.
  rmSync(join(repo, "项目/归档"), { recursive: true });
  await clickCss(`${rowSelector("项目/归档")} button`);
  await until(async () => (await treeText()).includes("读取失败：io: "), "the failed listing");
  assert.ok((await rowPaths()).includes("项目/计划.md"));
  await shot("tree-listing-failed.png");

  await clickCss('button[aria-label="刷新文件树"]');
  await until(async () => {
    const paths = await rowPaths();
    return paths.includes("Daily/改名.md") && !paths.includes("inbox.md") && !paths.includes("项目/归档");
  }, "the refreshed tree");
  assert.ok(!(await treeText()).includes("读取失败"), "the error cleared by the refresh");
});

test("with more tabs than the strip holds, the tab of the note opened or chosen in the tree is scrolled into view", async () => {
  const notes = Array.from({ length: 12 }, (_, i) => `标签/note-${String(i).padStart(2, "0")}-with-a-longer-name.md`);
  for (const note of notes) write(note, "# tab\n");
  await clickCss('button[aria-label="刷新文件树"]');
  await until(async () => (await rowPaths()).includes(notes.at(-1)), "the new notes listed");
  const activeTabInView = () =>
    app.script(`const strip = document.querySelector("[role=tablist]").getBoundingClientRect();
      const tab = document.querySelector('[role=tab][aria-selected="true"]');
      const r = tab.getBoundingClientRect();
      return { id: tab.dataset.tabId, inView: r.left >= strip.left - 1 && r.right <= strip.right + 1, overflows: document.querySelector("[role=tablist]").scrollWidth > strip.width };`);
  for (const note of notes) {
    await doubleClick(rowSelector(note));
    await until(async () => (await activeTabInView()).id === note, `${note} in its tab`);
  }
  assert.deepEqual(await activeTabInView(), { id: notes.at(-1), inView: true, overflows: true });
  // The first note's tab is far to the left now; choosing the note again shows it.
  await clickCss(rowSelector(notes[0]));
  await until(async () => (await activeTabInView()).id === notes[0], "the first tab active");
  assert.deepEqual(await activeTabInView(), { id: notes[0], inView: true, overflows: true });
  // However many tabs there are, they stand on the bar's bottom edge (no scrollbar
  // under them), and the wheel scrolls the strip.
  const strip = () =>
    app.script(`const strip = document.querySelector("[role=tablist]");
      const s = strip.getBoundingClientRect(), t = strip.firstElementChild.getBoundingClientRect();
      return { gap: Math.round(s.bottom - t.bottom), height: Math.round(t.height), left: strip.scrollLeft };`);
  const before = await strip();
  assert.deepEqual([before.gap, before.height], [0, 37]);
  const p = await pointAt("[role=tablist]");
  xdo("mousemove", p.x, p.y);
  xdo("click", "--repeat", 3, "--delay", 60, 5);
  await until(async () => (await strip()).left > before.left, "the strip scrolled by the wheel");
  await shot("tree-many-tabs.png");
});

// Answers of the commands named come `ms` late, as on a loaded machine, while `run` runs.
async function withSlowAnswers(commands, ms, run) {
  await app.script(
    `const [slowed, late] = arguments;
    const proto = Object.getPrototypeOf(window.webkit.messageHandlers.quorvex);
    const post = (window.__unslowed = proto.postMessage);
    proto.postMessage = function (body) {
      const answer = post.call(this, body);
      if (!slowed.includes(JSON.parse(body).cmd)) return answer;
      // The shell's answer arrives as the reply's rejection (bridge.js); both roads are held back.
      const later = (settle) => (v) => new Promise((resolve, reject) => setTimeout(() => (settle ? resolve : reject)(v), late));
      return answer.then(later(true), later(false));
    };`,
    [commands, ms],
  );
  try {
    await run();
  } finally {
    await app.script(`Object.getPrototypeOf(window.webkit.messageHandlers.quorvex).postMessage = window.__unslowed;`);
  }
}

async function openNewNote(rel, text) {
  write(rel, text);
  await clickCss('button[aria-label="刷新文件树"]');
  await until(async () => (await rowPaths()).includes(rel), `${rel} listed`);
  await clickCss(rowSelector(rel));
  await until(async () => (await rowClass(rel))?.includes("bg-active"), `${rel} open`);
}

test("keys typed on at once after Enter in the create form all land in the new note, though its round trips are slow", async () => {
  // Each answer before the editor can show the note (created, listed, read) is late.
  await withSlowAnswers(["create_note", "list_notes", "read_note"], 80, async () => {
    await openNewNote("底稿.md", "# 底稿\n");
    await openCreateForm("新建笔记");
    await replaceField("quick");
    xdo("key", "Return");
    xdo("type", "--delay", 8, "first");
    xdo("key", "Return");
    xdo("type", "--delay", 8, "seconx");
    xdo("key", "BackSpace", "d");
    await until(() => onDisk("quick.md") && read("quick.md") === "# quick\n\nfirst\nsecond", "every key in the new note");
    await shot("tree-typed-while-creating.png");
    // Keys sent to a field meanwhile are that field's: Ctrl+K, then a query for the search.
    await openCreateForm("新建笔记");
    await replaceField("quick2");
    xdo("key", "Return");
    xdo("type", "--delay", 8, "note");
    xdo("key", "ctrl+k");
    xdo("type", "--delay", 8, "query");
    const search = `input[placeholder="搜索笔记（至少2个字符）…"]`;
    await until(async () => (await app.script(`return document.querySelector('${search}').value`)) === "query", "the query in the search field");
    await until(() => onDisk("quick2.md") && read("quick2.md") === "# quick2\n\nnote", "the keys before Ctrl+K in the new note");
    // Shown, the note leaves the focus where the keys were sent.
    xdo("type", "--delay", 8, "more");
    await until(async () => (await app.script(`return document.querySelector('${search}').value`)) === "querymore", "the later keys in the search field");
    assert.equal(read("quick2.md"), "# quick2\n\nnote");
    await shot("tree-typed-while-creating-search.png");
    await clickCss(search);
    xdo("key", "ctrl+a", "BackSpace");
    await until(async () => (await app.script(`return document.querySelector('${search}').value`)) === "", "the search emptied");
    // A create that fails (the name is taken) gives the keys back to its form, which stays open.
    await openCreateForm("新建笔记");
    await replaceField("quick");
    xdo("key", "Return");
    xdo("type", "--delay", 8, "kept");
    const field = `[role="dialog"][aria-label="新建"] input`;
    await until(async () => (await app.script(`return document.querySelector('${field}')?.value`)) === "quickkept", "the keys back in the name field");
    assert.match(await popoverText(), /文件已存在：quick\.md/);
    assert.equal(read("quick.md"), "# quick\n\nfirst\nsecond");
    await shot("tree-typed-while-create-fails.png");
    await clickText("取消");
  });
});

test("a save asked for while a rename is on its way writes the note at its new path only", async () => {
  await openNewNote("draft.md", "old\n");
  const p = await pointAt(".cm-content");
  xdo("mousemove", p.x, p.y);
  xdo("click", 1);
  xdo("key", "ctrl+End");
  xdo("type", "--delay", 30, "typed");
  await withSlowAnswers(["rename_path"], 1500, async () => {
    await contextMenu("draft.md", "重命名");
    await until(async () => (await renameField())?.focused, "the rename field focused");
    await replaceField("final" + ENTER);
    // Ctrl+S is the window's: it writes the active tab while the rename's answer is still to come.
    xdo("key", "ctrl+s");
    await until(() => onDisk("final.md") && read("final.md") === "old\ntyped", "the typed text at the new path", 8000);
  });
  await sleep(1000);
  assert.deepEqual([onDisk("draft.md"), read("final.md")], [false, "old\ntyped"]);
});

test("a row's menu left open while another folder is opened goes with the folder it belonged to", async () => {
  const other = notesFolder(harness, "另一个", { "final.md": "# 别处\n" });
  await rightClick(rowSelector("final.md"));
  await until(menuOpen, "the menu of final.md");
  await openFolder(app, other);
  await until(async () => (await rowPaths()).join() === "final.md", "the other folder's tree");
  // Its 删除 would have asked for, and deleted, the other folder's final.md.
  assert.equal(await menuOpen(), false);
  await shot("tree-menu-gone-with-its-folder.png");
  assert.equal(readFileSync(join(other, "final.md"), "utf8"), "# 别处\n");
  await openFolder(app, repo);
  await until(() => rowPaths().then((p) => p.includes("项目/计划.md")), "the first folder's tree again");
});
