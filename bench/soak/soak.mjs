// A soak of the real application: seeded random steps of real X input
// (xdotool) under Xvfb, for a set time or a set number of steps, against
// loopback stand-ins for GitHub (device flow and git over HTTP) and for an AI
// provider. After every step it checks that the process lives and that every
// note on disk holds what was typed into it. It prints how long it ran, the
// steps by kind, every crash with its stack (AddressSanitizer's report, or a
// core dump read by gdb) and every note found differing; the exit status is
// 1 when there was any.
//
// Usage (through bench/soak/run.sh, which opens the D-Bus session and allows
// core dumps): node soak.mjs --binary build/quorvex [--seed N] [--minutes M |
// --steps N] [--out DIR]. The same seed gives the same choices.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { Harness } from "../../tests/e2e/harness.mjs";
import { startGithub } from "../../tests/e2e/fakes/github.mjs";
import { startAiProvider } from "../../tests/e2e/fakes/aiProvider.mjs";
import { git, notesRepository, openFolder, recordOpenedUrls, sleep, until } from "../../tests/e2e/workspace_helpers.mjs";

// ---- options ----

const argv = process.argv.slice(2);
const option = (name, fallback) => {
  const at = argv.indexOf(`--${name}`);
  return at >= 0 ? argv[at + 1] : fallback;
};
const binary = resolve(option("binary", "build/quorvex"));
const seed = Number(option("seed", Date.now() % 100000));
const minutes = option("minutes", null);
const stepLimit = option("steps", null);
const out = resolve(option("out", `build/soak/seed-${seed}`));
const deadline = minutes ? Date.now() + Number(minutes) * 60000 : Infinity;
const maxSteps = stepLimit ? Number(stepLimit) : Infinity;
if (!minutes && !stepLimit) throw new Error("give --minutes or --steps");
const shots = join(out, "shots");
mkdirSync(shots, { recursive: true });

// mulberry32: small, seedable, the same sequence on every machine.
let state = seed >>> 0;
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];
const between = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));
const chance = (p) => random() < p;

// ---- the world: fakes, folders, the application ----

const started = Date.now();
const harness = new Harness(binary);
const log = (...parts) => console.log(`[${((Date.now() - started) / 1000).toFixed(0).padStart(5)}s]`, ...parts);
let github;
let ai;
let app;
let origin; // the bare repository the stand-in serves
let second; // another clone of it, which pushes now and then
let folders; // { main, other }
let folder; // the folder the workspace has open
const model = new Map(); // absolute path -> the text the note must hold
const gone = new Set(); // absolute paths deleted through the tree
let made = 0; // names handed out
let detail = ""; // what the step did, for the log

const figures = { steps: 0, byKind: {}, failedSteps: {}, syncs: { ok: 0, failed: 0 }, streams: { finished: 0, stopped: 0 }, dialogs: 0 };
const crashes = [];
const mismatches = [];
const lostKeys = [];

async function setup() {
  await harness.start({ windowManager: true });
  recordOpenedUrls(harness);
  const root = join(harness.home, "remote");
  github = await startGithub({ projectRoot: root, interval: 1 });
  ai = await startAiProvider({ pieces: Array.from({ length: 12 }, (_, i) => `part${i} `), delayMs: 120 });
  const files = {
    "README.md": "# Notes\n\nThe soak's notes.\n",
    "Daily/day.md": "# Day\n\nwalked\n",
    "soak/plan.md": "# Plan\n\nsmall steps\n",
    "archive/old.md": "# Old\n",
    // Large answers are where a reply made in the wrong JavaScript context did its harm.
    "archive/long.md": `# Long\n\n${Array.from({ length: 20000 }, (_, i) => `line ${i} of the long note, 长笔记\n`).join("")}`,
  };
  const repo = await notesRepository(join(harness.home, "work"), files, `${github.base}/notes.git`);
  origin = join(root, "notes.git");
  await git(["clone", "-q", "--bare", repo.bare, origin]);
  await git(["config", "http.receivepack", "true"], { cwd: origin });
  second = join(harness.home, "second");
  await git(["clone", "-q", origin, second]);
  const other = join(harness.home, "other");
  mkdirSync(join(other, "ideas"), { recursive: true });
  await git(["init", "-q", "-b", "main", other]);
  writeFileSync(join(other, "ideas", "list.md"), "# Ideas\n");
  writeFileSync(join(other, "todo.md"), "# Todo\n");
  folders = { main: repo.work, other };
  await launch();
}

async function launch() {
  made++;
  app = await harness.launch(`run${made}`);
  const hosts = await app.invoke("plugin:automation|set_github_hosts", github.hosts);
  if (!hosts.ok) throw new Error(`set_github_hosts: ${JSON.stringify(hosts)}`);
  await app.invoke("plugin:secrets|set", { name: "ai-api-key", value: "sk-soak" });
  await app.script(
    `localStorage.setItem("quorvex.ai", JSON.stringify({ endpointUrl: arguments[0], modelId: "soak", systemPrompt: "" }));`,
    [ai.openAiEndpoint],
  );
  await app.refresh();
  if (await app.script("return location.hash === '#/login/github'")) await signIn();
  await until(() => inWorkspace(), "the workspace", 20000);
  const open = await app.script("return JSON.parse(localStorage.getItem('quorvex.repo') ?? '{}').state?.activePath ?? null");
  if (open !== folders.main && open !== folders.other) await openFolder(app, folders.main);
  folder = await app.script("return JSON.parse(localStorage.getItem('quorvex.repo') ?? '{}').state?.activePath ?? null");
  await until(() => rows().then((r) => r.length > 0), "the tree listed", 15000);
}

// ---- the page ----

const inWorkspace = () => app.script("return location.hash === '#/workspace' && !!document.querySelector('[data-resize-container]')");
const rows = () => app.script(`return [...document.querySelectorAll("[data-tree-list] [data-path]")].map((r) => r.dataset.path)`);
const rowCss = (path) => `[data-tree-list] [data-path="${path.replaceAll('"', '\\"')}"]`;
const tabs = () =>
  app.script(`return [...document.querySelectorAll('[role=tab]')].map((t) => ({
    id: t.dataset.tabId, active: t.getAttribute("aria-selected") === "true", dirty: !!t.querySelector('[title="未保存"]') }))`);
const VIEW = `document.querySelector(".cm-content")?.cmTile?.root?.view`;
const editorText = () => app.script(`const v = ${VIEW}; return v ? v.state.doc.toString() : null`);
const streaming = () => app.script(`return !!document.querySelector('[data-ai-chat-panel] button[aria-label="停止生成"]')`);
const xdo = (...args) => execFileSync("xdotool", args.map(String), { env: harness.env, encoding: "utf8" });

// Where the web view's top-left corner is on the screen.
async function viewOrigin() {
  const at = (await app.invoke("plugin:window|outer_position", {})).value;
  const outer = (await app.invoke("plugin:window|outer_size", {})).value;
  const inner = (await app.invoke("plugin:window|inner_size", {})).value;
  return { x: at.x, y: at.y + outer.height - inner.height };
}

// A point on the element (a CSS selector, or { text } for a button by its
// label), once a scroll that brought it into view has come to rest.
async function pointOn(target, { dx = 0.5, dy = 0.5 } = {}) {
  let last = null;
  const box = await until(
    async () => {
      const now = await app.script(
        `const [css, text] = arguments;
         const el = css ? document.querySelector(css)
           : [...document.querySelectorAll("button, [role=menuitem], summary")].find((b) => b.innerText.trim() === text && b.offsetParent);
         if (!el) return null;
         el.scrollIntoView({ block: "nearest" });
         const r = el.getBoundingClientRect();
         return r.width && { x: r.x, y: r.y, width: r.width, height: r.height };`,
        typeof target === "string" ? [target, null] : [null, target.text],
      );
      const settled = now && last && JSON.stringify(now) === JSON.stringify(last);
      last = now;
      if (!settled) await sleep(60);
      return settled && now;
    },
    `the element ${JSON.stringify(target)}`,
    8000,
  );
  const view = await viewOrigin();
  return { x: Math.round(view.x + box.x + box.width * dx), y: Math.round(view.y + box.y + box.height * dy) };
}

async function click(target, { button = 1, repeat = 1, dx = 0.5 } = {}) {
  const p = await pointOn(target, { dx });
  xdo("mousemove", p.x, p.y);
  await sleep(60);
  xdo("click", "--repeat", repeat, "--delay", 90, button);
  await sleep(120);
}

async function typeKeys(text) {
  const lines = text.split("\n");
  for (const [i, line] of lines.entries()) {
    if (i > 0) xdo("key", "--delay", 40, "Return");
    if (line) xdo("type", "--delay", 40, "--", line);
  }
}

async function answerDialog(button) {
  figures.dialogs++;
  return until(async () => {
    const r = await app.invoke("plugin:automation|answer_dialog", { button });
    return r.ok && r;
  }, `a dialog to answer with ${button}`);
}

async function shot(name) {
  try {
    await app.screenshot(join(shots, `${name}.png`));
  } catch (e) {
    log(`screenshot ${name} failed: ${e.message}`);
  }
}

// Every note file below `dir` (no .git), relative to it.
function notesBelow(dir, sub = "") {
  const found = [];
  for (const entry of readdirSync(join(dir, sub), { withFileTypes: true })) {
    if (entry.name === ".git") continue;
    const rel = sub ? `${sub}/${entry.name}` : entry.name;
    if (entry.isDirectory()) found.push(...notesBelow(dir, rel));
    else if (entry.name.endsWith(".md")) found.push(rel);
  }
  return found;
}
const disk = (path) => (existsSync(path) ? readFileSync(path, "utf8") : null);
const noteRows = async () => (await rows()).filter((p) => p.endsWith(".md") && !p.startsWith("remote/"));
const folderRows = async () => (await rows()).filter((p) => !p.endsWith(".md") && p !== "remote");

// Words that CodeMirror's Markdown keys leave as typed: no brackets, quotes,
// list markers or trailing spaces before a line break.
const WORDS = ["soak", "note", "alpha", "beta", "gamma", "delta", "river", "stone", "cloud", "seven", "paper", "light"];
function randomText(after) {
  const words = Array.from({ length: between(2, 7) }, () => pick(WORDS));
  if (chance(0.3)) words.push(String(between(0, 999)));
  // A line that starts with a space would give the next one that indentation.
  let text = (after === "" || after.endsWith("\n") ? "" : " ") + words.join(" ");
  if (chance(0.3)) text += "\n" + pick(WORDS) + " " + pick(WORDS);
  return text;
}

// ---- steps ----

async function ensureTab() {
  if ((await tabs()).length) return;
  await openNote();
}

async function openNote() {
  const candidates = await noteRows();
  if (!candidates.length) return;
  const path = pick(candidates);
  await click(rowCss(path), { dx: 0.4 });
  await until(async () => (await tabs()).some((t) => t.id === path && t.active), `the tab of ${path}`);
  const abs = join(folder, path);
  if (!model.has(abs)) model.set(abs, disk(abs));
}

async function typeInTab() {
  await ensureTab();
  const strip = await tabs();
  if (!strip.length) return;
  const tab = pick(strip);
  if (!tab.active) {
    await click(`[role=tab][data-tab-id="${tab.id.replaceAll('"', '\\"')}"]`);
    await until(async () => (await tabs()).some((t) => t.id === tab.id && t.active), `the tab ${tab.id} active`);
  }
  const abs = join(folder, tab.id);
  await click(".cm-scroller");
  await until(() => app.script("return document.activeElement?.matches('.cm-content') ?? false"), "the editor focused");
  await sleep(300);
  xdo("key", "ctrl+End");
  const before = await editorText();
  const typed = randomText(before ?? "");
  await typeKeys(typed);
  let now = before;
  try {
    // In a long note keys queue up and reach the editor late.
    await until(async () => (now = await editorText()) === before + typed, "the typed text in the editor", 30000);
  } catch {
    // X under load drops a key now and then: what reached the editor, once
    // it has settled, is what the note must hold.
    let last;
    await until(async () => {
      const [a, b] = [await editorText(), (await sleep(2000), await editorText())];
      last = b;
      return a === b;
    }, "the editor settled", 60000);
    now = last;
    lostKeys.push({ step: figures.steps, path: tab.id, typed, got: now?.slice(-typed.length - 10) });
  }
  model.set(abs, now);
  detail = `${tab.id} +${JSON.stringify(typed)}`;
}

async function createNote() {
  await click('button[aria-label="新建文件或文件夹"]');
  await click({ text: "新建笔记" });
  await until(async () => (await app.script("return document.activeElement?.tagName")) === "INPUT", "the name field");
  const name = `made-${seed}-${++made}`;
  xdo("key", "ctrl+a", "BackSpace");
  await typeKeys(name);
  await until(() => app.script("return document.activeElement?.value === arguments[0]", [name]), "the name typed");
  xdo("key", "Return");
  const found = await until(() => notesBelow(folder).find((p) => p.endsWith(`/${name}.md`) || p === `${name}.md`), `${name}.md on disk`);
  await until(async () => (await tabs()).some((t) => t.id === found && t.active), `the tab of ${found}`);
  const abs = join(folder, found);
  model.set(abs, await until(() => disk(abs), `${found} written`));
  detail = found;
}

async function contextMenu(path, item) {
  await click(rowCss(path), { button: 3, dx: 0.3 });
  await until(() => app.script(`return !!document.querySelector('[role="menu"][aria-label="文件树操作"]')`), `the menu of ${path}`);
  await click({ text: item });
}

async function renameNote() {
  const candidates = (await noteRows()).filter((p) => p.includes("made-") || p.includes("ren-"));
  if (!candidates.length) {
    await createNote();
    detail = `nothing to rename; created ${detail}`;
    return;
  }
  const path = pick(candidates);
  await contextMenu(path, "重命名");
  await until(() => app.script("const f = document.querySelector('[data-tree-list] input'); return f === document.activeElement"), "the rename field");
  // The tree may have moved under the pointer (a listing came back): the
  // field must be the note's, or the step is given up.
  const base = path.slice(path.lastIndexOf("/") + 1);
  const field = await app.script("return document.activeElement?.value ?? null");
  if (field !== base) {
    xdo("key", "Escape");
    throw new Error(`the pointer missed: the rename field holds ${JSON.stringify(field)}, not ${base}`);
  }
  const name = `ren-${seed}-${++made}`;
  xdo("key", "ctrl+a", "BackSpace");
  await typeKeys(name);
  await until(() => app.script("return document.activeElement?.value === arguments[0]", [name]), "the new name typed");
  xdo("key", "Return");
  const to = path.includes("/") ? `${path.slice(0, path.lastIndexOf("/"))}/${name}.md` : `${name}.md`;
  const from = join(folder, path);
  await until(() => existsSync(join(folder, to)) && !existsSync(from), `${path} renamed to ${to}`);
  follow(from, join(folder, to));
  await until(async () => (await rows()).includes(to), `${to} listed`);
  detail = `${path} -> ${to}`;
}

// A note moved on disk keeps its text under the new path.
function follow(from, to) {
  const text = model.has(from) ? model.get(from) : disk(to);
  model.delete(from);
  model.set(to, text);
}

async function dragNote() {
  const notes = await noteRows();
  const targets = await folderRows();
  if (!notes.length) return;
  const path = pick(notes);
  const into = chance(0.25) ? "" : pick(targets.filter((f) => !path.startsWith(`${f}/`)));
  if (into === undefined) return;
  const before = new Set(notesBelow(folder));
  const a = await pointOn(rowCss(path), { dx: 0.3 });
  const b = into ? await pointOn(rowCss(into), { dx: 0.3 }) : await pointOn("[data-tree-list]", { dx: 0.5, dy: 0.97 });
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
  const name = path.slice(path.lastIndexOf("/") + 1);
  const to = into ? `${into}/${name}` : name;
  if (to === path) return;
  const from = join(folder, path);
  // A drop the page refuses (a name taken there) changes nothing.
  try {
    await until(() => existsSync(join(folder, to)) && !existsSync(from), `${path} moved to ${to}`, 5000);
  } catch {
    // The tree moved under the pointer: whatever note was dropped where, the model follows it.
    const after = new Set(notesBelow(folder));
    const left = [...before].filter((p) => !after.has(p));
    const came = [...after].filter((p) => !before.has(p));
    for (const old of left) {
      const moved = came.find((p) => p.slice(p.lastIndexOf("/") + 1) === old.slice(old.lastIndexOf("/") + 1));
      if (!moved) throw new Error(`${old} left its place and is nowhere`);
      follow(join(folder, old), join(folder, moved));
      detail += `${old} -> ${moved} (the pointer missed ${path}) `;
    }
    if (!left.length) detail = `${path} stayed`;
    return;
  }
  follow(from, join(folder, to));
  detail = `${path} -> ${to}`;
  await until(async () => (await rows()).includes(to), `${to} listed`);
}

async function deleteNote() {
  const candidates = (await noteRows()).filter((p) => p.includes("made-") || p.includes("ren-"));
  if (!candidates.length) {
    await createNote();
    detail = `nothing to delete; created ${detail}`;
    return;
  }
  const path = pick(candidates);
  await contextMenu(path, "删除");
  const base = path.slice(path.lastIndexOf("/") + 1);
  const asked = await until(async () => (await app.invoke("plugin:automation|dialog_text", {})).value, "the question");
  if (!asked.includes(`「${base}」`)) {
    await answerDialog("取消");
    xdo("key", "Escape");
    throw new Error(`the pointer missed: asked ${JSON.stringify(asked)} for ${base}`);
  }
  const keep = chance(0.2);
  await answerDialog(keep ? "取消" : "确定");
  const abs = join(folder, path);
  if (keep) {
    xdo("key", "Escape");
    await sleep(300);
    if (!existsSync(abs)) throw new Error(`${path} deleted though the question was cancelled`);
    return;
  }
  await until(() => !existsSync(abs), `${path} deleted`);
  await until(async () => !(await rows()).includes(path), `${path} gone from the tree`);
  model.delete(abs);
  gone.add(abs);
  detail = path;
}

async function changeFolder() {
  const next = folder === folders.main ? folders.other : folders.main;
  figures.dialogs++;
  await openFolder(app, next);
  folder = next;
  await until(() => rows().then((r) => r.length > 0), "the new folder listed", 15000);
}

let synced = true; // the working copy's branch is where the origin's is
async function sync() {
  if (folder !== folders.main) await changeFolder();
  const toast = () => app.script("return document.body.innerText.match(/已同步到 GitHub|同步失败：[^\\n]*/)?.[0] ?? null");
  await until(async () => !(await toast()), "the last sync's toast gone", 12000);
  await click('button[aria-label="同步到 GitHub"]');
  const said = await until(toast, "the sync's toast", 60000);
  if (said === "已同步到 GitHub") {
    figures.syncs.ok++;
    synced = true;
    // What the other clone pushed is here now.
    for (const [path, text] of pushed) {
      if (disk(path) !== text) throw new Error(`the pushed note ${relative(folder, path)} did not arrive: ${JSON.stringify(disk(path))}`);
      model.set(path, text);
    }
    pushed.clear();
  } else {
    figures.syncs.failed++;
    synced = false;
    log(`sync refused: ${said}`);
  }
}

const pushed = new Map();
async function remotePush() {
  // Only onto a branch the application has caught up with: it never merges.
  if (!synced) return sync();
  const id = ++made;
  const path = `remote/r-${seed}-${id}.md`;
  const text = `# From elsewhere ${id}\n`;
  await git(["pull", "-q", "--ff-only"], { cwd: second });
  mkdirSync(join(second, "remote"), { recursive: true });
  writeFileSync(join(second, path), text);
  await git(["add", "-A"], { cwd: second });
  await git(["commit", "-q", "-m", `remote ${id}`], { cwd: second });
  await git(["push", "-q", "origin", "HEAD:main"], { cwd: second });
  pushed.set(join(folders.main, path), text);
  synced = false;
}

async function stream() {
  await click("[data-ai-chat-panel] textarea");
  await until(() => app.script("return document.activeElement?.matches('[data-ai-chat-panel] textarea') ?? false"), "the composer focused");
  await sleep(300);
  const question = `question ${++made} ${pick(WORDS)}`;
  await typeKeys(question);
  await until(() => app.script("return document.activeElement?.value === arguments[0]", [question]), "the question typed");
  xdo("key", "ctrl+Return");
  await until(streaming, "the answer streaming", 10000);
  if (chance(0.4)) {
    await sleep(between(100, 1200));
    if (await streaming()) {
      await click('[data-ai-chat-panel] button[aria-label="停止生成"]');
      await until(async () => !(await streaming()), "the stream stopped", 10000);
      figures.streams.stopped++;
      detail = "stopped";
      return;
    }
  }
  await until(async () => !(await streaming()), "the answer finished", 60000);
  const last = await app.script(
    `return [...document.querySelectorAll("[data-ai-chat-panel] [data-message-role=assistant]")].at(-1)?.textContent ?? ""`,
  );
  if (!last.includes("part11")) throw new Error(`the answer ended as ${JSON.stringify(last.slice(-80))}`);
  figures.streams.finished++;
}

async function reload() {
  // Only where the page allows it: every tab saved and no answer streaming.
  await until(async () => !(await tabs()).some((t) => t.dirty), "every tab saved", 15000);
  if (await streaming()) return;
  await app.refresh();
  await until(() => inWorkspace(), "the workspace after the reload", 20000);
  await until(() => rows().then((r) => r.length > 0), "the tree after the reload", 15000);
}

function windowId() {
  return xdo("search", "--name", "^Quorvex$")
    .trim()
    .split("\n")
    .find((w) => xdo("getwindowname", w).trim() === "Quorvex");
}

async function resize() {
  await app.invoke("plugin:window|unmaximize", {});
  await sleep(300);
  xdo("windowsize", windowId(), between(980, 1900), between(640, 1060));
  await sleep(600);
  if (chance(0.4)) {
    await app.invoke("plugin:window|maximize", {});
    await sleep(400);
  }
}

async function signOutAndIn() {
  await click("details > summary");
  await click({ text: "退出登录" });
  await until(() => app.script("return location.hash === '#/login/github'"), "the sign-in card", 20000);
  // Quiet on the card for a while: long enough for WebKit to let its
  // script-message context go (always so the first time).
  if (!figures.byKind.signout || figures.byKind.signout === 1 || chance(0.6)) await sleep(between(11000, 25000));
  await signIn();
  await until(() => inWorkspace(), "the workspace after signing in", 20000);
  await until(() => rows().then((r) => r.length > 0), "the tree after signing in", 15000);
}

async function signIn() {
  await until(async () => (await app.invoke("plugin:window|is_visible", {})).value === true, "the window shown");
  await click({ text: "使用 GitHub 登录" });
  github.approve();
  await until(() => app.script("return location.hash === '#/workspace'"), "the workspace after the device flow", 30000);
}

// The long note read again: its tab chosen, or, when it is open already, the page reloaded (which reads every tab).
async function readLong() {
  if (folder !== folders.main) await changeFolder();
  const path = "archive/long.md";
  if ((await tabs()).some((t) => t.id === path)) return reload();
  if (!(await rows()).includes(path)) return;
  await click(rowCss(path), { dx: 0.4 });
  await until(async () => (await tabs()).some((t) => t.id === path && t.active), `the tab of ${path}`, 20000);
  const abs = join(folder, path);
  if (!model.has(abs)) model.set(abs, disk(abs));
}

async function search() {
  xdo("key", "ctrl+k");
  await until(() => app.script(`return document.activeElement?.getAttribute("aria-label") === "搜索笔记"`), "the search field");
  const query = pick(WORDS.concat(["line", "长笔记", "Notes"])).slice(0, between(2, 5));
  if (/^[\x20-\x7e]+$/.test(query)) await typeKeys(query);
  else await app.script(`document.execCommand("insertText", false, arguments[0])`, [query]);
  await until(() => app.script("return document.activeElement?.value === arguments[0]", [query]), "the query typed");
  await sleep(between(400, 1500));
  await click('button[aria-label="清除搜索"]');
  await until(() => app.script(`return document.querySelector('input[aria-label="搜索笔记"]').value === ""`), "the search cleared");
  detail = query;
}

async function idle() {
  await sleep(between(2000, 12000));
}

const STEPS = {
  type: [30, typeInTab],
  open: [10, openNote],
  create: [6, createNote],
  rename: [5, renameNote],
  drag: [5, dragNote],
  delete: [5, deleteNote],
  folder: [3, changeFolder],
  sync: [6, sync],
  push: [3, remotePush],
  stream: [7, stream],
  reload: [4, reload],
  resize: [4, resize],
  search: [4, search],
  long: [2, readLong],
  signout: [2, signOutAndIn],
  idle: [2, idle],
};
const total = Object.values(STEPS).reduce((s, [w]) => s + w, 0);
function chooseKind() {
  let r = random() * total;
  for (const [kind, [weight]] of Object.entries(STEPS)) if ((r -= weight) < 0) return kind;
  return "type";
}
// Every kind once first, so that a short run has each of them: a quiet
// sign-out and large answers after it first, the rest in a seeded order.
const opening = ["signout", "long", "long"].concat(
  Object.keys(STEPS)
    .filter((k) => k !== "signout" && k !== "long")
    .sort(() => random() - 0.5),
);

// ---- checks ----

function alive() {
  if (existsSync(app.files.status) && readFileSync(app.files.status, "utf8").trim() !== "") return false;
  try {
    process.kill(app.pid(), 0);
    return true;
  } catch {
    return false;
  }
}

async function checkNotes() {
  const wrong = () => {
    for (const [path, text] of model) if (disk(path) !== text) return path;
    for (const path of gone) if (existsSync(path)) return path;
    return null;
  };
  try {
    await until(() => !wrong(), "every note on disk as typed", 15000);
  } catch {
    const path = wrong();
    if (!path) return;
    const want = gone.has(path) ? null : model.get(path);
    const got = disk(path);
    mismatches.push({ step: figures.steps, path: relative(harness.home, path), want: want?.slice(-120) ?? "(deleted)", got: got?.slice(-120) ?? "(missing)" });
    log(`MISMATCH ${relative(harness.home, path)}: want ${JSON.stringify(want?.slice(-60))} got ${JSON.stringify(got?.slice(-60))}`);
    await shot(`mismatch-${figures.steps}`);
    // Counted once: the disk is the truth from here on.
    if (gone.has(path)) gone.delete(path);
    else if (got === null) model.delete(path);
    else model.set(path, got);
  }
}

function backtrace() {
  const cores = readdirSync(process.cwd()).filter((f) => /^core(\.\d+)?$/.test(f));
  if (!cores.length) return null;
  const core = join(process.cwd(), cores.sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs)[0]);
  let text;
  try {
    text = execFileSync("gdb", ["-batch", "-nx", "-ex", "bt 40", "-ex", "info threads", binary, core], { encoding: "utf8", maxBuffer: 16 << 20, stdio: ["ignore", "pipe", "pipe"] });
  } catch (e) {
    text = `gdb failed: ${e.message}`;
  }
  for (const c of cores) rmSync(join(process.cwd(), c), { force: true });
  return text
    .split("\n")
    .filter((l) => !/^\[(New LWP|Thread debugging)|^Using host libthread_db/.test(l))
    .join("\n");
}

const SIGNALS = { 4: "SIGILL", 5: "SIGTRAP", 6: "SIGABRT", 7: "SIGBUS", 8: "SIGFPE", 9: "SIGKILL", 11: "SIGSEGV", 15: "SIGTERM" };
// One line for the summary: how the process ended and where.
function headline(crash) {
  const code = Number(crash.status);
  const how = code > 128 ? `${SIGNALS[code - 128] ?? `signal ${code - 128}`} (exit status ${code})` : `exit status ${crash.status}`;
  const where =
    crash.report.match(/SUMMARY: [^\n]*/)?.[0] ??
    crash.report.match(/pas panic[^\n]*/)?.[0] ??
    crash.backtrace?.match(/^#\d+ .* in [A-Za-z_][^\n]*/m)?.[0] ??
    crash.report.split("\n").find((l) => l.trim() && !/WARNING|a11y/.test(l)) ??
    "";
  return `${how}: ${where}`;
}

async function recordCrash(kind, error) {
  const status = existsSync(app.files.status) ? readFileSync(app.files.status, "utf8").trim() : "(no status)";
  const stderr = app.stderr();
  const at = stderr.search(/AddressSanitizer|UndefinedBehaviorSanitizer|pas panic|ERROR|runtime error/);
  const report = at >= 0 ? stderr.slice(at, at + 20000) : stderr.slice(-4000);
  const crash = { step: figures.steps, kind, status, error: error?.message, report, backtrace: backtrace(), at: new Date().toISOString() };
  crashes.push(crash);
  writeFileSync(join(out, `crash-${crashes.length}.txt`), JSON.stringify(crash, null, 2) + "\n\n" + crash.report + "\n\n" + (crash.backtrace ?? ""));
  log(`CRASH after step ${figures.steps} (${kind}): ${headline(crash)}`);
  log(report.slice(0, 3000));
  if (crash.backtrace) log(crash.backtrace.slice(0, crash.backtrace.indexOf("  Id ") > 0 ? crash.backtrace.indexOf("  Id ") : 6000));
  await app.close();
  // Up to a second of typing may be gone with the process: the disk is the truth again.
  for (const path of [...model.keys()]) model.set(path, disk(path));
  for (const path of [...model.keys()]) if (model.get(path) === null) model.delete(path);
  await launch();
}

// Puts the page back where the next step can start: no menu, form or dialog open.
async function recover() {
  try {
    for (let i = 0; i < 2; i++) {
      const r = await app.invoke("plugin:automation|answer_dialog", {});
      if (!r.ok) break;
    }
    xdo("key", "Escape");
    await sleep(200);
    xdo("key", "Escape");
    if (!(await inWorkspace())) {
      if (await app.script("return location.hash === '#/login/github'")) await signIn();
    }
  } catch (e) {
    log(`recovery failed: ${e.message}`);
  }
}

function summary() {
  const seconds = (Date.now() - started) / 1000;
  const lines = [
    `soak: seed ${seed}, binary ${binary}${process.env.Malloc === "1" ? " (Malloc=1)" : ""}`,
    `ran ${Math.floor(seconds / 60)} min ${Math.round(seconds % 60)} s, ${figures.steps} steps`,
    `steps by kind: ${Object.entries(figures.byKind).map(([k, n]) => `${k} ${n}`).join(", ")}`,
    `syncs: ${figures.syncs.ok} done, ${figures.syncs.failed} refused; streams: ${figures.streams.finished} finished, ${figures.streams.stopped} stopped; native dialogs answered: ${figures.dialogs}`,
    `steps the driver could not finish: ${Object.entries(figures.failedSteps).map(([k, n]) => `${k} ${n}`).join(", ") || "none"}`,
    `typing that reached the editor otherwise than typed: ${lostKeys.length}`,
    `crashes: ${crashes.length}`,
    ...crashes.map((c) => `  after step ${c.step} (${c.kind}) at ${c.at}: ${headline(c)}`),
    `notes found differing from what was typed: ${mismatches.length}`,
    ...mismatches.map((m) => `  step ${m.step} ${m.path}: want …${JSON.stringify(m.want)} got …${JSON.stringify(m.got)}`),
  ];
  writeFileSync(join(out, "summary.json"), JSON.stringify({ seed, seconds, figures, crashes, mismatches, lostKeys }, null, 2));
  return lines.join("\n");
}

// ---- the run ----

let stopping = false;
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => (stopping = true));

let code = 0;
try {
  await setup();
  log(`started: seed ${seed}, ${binary}, out ${out}`);
  await shot("start");
  while (!stopping && figures.steps < maxSteps && Date.now() < deadline) {
    const kind = figures.steps < opening.length ? opening[figures.steps] : chooseKind();
    figures.steps++;
    figures.byKind[kind] = (figures.byKind[kind] ?? 0) + 1;
    const t = Date.now();
    detail = "";
    let failure = null;
    try {
      await STEPS[kind][1]();
    } catch (e) {
      failure = e;
    }
    // WebDriver loses the session as soon as the process goes; the process
    // itself may take a while to end (writing its core).
    if (failure && /invalid session id|session deleted/.test(failure.message)) {
      await until(() => !alive(), "the process gone", 60000).catch(() => {});
      if (alive()) {
        // The page's process went without the application's: the window is blank.
        log(`#${figures.steps} ${kind}: the page is gone (${failure.message}); the application is ended and started again`);
        try {
          process.kill(app.pid(), "SIGKILL");
        } catch {}
        await until(() => !alive(), "the application ended", 10000).catch(() => {});
        failure = new Error(`the page's process went: ${failure.message}`);
      }
    }
    if (!alive()) {
      await recordCrash(kind, failure);
      continue;
    }
    if (failure) {
      figures.failedSteps[kind] = (figures.failedSteps[kind] ?? 0) + 1;
      log(`#${figures.steps} ${kind}: the driver did not finish: ${failure.message.split("\n")[0]}`);
      await shot(`step-${figures.steps}-${kind}`);
      await recover();
    }
    await checkNotes();
    if (!alive()) {
      await recordCrash(kind, null);
      continue;
    }
    log(`#${figures.steps} ${kind} ${failure ? "unfinished" : "ok"} (${Date.now() - t} ms) ${detail}`);
    if (figures.steps % 25 === 0) {
      await shot(`step-${figures.steps}`);
      log(summary().split("\n").slice(1, 4).join(" | "));
    }
  }
  await shot("end");
} catch (e) {
  log(`the soak itself failed: ${e.stack}`);
  if (app && !alive()) await recordCrash("setup", e).catch(() => {});
  code = 2;
} finally {
  console.log(summary());
  if (crashes.length || mismatches.length) code = 1;
  await app?.close().catch(() => {});
  await github?.close().catch(() => {});
  await ai?.close().catch(() => {});
  await harness.stop().catch(() => {});
  process.exit(code);
}
