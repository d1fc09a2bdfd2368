// Helpers shared by the workspace's end-to-end tests (main_road, data_safety):
// notes repositories with an origin, the folder dialog, real X input through
// xdotool, page probes, screenshots kept under build/e2e-artifacts/.
import { execFile } from "node:child_process";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { sleep, until } from "./lib/wait.mjs";

const run = promisify(execFile);

export { sleep, until };

// Screenshots for a person to look at: QUORVEX_E2E_SHOTS, or build/e2e-artifacts/<suite>.
export function shotsDir(suite) {
  const root = fileURLToPath(new URL("../../build/e2e-artifacts/", import.meta.url));
  const dir = process.env.QUORVEX_E2E_SHOTS ? join(process.env.QUORVEX_E2E_SHOTS, suite) : join(root, suite);
  mkdirSync(dir, { recursive: true });
  return dir;
}

// The git program with no configuration of the machine or the user.
export async function git(args, { cwd, home = "/nonexistent" } = {}) {
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    GIT_CONFIG_NOSYSTEM: "1",
    GIT_CONFIG_GLOBAL: "/dev/null",
    GIT_TERMINAL_PROMPT: "0",
    GIT_AUTHOR_NAME: "Setup",
    GIT_AUTHOR_EMAIL: "setup@example.invalid",
    GIT_COMMITTER_NAME: "Setup",
    GIT_COMMITTER_EMAIL: "setup@example.invalid",
  };
  const { stdout } = await run("git", args, { cwd, env, maxBuffer: 16 << 20 });
  return stdout;
}

// A bare origin `<root>/origin/notes.git` and a working copy `<root>/notes`
// holding `files` in one pushed commit, whose origin is then `originUrl`.
export async function notesRepository(root, files, originUrl) {
  const bare = join(root, "origin", "notes.git");
  const work = join(root, "notes");
  mkdirSync(bare, { recursive: true });
  await git(["init", "-q", "--bare", "-b", "main", bare]);
  await git(["config", "http.receivepack", "true"], { cwd: bare });
  await git(["init", "-q", "-b", "main", work]);
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(work, path)), { recursive: true });
    writeFileSync(join(work, path), text);
  }
  await git(["add", "-A"], { cwd: work });
  await git(["commit", "-q", "-m", "notes"], { cwd: work });
  await git(["push", "-q", bare, "main"], { cwd: work });
  await git(["remote", "add", "origin", originUrl ?? bare], { cwd: work });
  await git(["fetch", "-q", bare, "+refs/heads/main:refs/remotes/origin/main"], { cwd: work });
  await git(["branch", "-q", "--set-upstream-to=origin/main", "main"], { cwd: work });
  return { bare, work };
}

// "打开目录" from the native menu, answered in the shell's folder dialog.
export async function openFolder(app, folder) {
  await app.invoke("plugin:automation|activate_menu", { id: "open_directory" });
  await until(async () => (await app.invoke("plugin:automation|answer_dialog", { folder, button: "选择" })).ok, "the folder dialog", 15000);
  await until(() => app.script("return JSON.parse(localStorage.getItem('quorvex.repo') ?? '{}').state?.activePath ?? null").then((p) => p === folder), `${folder} open`);
}

// Opened links go to a file instead of a browser: a desktop entry in the
// test's own home takes http and https.
export function recordOpenedUrls(harness) {
  const log = join(harness.home, "opened-urls");
  const apps = join(harness.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  mkdirSync(harness.env.XDG_CONFIG_HOME, { recursive: true });
  const script = join(harness.home, "record-url.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >>"${log}"\n`);
  chmodSync(script, 0o755);
  writeFileSync(
    join(apps, "quorvex-e2e-url.desktop"),
    `[Desktop Entry]\nType=Application\nName=Record URL\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  writeFileSync(
    join(harness.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=quorvex-e2e-url.desktop\nx-scheme-handler/https=quorvex-e2e-url.desktop\n",
  );
  return log;
}

// Real X input: xdotool on the harness's display, to the focused window.
export async function xdotool(harness, ...args) {
  await run("xdotool", args, { env: harness.env });
}

// Types `text` with real key presses; each "\n" is the Return key.
export async function typeKeys(harness, text, delayMs = 30) {
  const lines = text.split("\n");
  for (const [i, line] of lines.entries()) {
    if (i > 0) await xdotool(harness, "key", "--delay", String(delayMs), "Return");
    if (line) await xdotool(harness, "type", "--delay", String(delayMs), "--", line);
  }
}

// Clicks the centre of the element a CSS selector names, with the real pointer.
export async function pointerClick(harness, app, selector, { double = false, button = 1 } = {}) {
  const box = await app.script(
    `const el = document.querySelector(arguments[0]);
     if (!el) return null;
     el.scrollIntoView({ block: "nearest" });
     const r = el.getBoundingClientRect();
     return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`,
    [selector],
  );
  if (!box) throw new Error(`no element ${selector}`);
  const view = await viewOrigin(app);
  await xdotool(harness, "mousemove", String(Math.round(view.x + box.x)), String(Math.round(view.y + box.y)));
  await xdotool(harness, "click", ...(double ? ["--repeat", "2", "--delay", "80"] : []), String(button));
}

// Where the web view's top-left corner is on the screen: the window's
// position plus the menu bar above the view (scale 1 under Xvfb).
export async function viewOrigin(app) {
  const value = async (cmd) => (await app.invoke(cmd, {})).value;
  const [at, outer, inner] = [
    await value("plugin:window|outer_position"),
    await value("plugin:window|outer_size"),
    await value("plugin:window|inner_size"),
  ];
  return { x: at.x, y: at.y + outer.height - inner.height };
}

export const localStorageRecord = (app, key) =>
  app.script("return JSON.parse(localStorage.getItem(arguments[0]) ?? 'null')", [key]);

export const bodyText = (app) => app.script("return document.body.innerText");

// The editor's tabs as the strip shows them.
export const tabStrip = (app) =>
  app.script(`return [...document.querySelectorAll('[role=tab]')].map((t) => ({
    id: t.dataset.tabId,
    active: t.getAttribute("aria-selected") === "true",
    dirty: !!t.querySelector('[title="未保存"]'),
  }))`);

// The workspace's own error line, right under the header.
export const errorLine = (app) =>
  app.script("const a = document.querySelector('#root > div > [role=alert]'); return a ? a.textContent : null");

// Clicks a field with the real pointer and waits until it has the focus.
// Text typed in the first moments after such a click is dropped by the web
// view (its input method has not caught up with the focus), so it settles first.
export async function focusWithPointer(harness, app, clickSelector, focusedSelector = clickSelector) {
  await until(() => app.script("return !!document.querySelector(arguments[0])", [clickSelector]), clickSelector);
  await pointerClick(harness, app, clickSelector);
  await until(() => app.script("return document.activeElement?.matches(arguments[0]) ?? false", [focusedSelector]), `${focusedSelector} focused`);
  await sleep(600);
}

// Puts the caret at the end of the note in the editor with the real pointer and keys.
export async function caretAtEnd(harness, app) {
  await focusWithPointer(harness, app, ".cm-scroller", ".cm-content");
  await xdotool(harness, "key", "ctrl+End");
}

// The sign-in card's "稍后配置": the workspace without a GitHub account.
export async function skipSignIn(app) {
  await until(() => app.script("return location.hash === '#/login/github' && document.body.innerText.includes('稍后配置')"), "the sign-in page");
  // The window is shown once the card has arranged it; a click before that goes nowhere.
  await until(async () => (await app.invoke("plugin:window|is_visible", {})).value === true, "the window shown");
  await until(async () => {
    if (await app.script("return location.hash === '#/workspace'")) return true;
    await app.click("//button[normalize-space()='稍后配置 / 直接使用本地仓库']").catch(() => {});
    await sleep(500);
    return false;
  }, "the workspace route");
  await until(() => app.script("return !!document.querySelector('[data-resize-container]')"), "the workspace");
}

// Opens `folder` with `note` as its remembered note, so the workspace reads it back into a tab.
export async function openFolderOnNote(app, folder, note) {
  await app.script(
    `const s = JSON.parse(localStorage.getItem("quorvex.workspaceSession") ?? '{"lastActiveByRepo":{}}');
     s.lastActiveByRepo[arguments[0]] = arguments[1];
     localStorage.setItem("quorvex.workspaceSession", JSON.stringify(s));`,
    [folder, note],
  );
  await openFolder(app, folder);
  await until(async () => (await tabStrip(app)).some((t) => t.id === note && t.active), `${note} open`);
}

// The editor's text, line by line as CodeMirror draws it.
export const editorText = (app) =>
  app.script("return [...document.querySelectorAll('.cm-content .cm-line')].map((l) => l.textContent).join('\\n')");

// Types with real keys and waits until the editor holds the text, so a
// command sent afterwards through WebDriver (which does not queue behind X
// input) comes after the last key, as a user's next click would.
export async function typeIntoEditor(harness, app, text, delayMs = 30) {
  await typeKeys(harness, text, delayMs);
  let shown = "";
  try {
    await until(async () => (shown = await editorText(app)).endsWith(text), "the typed text", 5000 + text.length * 100);
  } catch {
    throw new Error(`the editor shows ${JSON.stringify(shown)}, not ending in ${JSON.stringify(text)}`);
  }
}
