// The real application under Xvfb, driven through WebKitWebDriver. Run inside
// dbus-run-session (see run.sh); QUORVEX_BIN names the automation build.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, readFileSync, readlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Harness } from "./harness.mjs";
import { until } from "./lib/wait.mjs";

const binary = process.env.QUORVEX_BIN;
const harness = new Harness(binary);
let app;

before(async () => {
  await harness.start();
  app = await harness.launch("main");
});

after(async () => {
  await app?.close();
  await harness.stop();
});

test("the window starts with the configured geometry and no frame", async () => {
  assert.deepEqual((await app.invoke("plugin:automation|initial_size", {})).value, { width: 1280, height: 780 });
  assert.deepEqual(await app.invoke("plugin:window|title", {}), { ok: true, value: "Quorvex" });
  assert.deepEqual(await app.invoke("plugin:window|is_decorated", {}), { ok: true, value: false });
  // The sign-in page sizes the window itself once loaded; let it finish first.
  const end = Date.now() + 3000;
  while (Date.now() < end) {
    const { width, height } = (await app.invoke("plugin:window|inner_size", {})).value;
    if (width === 560 && height === 540) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  // GTK keeps the window at its minimum even when asked for less.
  await app.invoke("plugin:window|set_min_size", { width: 700, height: 650 });
  await app.invoke("plugin:window|set_size", { width: 300, height: 200 });
  await new Promise((r) => setTimeout(r, 300));
  const size = (await app.invoke("plugin:window|inner_size", {})).value;
  assert.ok(size.width >= 700 && size.height >= 650, JSON.stringify(size));
});

test("a command invoked from the page answers", async () => {
  const repo = mkdtempSync(join(tmpdir(), "quorvex-notes-"));
  writeFileSync(join(repo, "a.md"), "# A\n");
  mkdirSync(join(repo, "sub"));
  const reply = await app.invoke("list_notes", { repoPath: repo, sub: null });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  const names = reply.value.map((e) => `${e.name}:${e.is_dir}`).sort();
  assert.deepEqual(names, ["a.md:false", "sub:true"]);
});

test("refusals carry the bridge's texts", async () => {
  const cases = [
    ["open_directory", {}, "Command open_directory not found"],
    ["list_notes", {}, "invalid args `repoPath` for command `list_notes`: command list_notes missing required key repoPath"],
    ["read_note", { repoPath: "/tmp", relPath: null }, "invalid args `relPath` for command `read_note`: invalid type: unit value, expected a string"],
    ["plugin:window|set_title", { title: "x" }, "Command plugin:window|set_title not allowed by ACL"],
    ["plugin:dialog|confirm", { message: "x" }, "Command plugin:dialog|confirm not allowed by ACL"],
    ["plugin:opener|open_url", { url: "file:///etc/passwd" }, "Not allowed to open url file:///etc/passwd"],
    ["plugin:opener|open_url", { url: "javascript:alert(1)" }, "Not allowed to open url javascript:alert(1)"],
    ["plugin:fs|read_text_file", { path: "/etc/passwd" }, "forbidden path: /etc/passwd"],
  ];
  for (const [cmd, args, text] of cases) {
    assert.deepEqual(await app.invoke(cmd, args), { ok: false, value: text }, cmd);
  }
});

test("an invocation without the right key is never answered", async () => {
  const outcome = await app.asyncScript(`const done = arguments[0];
    const post = window.webkit.messageHandlers.quorvex;
    post.postMessage(JSON.stringify({ key: "not-the-key", cmd: "plugin:window|title", args: {} }))
      .then((reply) => done({ settled: true, reply: reply === undefined ? "undefined" : reply }),
            (e) => done({ settled: true, error: String(e) }));`);
  // The handler gives no reply text: the bridge leaves such a promise pending.
  assert.deepEqual(outcome, { settled: true, reply: "undefined" });
  await new Promise((r) => setTimeout(r, 200));
  assert.match(app.stderr(), /dropped an invocation: invocation without the right key/);
});

test("answers keep arriving whole after WebKit renews its script-message context", async () => {
  // WebKit reads script-message replies with a JavaScript context that it lets
  // go after ten idle seconds and makes anew at the next message; large
  // answers soon after that, on a reloaded page, are where a reply made in the
  // wrong context corrupted the engine's string tables and ended the process.
  const repo = mkdtempSync(join(tmpdir(), "quorvex-long-"));
  const text = Array.from({ length: 40000 }, (_, i) => `line ${i} of a long note, 日本語\n`).join("");
  for (let i = 0; i < 4; i++) writeFileSync(join(repo, `n${i}.md`), text + i);
  assert.equal((await app.invoke("plugin:app|name", {})).ok, true);
  await new Promise((r) => setTimeout(r, 11000));
  await app.refresh();
  for (let round = 0; round < 2; round++) {
    const got = await app.asyncScript(`const [repo, done] = arguments;
      const reads = Array.from({ length: 40 }, (_, i) =>
        window.__QUORVEX__.invoke("read_note", { repoPath: repo, relPath: "n" + (i % 4) + ".md" })
          .then((t) => [t.length, t.slice(-40)], (e) => "failed: " + e));
      Promise.all(reads).then(done);`, [repo]);
    const want = Array.from({ length: 40 }, (_, i) => [text.length + 1, (text + (i % 4)).slice(-40)]);
    assert.deepEqual(got, want, `round ${round}`);
    if (round === 0) await new Promise((r) => setTimeout(r, 11000));
  }
  assert.deepEqual(await app.invoke("plugin:app|name", {}), { ok: true, value: "Quorvex" });
});

test("injected strings cannot break out of the page's callback", async () => {
  // An event payload full of quotes, script tags and separators arrives intact.
  const nasty = `"); window.__pwned = 1; ("</script>\u2028\u2029\\'\`\${x}`;
  const got = await app.asyncScript(`const [nasty, done] = arguments;
    const b = window.__QUORVEX__;
    const cb = b.transformCallback((e) => done({ payload: e.payload, pwned: window.__pwned === 1 }));
    b.invoke("plugin:event|listen", { event: "test:echo", handler: cb })
      .then(() => b.invoke("plugin:event|emit", { event: "test:echo", payload: nasty }));`, [nasty]);
  assert.deepEqual(got, { payload: nasty, pwned: false });
});

test("the menu event reaches a listener", async () => {
  const got = await app.asyncScript(`const done = arguments[0];
    const b = window.__QUORVEX__;
    const seen = [];
    const cb = b.transformCallback((e) => { seen.push(e); if (seen.length === 2) done(seen.map((x) => [x.event, x.payload])); });
    b.invoke("plugin:event|listen", { event: "menu:open_directory", handler: cb })
      .then(() => b.invoke("plugin:automation|activate_menu", { id: "open_directory" }))
      .then(() => b.invoke("plugin:automation|activate_menu", { id: "open_directory" }));`);
  assert.deepEqual(got, [["menu:open_directory", null], ["menu:open_directory", null]]);
  // The sign-in card answers the item too, with the folder dialog: one for each choice.
  for (let i = 0; i < 2; i++) {
    await until(async () => (await app.invoke("plugin:automation|dialog_folder", {})).value !== null, "the page's folder dialog");
    assert.equal((await app.invoke("plugin:automation|answer_dialog", { button: "取消" })).ok, true);
  }
  await until(async () => (await app.invoke("plugin:automation|dialog_folder", {})).value === null, "no dialog left");
});

test("channel messages arrive in order, before the answer", async () => {
  const got = await app.asyncScript(`const done = arguments[0];
    const b = window.__QUORVEX__;
    const seen = [];
    const id = b.transformCallback((m) => seen.push(Number(m.text)));
    b.invoke("plugin:automation|channel_burst", { onEvent: "__CHANNEL__:" + id, count: 2000 })
      .then(() => done({ count: seen.length, ordered: seen.every((v, i) => v === i) }), (e) => done({ error: e }));`);
  assert.deepEqual(got, { count: 2000, ordered: true });
});

test("a stored secret reads back and is nowhere in local storage or on standard error", async () => {
  const secret = "ghp_e2eSecretValue0123456789";
  assert.deepEqual(await app.invoke("plugin:secrets|set", { name: "github-token", value: secret }), { ok: true, value: null });
  assert.deepEqual(await app.invoke("plugin:secrets|get", { name: "github-token" }), { ok: true, value: secret });
  const storage = await app.script(`return JSON.stringify(Object.entries(localStorage))`);
  assert.ok(!storage.includes(secret));
  assert.ok(!app.stderr().includes(secret));
  // An empty value removes the entry, as does delete.
  await app.invoke("plugin:secrets|set", { name: "github-token", value: "" });
  assert.deepEqual(await app.invoke("plugin:secrets|get", { name: "github-token" }), { ok: true, value: null });
  await app.invoke("plugin:secrets|set", { name: "ai-api-key", value: "sk-1" });
  await app.invoke("plugin:secrets|delete", { name: "ai-api-key" });
  assert.deepEqual(await app.invoke("plugin:secrets|get", { name: "ai-api-key" }), { ok: true, value: null });
  assert.equal((await app.invoke("plugin:secrets|get", { name: "other" })).ok, false);
});

test("the Edit items act on the focused text field", async () => {
  const got = await app.asyncScript(`const done = arguments[0]; const b = window.__QUORVEX__;
    const menu = (id) => b.invoke("plugin:automation|activate_menu", { id }).then(() => new Promise((r) => setTimeout(r, 150)));
    const field = (value) => { const t = document.createElement("textarea"); t.value = value;
      t.style.cssText = "position:fixed;top:0;left:0;z-index:99999"; document.body.append(t); t.focus(); return t; };
    const source = field("copied by the menu");
    (async () => {
      await menu("select_all"); await menu("copy");
      const target = field("");
      await menu("paste");
      const pasted = target.value;
      await menu("undo");
      done({ pasted, undone: target.value });
      source.remove(); target.remove();
    })();`);
  assert.deepEqual(got, { pasted: "copied by the menu", undone: "" });
});

// Opens a dialog from the page and answers it as the user would.
function withDialog(cmd, args, answer) {
  return app.asyncScript(`const [cmd, args, answer, done] = arguments; const b = window.__QUORVEX__;
    b.invoke(cmd, args).then((v) => done({ ok: true, value: v }), (v) => done({ ok: false, value: v }));
    setTimeout(() => b.invoke("plugin:automation|answer_dialog", answer).catch((e) => done({ ok: false, value: e })), 200);`,
    [cmd, args, answer]);
}

test("the message box answers with the button pressed", async () => {
  const cases = [
    [{ buttons: "Ok" }, { button: "确定" }, "Ok"],
    [{ buttons: "OkCancel" }, { button: "取消" }, "Cancel"],
    [{ buttons: "OkCancel", okLabel: "删除" }, { button: "删除" }, "删除"],
    [{ buttons: "YesNo" }, { button: "是" }, "Yes"],
    [{ buttons: "YesNo", noLabel: "保留" }, {}, "保留"],
    [{ buttons: "YesNoCancel" }, {}, "Cancel"],
    [{ buttons: "YesNoCancel", kind: "warning" }, { button: "否" }, "No"],
  ];
  for (const [options, answer, want] of cases) {
    const got = await withDialog("plugin:dialog|message", { message: "确定删除？", title: "删除", ...options }, answer);
    assert.deepEqual(got, { ok: true, value: want }, JSON.stringify(options));
  }
});

test("a message naming a long file stays within the screen, its buttons in reach", async () => {
  // One word of 250 letters, as a note's name can be: the box must break it, not grow past the screen.
  const question = `确定删除文件「${"W".repeat(250)}.md」？`;
  const asked = app.invoke("plugin:dialog|message", { message: question, title: "长名称", buttons: "OkCancel" }, 15000);
  let box = null;
  for (let i = 0; i < 100 && !box; i++) {
    try {
      box = harness.windowGeometry("长名称");
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  assert.ok(box, "the message box appeared");
  const screenWidth = await app.script("return screen.width");
  assert.ok(box.x >= 0 && box.x + box.width <= screenWidth, `the box spans ${box.x}..${box.x + box.width} of ${screenWidth}`);
  assert.equal((await app.invoke("plugin:automation|answer_dialog", { button: "取消" })).value, question);
  assert.deepEqual(await asked, { ok: true, value: "Cancel" });
});

test("the folder dialog gives one folder, or null when cancelled", async () => {
  const folder = mkdtempSync(join(tmpdir(), "quorvex-pick-"));
  const open = { directory: true, multiple: false, title: "打开笔记目录" };
  assert.deepEqual(await withDialog("plugin:dialog|open", open, { folder, button: "选择" }), { ok: true, value: folder });
  assert.deepEqual(await withDialog("plugin:dialog|open", open, { button: "取消" }), { ok: true, value: null });
  assert.equal((await app.invoke("plugin:dialog|open", { ...open, multiple: true })).ok, false);
});

// One WebDriver session at a time: these two end the main one first.
test("quit from the menu ends the process with status 0", async () => {
  await app.close();
  app = null;
  const other = await harness.launch("quit");
  await other.invoke("plugin:automation|activate_menu", { id: "quit" }).catch(() => {});
  assert.equal(await other.exitStatus(), 0);
  await other.close();
});

test("started with its standard streams closed, it runs with them on the null device", async () => {
  const other = await harness.launch("closed", { closeStreams: true });
  assert.deepEqual(await other.invoke("plugin:app|name", {}), { ok: true, value: "Quorvex" });
  const pid = other.pid();
  for (const fd of [0, 1, 2]) assert.equal(readlinkSync(`/proc/${pid}/fd/${fd}`), "/dev/null", `fd ${fd}`);
  // Broken pipes are ignored (signal 13 in the ignored set), so a closed reader cannot kill it.
  const ignored = BigInt("0x" + readFileSync(`/proc/${pid}/status`, "utf8").match(/^SigIgn:\s+(\w+)/m)[1]);
  assert.equal((ignored >> 12n) & 1n, 1n);
  await other.close();
});

test("closing the last window ends the process with status 0", async () => {
  const other = await harness.launch("close");
  await other.invoke("plugin:window|close", {}).catch(() => {});
  assert.equal(await other.exitStatus(), 0);
  await other.close();
});
