// The AI chat panel inside the real application, against the loopback
// provider (both event-stream dialects; the endpoint is a setting, so no real
// provider is reached): the key set in the settings dialog and kept only in
// the credential store, a question quoting "@" notes and a "#" section typed
// with real keys through the picker, the request carrying their text, the
// answer appearing piece by piece, a second answer stopped mid-stream, an
// answer inserted into the note, and the failures the panel must survive.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { Harness } from "./harness.mjs";
import { startAiProvider } from "./fakes/aiProvider.mjs";
import { shotsDir } from "./workspace_helpers.mjs";
import { editorText, notesFolder, openWorkspace, pointerClick, sleep, until, xdo } from "./lib/notes.mjs";

const harness = new Harness(process.env.QUORVEX_BIN);
const shots = shotsDir("chat");
const KEY = "sk-e2e-Secret-7f3a9c";
const PLAN = "# Plan\n\nintro line\n\n# Design\n\nuse small modules\n\n## Details\n\nmore\n\n# Later\n\nnot quoted\n";
const REF = "reference text\n";
const BIG = `${"大段笔记文字。".repeat(300_000)}\nEND-OF-BIG-NOTE\n`; // about 6 MB of UTF-8
let app;
let ai;
let repo;

before(async () => {
  await harness.start({ windowManager: true });
  ai = await startAiProvider();
  repo = notesFolder(harness, "notes", { "plan.md": PLAN, "refs/ref a.md": REF, "big.md": BIG, "other.md": "x\n" });
  app = await harness.launch("chat");
  await until(() => app.script("return document.readyState === 'complete'"), "the page");
  await openWorkspace(app, repo, "plan.md");
  await until(() => app.script("return !!document.querySelector('[data-ai-chat-panel] textarea')"), "the chat panel");
});

after(async () => {
  await app?.close();
  await ai?.close();
  await harness.stop();
});

const sel = {
  composer: "[data-ai-chat-panel] textarea",
  button: (label) => `[data-ai-chat-panel] button[aria-label="${label}"]`,
  dialogButton: (label) => `[role=dialog] button[aria-label="${label}"]`,
};
const panel = (js, args = []) => app.script(`const panel = document.querySelector("[data-ai-chat-panel]"); ${js}`, args);
const lastAnswer = () => panel(`return [...panel.querySelectorAll("[data-message-role=assistant] div.rounded-2xl")].at(-1).textContent`);
const errorLine = () => panel(`return panel.querySelector("[role=alert]")?.textContent ?? null`);
const streaming = () => panel(`return !!panel.querySelector('button[aria-label="停止生成"]')`);
const pickerRows = () => panel(`return [...panel.querySelectorAll("[data-mention-picker] [role=option]")].map((o) => o.textContent)`);
const composerValue = () => panel(`return panel.querySelector("textarea").value`);
const type = (text) => xdo(harness, "type", "--delay", "25", "--", text);
const key = (...keys) => xdo(harness, "key", "--clearmodifiers", ...keys);
const shot = (name) => app.screenshot(join(shots, name));

async function fill(id, value) {
  await app.script(
    `const el = document.getElementById(arguments[0]);
     Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value").set.call(el, arguments[1]);
     el.dispatchEvent(new Event("input", { bubbles: true }));`,
    [id, value],
  );
}

async function saveSettings({ endpoint, model, apiKey }) {
  // The first click after the workspace appears was once lost (CI, under
  // load; not reproduced): the click is made again until the dialog opens.
  for (let attempt = 1; ; attempt++) {
    await pointerClick(app, harness, sel.button("设置"));
    try {
      await until(() => app.script("return !!document.querySelector('[role=dialog]')"), "the settings dialog", 4000);
      break;
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
  await until(() => app.script("return !document.querySelector('[role=dialog] button.opacity-60')"), "the dialog filled");
  if (endpoint !== undefined) await fill("ai-endpoint", endpoint);
  if (model !== undefined) await fill("ai-model", model);
  if (apiKey !== undefined) {
    await pointerClick(app, harness, "#ai-key");
    type(apiKey);
    await until(() => app.script("return document.getElementById('ai-key').value === arguments[0]", [apiKey]), "the typed key");
  }
  await app.click("//div[@role='dialog']//button[normalize-space()='保存']");
  await until(() => app.script("return document.querySelector('[role=dialog] [role=status]')?.textContent === '设置已保存'"), "saved");
}

async function closeSettings() {
  await pointerClick(app, harness, sel.dialogButton("关闭"));
  await until(() => app.script("return !document.querySelector('[role=dialog]')"), "the dialog closed");
}

async function send(text) {
  await pointerClick(app, harness, sel.composer);
  if (text) type(text);
  key("ctrl+Return");
}

const keyNowhere = async () => {
  const page = await app.script("return document.documentElement.outerHTML + JSON.stringify({ ...localStorage })");
  assert.ok(!page.includes(KEY), "the key is in the page or its storage");
  assert.ok(!app.stderr().includes(KEY), "the key is on standard error");
};

test("the key set in the dialog goes only to the credential store", async () => {
  await saveSettings({ endpoint: ai.openAiEndpoint, model: "e2e-model", apiKey: KEY });
  assert.equal(await app.script("return document.getElementById('ai-key').value"), "");
  assert.match(await app.script("return document.querySelector('[role=dialog]').innerText"), /API Key（已存储，留空表示不修改）/);
  await shot("settings-saved.png");
  await closeSettings();
  const stored = await app.invoke("plugin:secrets|get", { name: "ai-api-key" });
  assert.deepEqual(stored, { ok: true, value: KEY });
  const settings = await app.script("return JSON.parse(localStorage.getItem('quorvex.ai'))");
  assert.deepEqual(settings, { endpointUrl: ai.openAiEndpoint, modelId: "e2e-model", systemPrompt: "" });
  assert.equal(await panel(`return panel.querySelector('button[aria-label="配置端点 / 模型"]').textContent`), "e2e-model");
  await keyNowhere();
});

test("a question quoting @ notes and a # section, typed through the picker, streams its answer piece by piece", async () => {
  ai.respond({ pieces: ["Alpha ", "beta ", "gamma"], delayMs: 400 });
  await pointerClick(app, harness, sel.composer);
  type("summarize @pla");
  await until(async () => (await pickerRows()).length === 1, "the note picker");
  assert.deepEqual(await pickerRows(), ["planplan.md"]);
  await shot("picker-notes.png");
  key("Return");
  type(" with #De");
  await until(async () => JSON.stringify(await pickerRows()) === JSON.stringify(["Design#", "Details##"]), "the heading picker");
  key("Tab");
  type(" and @ref");
  await until(async () => (await pickerRows()).length === 1, "the second note");
  key("Return");
  type(" and @missing.md");
  const typed = "summarize @plan.md with #Design and @`refs/ref a.md` and @missing.md";
  await until(async () => (await composerValue()) === typed, "the typed message").catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await composerValue())}`);
  });
  const before = ai.requests.length;
  key("ctrl+Return");

  // Each piece shows on its own, before the next one has left the server.
  const seen = [];
  await until(async () => {
    const text = await lastAnswer();
    if (seen.at(-1) !== text) seen.push(text);
    if (text === "Alpha beta ") await shot("streaming.png");
    return text === "Alpha beta gamma" && !(await streaming());
  }, "the whole answer", 15000);
  assert.deepEqual(seen.filter((t) => t.startsWith("Alpha")), ["Alpha ", "Alpha beta ", "Alpha beta gamma"]);
  assert.equal(await composerValue(), "");

  const [request] = ai.requests.slice(before);
  assert.equal(request.path, "/v1/chat/completions");
  assert.equal(request.headers.authorization, `Bearer ${KEY}`);
  assert.equal(request.body.model, "e2e-model");
  const [system, user] = request.body.messages;
  assert.equal(user.role, "user");
  assert.equal(user.content, "summarize @plan.md with #Design and @`refs/ref a.md` and @missing.md");
  assert.equal(system.role, "system");
  // Backquoted mentions are collected before bare ones.
  const parts = system.content.split("\n\n---\n\n");
  assert.equal(parts[0], `用户通过 @文件 / #大纲 引用的上下文：\n\n文件 \`refs/ref a.md\`：\n\n${REF}`);
  assert.equal(parts[1], `文件 \`plan.md\`：\n\n${PLAN}`);
  assert.match(parts[2], /^文件 `missing.md` 读取失败：\S/);
  assert.equal(parts[3], "当前笔记章节《Design》：\n\n# Design\n\nuse small modules\n\n## Details\n\nmore");
  assert.equal(parts.length, 4);
  assert.equal(await errorLine(), null);
  await shot("answered.png");
});

test("a second answer stopped mid-stream keeps its text; a message sent meanwhile is refused", async () => {
  ai.respond({ pieces: ["One ", "two ", "three ", "four"], pauseAfter: 2 });
  const before = ai.requests.length;
  await send("second question");
  await until(async () => (await lastAnswer()) === "One two ", "the first two pieces");
  await send("while streaming");
  await sleep(300);
  assert.equal(await composerValue(), "");
  assert.equal(ai.requests.length, before + 1, "no request for the refused message");
  await pointerClick(app, harness, sel.button("停止生成"));
  // The back end ends a stopped stream even while its server holds back.
  await until(async () => !(await streaming()), "the stopped stream's end");
  ai.release();
  await sleep(300);
  assert.equal(await lastAnswer(), "One two ");
  assert.equal(await errorLine(), null);
  await shot("stopped.png");
});

test("an answer inserted into the note lands in the editor and, saved, on disk", async () => {
  const insert = "[data-chat-messages] > :nth-child(3) button[aria-label='插入到笔记']";
  await pointerClick(app, harness, insert);
  await until(async () => (await editorText(app)) === `${PLAN}\n\nAlpha beta gamma\n`, "the inserted answer");
  await until(() => readFileSync(join(repo, "plan.md"), "utf8") === `${PLAN}\n\nAlpha beta gamma\n`, "the note saved", 15000);
  await shot("inserted.png");
});

test("the Anthropic dialect: the key in its own header, the context as the system text", async () => {
  await saveSettings({ endpoint: ai.anthropicEndpoint });
  await closeSettings();
  ai.respond({ pieces: ["Claude ", "says ", "hi"], delayMs: 200 });
  const before = ai.requests.length;
  await send("quote #Later please");
  await until(async () => (await lastAnswer()) === "Claude says hi" && !(await streaming()), "the Anthropic answer");
  const [request] = ai.requests.slice(before);
  assert.equal(request.path, "/anthropic/v1/messages");
  assert.equal(request.headers["x-api-key"], KEY);
  assert.equal(request.headers.authorization, undefined);
  // The note now ends with the answer inserted before.
  assert.equal(request.body.system, "用户通过 @文件 / #大纲 引用的上下文：\n\n当前笔记章节《Later》：\n\n# Later\n\nnot quoted\n\n\nAlpha beta gamma");
  assert.ok(request.body.messages.every((m) => m.role !== "system"));
  assert.deepEqual(request.body.messages.at(-1), { role: "user", content: "quote #Later please" });
  assert.deepEqual(
    request.body.messages.map((m) => m.content),
    ["summarize @plan.md with #Design and @`refs/ref a.md` and @missing.md", "Alpha beta gamma", "second question", "One two ", "quote #Later please"],
    "the history before it, the stopped answer included, the refused message not",
  );
});

test("failures: an error status, a dropped connection, a silent provider and a note of several megabytes leave the panel usable", async () => {
  // A 200 that is no event stream (a plain JSON object) is a failure that names it, not an empty answer.
  const plain = '{"type":"error","error":{"type":"overloaded_error"}}';
  ai.respond({ status: 200, body: plain });
  await send("plain please");
  const named = `Anthropic 接口错误 200 OK: ${plain}`;
  await until(async () => (await lastAnswer()) === `（请求失败：${named}）`, "the named body that was no stream");
  assert.equal(await errorLine(), named);
  await shot("error-not-a-stream.png");

  // A proxy's long page as the body: the error line keeps it whole but must
  // not push the list and the composer out of the panel.
  const denied = `denied: ${"sign in to the network proxy before going on. ".repeat(90)}`;
  ai.respond({ status: 401, body: denied });
  await send("status please");
  const failure = `Anthropic 接口错误 401 Unauthorized: ${denied}`;
  await until(async () => (await lastAnswer()) === `（请求失败：${failure}）`, "the failure note");
  assert.equal(await errorLine(), failure);
  const [panelBottom, composerBottom] = await panel(
    `return [panel, panel.querySelector("textarea")].map((el) => el.getBoundingClientRect().bottom)`,
  );
  assert.ok(composerBottom <= panelBottom, `the composer ends at ${composerBottom}, below the panel's ${panelBottom}`);
  await shot("error-status.png");

  ai.respond({ pieces: ["kept ", "lost"], dropAfter: 1 });
  await send("drop please");
  await until(async () => ![null, failure].includes(await errorLine()), "the transport error");
  assert.equal(await lastAnswer(), "kept ");
  assert.equal(await streaming(), false);

  ai.respond({ silent: true });
  await send("silence please");
  await until(() => panel("return panel.innerText.includes('正在思考…')"), "the thinking line");
  await pointerClick(app, harness, sel.button("停止生成"));
  await until(async () => !(await streaming()), "the stop of a request that had no answer");
  assert.equal(await errorLine(), null);
  ai.respond({ silent: true });
  await send("silence again");
  await until(() => panel("return panel.innerText.includes('正在思考…')"), "the thinking line again");
  await pointerClick(app, harness, sel.button("新对话"));
  await until(async () => !(await streaming()), "the new chat");
  assert.equal(await panel("return panel.querySelectorAll('[data-message-role]').length"), 1);

  const before = ai.requests.length;
  await send("how long is @big.md");
  await until(async () => (await lastAnswer()) === "Hello world" && !(await streaming()), "the answer about the big note", 30000);
  const [request] = ai.requests.slice(before);
  assert.equal(request.body.system, `用户通过 @文件 / #大纲 引用的上下文：\n\n文件 \`big.md\`：\n\n${BIG}`);
  await keyNowhere();
});

test("after the key is cleared the next message fails with the missing-key text and reaches no provider", async () => {
  await pointerClick(app, harness, sel.button("设置"));
  await until(() => app.script("return !!document.querySelector('[role=dialog]') && !document.querySelector('[role=dialog] button.opacity-60')"), "the dialog");
  await app.click("//div[@role='dialog']//button[normalize-space()='清除已保存的 Key']");
  await until(() => app.script("return document.querySelector('[role=dialog] [role=status]')?.textContent === 'API Key 已移除'"), "removed");
  await closeSettings();
  assert.deepEqual(await app.invoke("plugin:secrets|get", { name: "ai-api-key" }), { ok: true, value: null });
  const before = ai.requests.length;
  await send("anyone there");
  await until(async () => (await errorLine()) === "未找到 API Key，请先在「设置」中填入。", "the missing-key text");
  assert.equal(await composerValue(), "");
  await sleep(300);
  assert.equal(ai.requests.length, before);
  await shot("missing-key.png");
  await keyNowhere();
});
