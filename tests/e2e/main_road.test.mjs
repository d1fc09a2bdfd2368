// The main road in the real application, on a fresh home: sign in through the
// device flow against a loopback GitHub; open a working copy through the
// menu's "打开目录" whose origin is served by git http-backend behind Basic
// authentication; open a note from the tree and type into it with real keys;
// the note is written 800 ms after the last key; the preview draws a table,
// math and code; Ctrl+S writes again; rename the note in the tree and keep
// typing; sync, checked on the origin with the git program; ask the chat
// about "@" the note against a loopback AI provider; quit and start again on
// the same note. A screenshot at every step goes to build/e2e-artifacts/main_road/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { Harness } from "./harness.mjs";
import { startGithub } from "./fakes/github.mjs";
import { TOKEN_USER } from "./fakes/gitHttp.mjs";
import { startAiProvider } from "./fakes/aiProvider.mjs";
import {
  bodyText,
  caretAtEnd,
  editorText,
  focusWithPointer,
  git,
  localStorageRecord,
  notesRepository,
  openFolder,
  pointerClick,
  recordOpenedUrls,
  shotsDir,
  skipSignIn,
  sleep,
  tabStrip,
  typeIntoEditor,
  typeKeys,
  until,
  viewOrigin,
  xdotool,
} from "./workspace_helpers.mjs";

const harness = new Harness(process.env.QUORVEX_BIN);
const shots = shotsDir("main_road");
let github;
let ai;
let repo;
let app;
let openedUrls;

const NOTES = {
  "README.md": "# Notes\n",
  "Daily/2026-05-01.md": "# 五月一日\n\n散步。\n",
};

before(async () => {
  await harness.start({ windowManager: true });
  openedUrls = recordOpenedUrls(harness);
  github = await startGithub({ projectRoot: join(harness.home, "remote") });
  ai = await startAiProvider();
  const root = join(harness.home, "remote");
  repo = await notesRepository(join(harness.home, "work"), NOTES, `${github.base}/notes.git`);
  // The bare origin lives where the stand-in serves repositories from.
  await git(["clone", "-q", "--bare", repo.bare, join(root, "notes.git")]);
  await git(["config", "http.receivepack", "true"], { cwd: join(root, "notes.git") });
  repo.origin = join(root, "notes.git");
});

after(async () => {
  await app?.close();
  await github?.close();
  await ai?.close();
  await harness.stop();
});

async function launch(name) {
  const started = Date.now();
  const launched = await harness.launch(name);
  const hosts = await launched.invoke("plugin:automation|set_github_hosts", github.hosts);
  assert.equal(hosts.ok, true, JSON.stringify(hosts));
  return { app: launched, started };
}

const shot = (name) => app.screenshot(join(shots, `${name}.png`));

test("sign in through the device flow", async () => {
  ({ app } = await launch("first"));
  await until(() => app.script("return location.hash === '#/login/github'"), "the sign-in page");
  await shot("01-sign-in");
  await app.click("//button[normalize-space()='使用 GitHub 登录']");
  await until(async () => (await bodyText(app)).includes(github.userCode), "the user code on the card");
  await shot("02-device-code");
  // With the code shown the card holds more than its height: the wheel brings its last line into sight.
  const footerBottom = () =>
    app.script(`return document.querySelector("main footer").getBoundingClientRect().bottom - innerHeight`);
  const view = await viewOrigin(app);
  await xdotool(harness, "mousemove", String(view.x + 280), String(view.y + 400));
  for (let i = 0; i < 6; i++) await xdotool(harness, "click", "5");
  await until(async () => (await footerBottom()) <= 0, "the card's footer scrolled into the window");
  await shot("02-device-code-end");
  // The card opened the verification page in the browser.
  await until(() => existsSync(openedUrls) && readFileSync(openedUrls, "utf8").includes(`${github.base}/login/device`), "the verification page opened");
  github.approve();
  await until(() => app.script("return location.hash === '#/workspace'"), "the workspace after sign-in", 15000);
  const start = github.requests.find((r) => r.path === "/login/device/code");
  assert.equal(start.form.scope, "repo read:user");
  // The token went to the credential store, never to page storage.
  assert.deepEqual(await app.invoke("plugin:secrets|get", { name: "github-token" }), { ok: true, value: github.token });
  assert.ok(!(await app.script("return JSON.stringify(localStorage)")).includes(github.token));
  await until(async () => (await localStorageRecord(app, "quorvex.user"))?.state?.user?.login === github.user.login, "the signed-in user cached");
  await until(async () => (await bodyText(app)).includes(github.user.name), "the user's name in the header");
  await shot("03-signed-in");
});

test("open the working copy through the menu's 打开目录", async () => {
  await openFolder(app, repo.work);
  await until(async () => (await bodyText(app)).includes(repo.work), "the folder's path as the title");
  await until(async () => (await bodyText(app)).includes("main"), "the branch in the status bar");
  await shot("04-folder-open");
});

const NOTE = "Daily/2026-05-01.md";
const RENAMED = "Daily/walk.md";
const TYPED = [
  "",
  "| name | value |",
  "|------|-------|",
  "| pi | 3.14 |",
  "",
  "Euler: $e^{i\\pi} + 1 = 0$",
  "",
  "```js",
  "const answer = 42;",
  "```",
].join("\n");
const note = (path) => join(repo.work, path);
const onDisk = (path) => readFileSync(note(path), "utf8");
const row = (path) => `[data-tree-list] [data-path="${path}"]`;

test("a note opens from the tree into the active tab", async () => {
  await until(() => app.script("return !!document.querySelector(arguments[0])", [row(NOTE)]), "the note's row");
  await pointerClick(harness, app, row(NOTE));
  await until(async () => (await tabStrip(app)).some((t) => t.id === NOTE && t.active && !t.dirty), "the note's tab");
  assert.equal(await editorText(app), NOTES[NOTE]);
  await shot("05-note-open");
});

test("typing with real keys: the note is written 800 ms after the last key", async () => {
  await caretAtEnd(harness, app);
  // When the page received each key: the autosave counts from the last one.
  await app.script(`window.__lastInput = 0; addEventListener("input", () => (window.__lastInput = Date.now()), true);`);
  await typeIntoEditor(harness, app, TYPED, 20);
  const expected = NOTES[NOTE] + TYPED;
  assert.equal(await editorText(app), expected);
  await until(() => onDisk(NOTE) === expected, "the note written", 10000);
  const lastInput = await app.script("return window.__lastInput");
  const written = statSync(note(NOTE)).mtimeMs;
  console.log(`last key received to note on disk: ${(written - lastInput).toFixed(0)} ms`);
  assert.ok(written - lastInput >= 795, `written ${written - lastInput} ms after the last key`);
  await until(async () => !(await tabStrip(app)).find((t) => t.id === NOTE).dirty, "the tab clean");
  await shot("06-typed-and-saved");
});

test("the preview draws the table, the math and the highlighted code", async () => {
  const drawn = await until(
    () =>
      app.script(`const p = document.querySelector(".prose-qx");
        const cells = [...(p?.querySelectorAll("table td") ?? [])].map((c) => c.textContent);
        const math = p?.querySelector(".katex");
        const code = p?.querySelector("pre code.hljs");
        return cells.length && math && code && { cells, math: !!math.querySelector(".katex-html"),
          tokens: [...code.querySelectorAll("[class^=hljs-]")].map((t) => t.textContent) };`),
    "the rendered note",
  );
  assert.deepEqual(drawn.cells, ["pi", "3.14"]);
  assert.equal(drawn.math, true);
  assert.ok(drawn.tokens.includes("const") && drawn.tokens.includes("42"), JSON.stringify(drawn.tokens));
  await shot("07-preview");
});

test("the preview folds away and comes back through 展开预览", async () => {
  const widths = () =>
    app.script(`const row = document.querySelector(".cm-editor").closest("[data-resize-container] > div");
      return [...row.children].filter((p) => p.matches("[data-resize-panel]")).map((p) => Math.round(p.getBoundingClientRect().width));`);
  const [editorBefore, previewBefore] = await widths();
  await pointerClick(harness, app, 'button[aria-label="收起预览"]');
  await until(async () => (await widths()).length === 1, "the preview folded");
  const [folded] = await widths();
  assert.ok(Math.abs(folded - (editorBefore + previewBefore + 1)) <= 1, `the editor takes the whole row: ${folded}`);
  await shot("07b-preview-folded");
  await pointerClick(harness, app, 'button[aria-label="展开预览"]');
  await until(async () => JSON.stringify(await widths()) === JSON.stringify([editorBefore, previewBefore]), "the preview back at its width");
});

test("Ctrl+S writes the note again", async () => {
  const before = statSync(note(NOTE), { bigint: true }).mtimeNs;
  await sleep(20);
  await xdotool(harness, "key", "ctrl+s");
  await until(() => statSync(note(NOTE), { bigint: true }).mtimeNs !== before, "the note written again");
  assert.equal(onDisk(NOTE), NOTES[NOTE] + TYPED);
});

test("renamed in the tree, the note keeps its tab and the typing goes to the new name", async () => {
  await pointerClick(harness, app, row(NOTE), { button: 3 });
  await until(() => app.script(`return !!document.querySelector('[role="menu"][aria-label="文件树操作"]')`), "the row's menu");
  await app.click("//*[normalize-space(text())='重命名']/ancestor-or-self::button[1]");
  await until(() => app.script("const f = document.querySelector('[data-tree-list] input'); return f === document.activeElement"), "the rename field");
  await xdotool(harness, "key", "ctrl+a", "BackSpace");
  await typeKeys(harness, "walk");
  await xdotool(harness, "key", "Return");
  await until(() => existsSync(note(RENAMED)) && !existsSync(note(NOTE)), "the note renamed on disk");
  await until(async () => (await tabStrip(app)).some((t) => t.id === RENAMED && t.active), "the tab following the new path");
  await caretAtEnd(harness, app);
  await typeIntoEditor(harness, app, "\nafter the rename", 20);
  await until(() => onDisk(RENAMED) === NOTES[NOTE] + TYPED + "\nafter the rename", "the typing written under the new name", 10000);
  assert.equal(existsSync(note(NOTE)), false, "nothing written under the old name");
  await shot("08-renamed");
});

test("sync commits and pushes to the origin with the signed-in user's token", async () => {
  // The control's look at every painted frame, from the press under the pointer until the toast.
  await app.script(`window.__syncLooks = new Set();
    const look = () => {
      const b = document.querySelector('header + div > div > div > button');
      const s = getComputedStyle(b);
      window.__syncLooks.add(JSON.stringify([b.innerText.trim(), b.getAttribute("aria-label"), s.backgroundColor, s.color]));
      if (!document.body.innerText.includes("已同步到 GitHub")) requestAnimationFrame(look);
    };
    look();`);
  await pointerClick(harness, app, 'button[aria-label="同步到 GitHub"]');
  await until(async () => (await bodyText(app)).includes("已同步到 GitHub"), "the sync toast", 20000);
  const looks = (await app.script("return [...window.__syncLooks]")).map((l) => JSON.parse(l));
  const busy = looks.filter(([label]) => label === "同步中…");
  assert.ok(busy.length > 0, JSON.stringify(looks));
  // Busy in the hover background and muted text, though the pointer stays over it.
  assert.deepEqual(busy, [["同步中…", "正在同步", "rgb(226, 232, 241)", "rgb(139, 146, 162)"]]);
  await shot("09-synced");
  const pushes = github.gitRequests.filter((r) => r.path.endsWith("git-receive-pack") && r.method === "POST");
  assert.ok(pushes.length >= 1, "a push reached the origin");
  assert.ok(github.gitRequests.every((r) => r.user === null || r.user === TOKEN_USER));
  // The origin, read with the git program: the renamed note with everything typed.
  assert.equal(await git(["show", `main:${RENAMED}`], { cwd: repo.origin }), onDisk(RENAMED));
  const files = await git(["ls-tree", "-r", "--name-only", "main"], { cwd: repo.origin });
  assert.ok(!files.split("\n").includes(NOTE), files);
  const { authorName, authorEmail } = (await localStorageRecord(app, "quorvex.repo")).state;
  const [author, committer, subject] = (await git(["log", "-1", "--format=%an <%ae>%n%cn <%ce>%n%s", "main"], { cwd: repo.origin }))
    .trim()
    .split("\n");
  assert.equal(author, `${authorName} <${authorEmail}>`);
  assert.equal(committer, author);
  assert.match(subject, /^同步 \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
});

test("the chat answers a question about @ the note, with the note's text in the request", async () => {
  const panel = "[data-ai-chat-panel]";
  await pointerClick(harness, app, `${panel} button[aria-label="设置"]`);
  await until(() => app.script("return !!document.querySelector('[role=dialog]') && !document.querySelector('[role=dialog] button.opacity-60')"), "the settings dialog");
  for (const [id, value] of [["ai-endpoint", ai.openAiEndpoint], ["ai-model", "e2e-model"], ["ai-key", "sk-e2e-main-road"]]) {
    await focusWithPointer(harness, app, `#${id}`);
    await xdotool(harness, "key", "ctrl+a", "BackSpace");
    await typeKeys(harness, value, 10);
    // Each field holds its text before the pointer moves on (keys go one at a time; a click can overtake them).
    await until(() => app.script("return document.getElementById(arguments[0]).value === arguments[1]", [id, value]), `${id} typed`);
  }
  const fields = () => app.script("return ['ai-endpoint', 'ai-model', 'ai-key'].map((id) => document.getElementById(id).value)");
  let typed;
  await until(async () => JSON.stringify((typed = await fields())) === JSON.stringify([ai.openAiEndpoint, "e2e-model", "sk-e2e-main-road"]), "the typed settings").catch(() => {
    throw new Error(`the settings fields hold ${JSON.stringify(typed)}`);
  });
  await app.click("//div[@role='dialog']//button[normalize-space()='保存']");
  await until(() => app.script("return document.querySelector('[role=dialog] [role=status]')?.textContent === '设置已保存'"), "the settings saved");
  await pointerClick(harness, app, '[role=dialog] button[aria-label="关闭"]');

  ai.respond({ pieces: ["It is ", "a walk ", "and a table."], delayMs: 150 });
  await focusWithPointer(harness, app, `${panel} textarea`);
  await typeKeys(harness, "what is in @wal", 20);
  await until(() => app.script(`return [...document.querySelectorAll("${panel} [data-mention-picker] [role=option]")].map((o) => o.textContent).join("|")`).then((t) => t.includes(RENAMED)), "the note in the picker");
  await xdotool(harness, "key", "Return");
  await xdotool(harness, "key", "ctrl+Return");
  await until(() => app.script(`return [...document.querySelectorAll("${panel} [data-message-role=assistant]")].at(-1)?.textContent.includes("and a table.")`), "the answer", 15000);
  const request = ai.requests.at(-1);
  const system = request.body.messages.find((m) => m.role === "system")?.content ?? "";
  assert.ok(system.includes(`文件 \`${RENAMED}\``) && system.includes("after the rename"), system);
  assert.equal(request.body.messages.at(-1).content, `what is in @${RENAMED}`);
  await shot("10-chat");
});

test("quit from the menu ends the application", async () => {
  await app.invoke("plugin:automation|activate_menu", { id: "quit" });
  assert.equal(await app.exitStatus(), 0);
  await app.close();
  app = null;
});

test("started again, the workspace opens on the same note, clean and active, signed in", async () => {
  let started;
  ({ app, started } = await launch("second"));
  await until(() => app.script("return location.hash === '#/workspace'"), "straight to the workspace");
  await until(async () => (await tabStrip(app)).length === 1, "the restored tab");
  console.log(`launch to the restored note (through WebDriver): ${Date.now() - started} ms`);
  assert.deepEqual(await tabStrip(app), [{ id: RENAMED, active: true, dirty: false }]);
  assert.equal(await editorText(app), onDisk(RENAMED));
  assert.ok((await bodyText(app)).includes(repo.work), "the same folder");
  await until(async () => (await bodyText(app)).includes(github.user.name), "still signed in");
  await shot("11-restarted");
});

test("started again after the token left the credential store, no one is shown as signed in", async () => {
  assert.deepEqual(await app.invoke("plugin:secrets|delete", { name: "github-token" }), { ok: true, value: null });
  await app.invoke("plugin:automation|activate_menu", { id: "quit" });
  assert.equal(await app.exitStatus(), 0);
  await app.close();
  ({ app } = await launch("third"));
  await skipSignIn(app);
  const summary = () => app.script("return document.querySelector('summary')?.innerText.trim() ?? null");
  await until(async () => (await summary()) === "GitHub", "the header's placeholder in place of the user");
  assert.equal((await localStorageRecord(app, "quorvex.user"))?.state?.user, null);
  await shot("12-token-gone");
});
