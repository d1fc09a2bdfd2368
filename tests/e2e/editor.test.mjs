// The editor, the live preview and the two AI actions inside the real
// application: real key and pointer events (xdotool) into CodeMirror and the
// formatting bar, the preview's tables, KaTeX math in KaTeX's own fonts and
// highlighted code, a link click through the opener (trapped, so nothing is
// opened), and "AI 续写" / "AI 排版" against the loopback provider speaking
// each provider's event stream; failures keep the note unchanged.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { Harness } from "./harness.mjs";
import { pointerClick as press, shotsDir } from "./workspace_helpers.mjs";
import { startAiProvider } from "./fakes/aiProvider.mjs";
import {
  editorText,
  installInvocationTrap,
  notesFolder,
  openWorkspace,
  pointerClick,
  previewSettled,
  setCursor,
  setEditorText,
  sleep,
  trappedCalls,
  until,
  xdo,
} from "./lib/notes.mjs";

const harness = new Harness(process.env.QUORVEX_BIN);
const shots = shotsDir("editor");
let app;
let ai;
let repo;

before(async () => {
  await harness.start({ windowManager: true });
  mkdirSync(shots, { recursive: true });
  ai = await startAiProvider();
  repo = notesFolder(harness, "notes", { "daily/plan.md": "# 计划\n\n第一段。\n", "other.md": "另一篇\n" });
  app = await harness.launch("editor");
  await until(() => app.script("return document.readyState === 'complete'"), "the page");
  await openWorkspace(app, repo, "daily/plan.md");
});

after(async () => {
  await app?.close();
  await ai?.close();
  await harness.stop();
});

const preview = (js) => app.script(`const body = document.querySelector(".prose-qx"); ${js}`);
const button = (label) => `button[aria-label="${label}"]`;
const bodyText = () => app.script("return document.body.innerText");

// The real Edit menu from the keyboard: F10 opens the bar at 文件, Right goes
// on to 编辑, then Down to the item (1 撤销, 2 重做, 3 剪切, 4 复制, 5 粘贴, 6 全选).
async function editMenu(item) {
  xdo(harness, "key", "F10");
  await sleep(400);
  xdo(harness, "key", "Right");
  await sleep(400);
  xdo(harness, "key", ...Array(item).fill("Down"), "Return");
}

// First, while nothing has been typed: the web view's own undo list is empty,
// and the menu must still reach the editor's history.
test("the Edit menu's 撤销 and 重做 undo and redo a formatting button's edit, as Ctrl+Z does", async () => {
  const start = await editorText(app);
  assert.equal(await app.script("return document.queryCommandEnabled('undo')"), false, "nothing typed yet");
  await pointerClick(app, harness, ".cm-content");
  await pointerClick(app, harness, button("加粗"));
  await until(async () => (await editorText(app)).includes("**文本**"), "the bold text");
  const bold = await editorText(app);
  await editMenu(1);
  await until(async () => (await editorText(app)) === start, "the bold undone by the menu");
  await editMenu(2);
  await until(async () => (await editorText(app)) === bold, "the bold back by the menu");
  xdo(harness, "key", "--clearmodifiers", "ctrl+z");
  await until(async () => (await editorText(app)) === start, "the bold undone by Ctrl+Z");
});

test("typed keys reach the note and the preview follows each change", async () => {
  assert.equal(await editorText(app), "# 计划\n\n第一段。\n");
  // The bar just above the editor's box.
  const crumbs = await app.script(`let box = document.querySelector(".cm-editor");
    while (!box.previousElementSibling) box = box.parentElement;
    return box.previousElementSibling.innerText`);
  assert.deepEqual(crumbs.trim().split(/\s+/), ["daily", "plan.md"]);
  await pointerClick(app, harness, ".cm-content");
  xdo(harness, "key", "--clearmodifiers", "ctrl+End");
  xdo(harness, "type", "--delay", "15", "Hello **world** and `code`");
  await until(async () => (await editorText(app)).endsWith("Hello **world** and `code`"), "the typed text");
  await previewSettled(app, "body.querySelector('strong')?.textContent === 'world'");
  // Enter continues a list, as the Markdown key bindings do.
  xdo(harness, "key", "Return", "Return");
  xdo(harness, "type", "--delay", "15", "--", "- one");
  xdo(harness, "key", "Return");
  xdo(harness, "type", "--delay", "15", "two");
  await until(async () => (await editorText(app)).endsWith("- one\n- two"), "the continued list");
  await previewSettled(app, "body.querySelectorAll('li').length === 2");
  const tab = await app.script("return document.querySelector('[role=tab][aria-selected=true]').innerText.trim()");
  assert.equal(tab, "plan.md");
  // The status bar's cursor position comes from the editor.
  const lines = (await editorText(app)).split("\n");
  assert.match(await bodyText(), new RegExp(`行 ${lines.length}, 列 ${lines.at(-1).length + 1}`));
});

test("undo and redo keys act on the field that has the focus; an undo there never reaches the note", async () => {
  await setEditorText(app, "note\n");
  await pointerClick(app, harness, ".cm-content");
  xdo(harness, "key", "--clearmodifiers", "ctrl+End");
  xdo(harness, "type", "--delay", "15", "typed");
  await until(async () => (await editorText(app)) === "note\ntyped", "the typed word");
  const box = 'textarea[aria-label="问点什么"]';
  const boxText = () => app.script("return document.querySelector(arguments[0]).value", [box]);
  await pointerClick(app, harness, box);
  await until(() => app.script("return document.activeElement?.matches(arguments[0])", [box]), "the chat's box focused");
  await sleep(600);
  xdo(harness, "type", "--delay", "15", "ask this");
  await until(async () => (await boxText()) === "ask this", "the question typed");
  xdo(harness, "key", "ctrl+z");
  await until(async () => (await boxText()) === "", "the question undone by Ctrl+Z");
  xdo(harness, "key", "ctrl+shift+z");
  await until(async () => (await boxText()) === "ask this", "the question back by Ctrl+Shift+Z");
  // More undos than the box has: the page's one undo list would go on into the note.
  xdo(harness, "key", "ctrl+z", "ctrl+z", "ctrl+z");
  await until(async () => (await boxText()) === "", "the question undone again");
  await sleep(300);
  assert.equal(await editorText(app), "note\ntyped");
  // 撤销 from the real Edit menu, the note focused, undoes the typing there.
  await pointerClick(app, harness, ".cm-content");
  await editMenu(1);
  await until(async () => (await editorText(app)) === "note\n", "the typing undone by the menu");
});

test("on a long note, a heading clicked in the outline just after a key that moved it is the one jumped to", async () => {
  // From 250,000 characters the editor reports its text after a short quiet,
  // so the outline still shows the lines from before the key.
  const filler = Array.from({ length: 3000 }, (_, i) => `para ${i} ${"x".repeat(80)}`);
  await setEditorText(app, ["# One", ...filler, "## Two", "end"].join("\n"));
  const row = `[aria-label="大纲面板"] button[data-probe="two"]`;
  await until(
    () => app.script(`const b = [...document.querySelectorAll('[aria-label="大纲面板"] button')].find((b) => b.innerText.includes("Two"));
      b?.setAttribute("data-probe", "two"); return !!b`),
    "the heading in the outline",
  );
  await setCursor(app, "# One".length);
  xdo(harness, "key", "Return");
  await pointerClick(app, harness, row);
  const at = `const v = document.querySelector(".cm-content").cmTile.root.view;
    return v.state.doc.lineAt(v.state.selection.main.head).text`;
  await until(async () => (await app.script(at)) === "## Two", "the cursor on the heading clicked");
});

test("the Edit menu's 全选 takes the whole of a long note, of which the editor draws only the lines in view", async () => {
  const long = `# 长\n\n${Array.from({ length: 3000 }, (_, i) => `第 ${i} 行`).join("\n")}\n`;
  await setEditorText(app, long);
  await setCursor(app, 0);
  await pointerClick(app, harness, ".cm-line");
  const selection = () => app.script(`const s = document.querySelector(".cm-content").cmTile.root.view.state.selection.main; return [s.from, s.to]`);
  await editMenu(6);
  await until(async () => (await selection())[1] === long.length, "the whole note selected");
  assert.deepEqual(await selection(), [0, long.length]);
  // Cut and paste from the menu act on that selection.
  await editMenu(3);
  await until(async () => (await editorText(app)) === "", "the whole note cut");
  await editMenu(5);
  await until(async () => (await editorText(app)) === long, "the whole note pasted back");
});

test("each formatting button edits at the cursor through a real pointer click", async () => {
  const TABLE = [
    "| Header 1 | Header 2 | Header 3 |",
    "|----------|----------|----------|",
    "| Cell 1   | Cell 2   | Cell 3   |",
    "| Cell 4   | Cell 5   | Cell 6   |",
    "| Cell 7   | Cell 8   | Cell 9   |",
  ].join("\n");
  const steps = [
    ["标题", "## "],
    ["加粗", "**文本**"],
    ["斜体", "*文本*"],
    ["列表", "- "],
    ["任务", "- [ ] "],
    ["引用", "> "],
    ["链接", "[文本](url)"],
    ["代码块", "`code`"],
    ["表格", `\n${TABLE}\n`],
  ];
  let text = "x";
  await setEditorText(app, text);
  for (const [label, added] of steps) {
    await setCursor(app, text.length);
    await pointerClick(app, harness, button(label));
    text += added;
    await until(async () => (await editorText(app)) === text, `the edit of ${label}`);
  }
  // Bold on a selection wraps it and keeps it selected; typing replaces it.
  await setEditorText(app, "abc");
  await setCursor(app, 0, 3);
  await pointerClick(app, harness, button("加粗"));
  xdo(harness, "type", "Z");
  await until(async () => (await editorText(app)) === "**Z**", "typing over the wrapped selection");
  await setEditorText(app, `intro\n${TABLE}\n`);
  await previewSettled(app, "body.querySelectorAll('th').length === 3 && body.querySelectorAll('td').length === 9");
});

test("a selection made with real keys is drawn in its one colour on every line, the cursor's line too", async () => {
  await setEditorText(app, "alpha line\nbeta line\ngamma line");
  await setCursor(app, 0);
  xdo(harness, "key", "shift+Down", "shift+Down", "shift+End");
  await until(async () => (await app.script("return document.querySelectorAll('.cm-selectionBackground').length")) > 0, "the drawn selection");
  await app.asyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  // The middle of each line's space, where no glyph is drawn over the selection.
  const points = await app.script(`const top = screen.height - innerHeight;
    return [...document.querySelectorAll(".cm-line")].map((line) => {
      const range = document.createRange();
      const at = line.textContent.indexOf(" ");
      range.setStart(line.firstChild, at);
      range.setEnd(line.firstChild, at + 1);
      const r = range.getBoundingClientRect();
      return [r.left + r.width / 2, top + r.top + r.height / 2];
    })`);
  assert.deepEqual(harness.pixels(points), ["a8caf9", "a8caf9", "a8caf9"]);
});

test("the preview shows a table, math in KaTeX's own fonts and highlighted code", async () => {
  await setEditorText(
    app,
    [
      "# 预览",
      "",
      "| 名称 | 值 |",
      "|---|---|",
      "| a | 1 |",
      "",
      "行内公式 $E = mc^2$ 与显示公式：",
      "",
      "$$",
      "\\int_0^1 x^2\\,dx = \\frac{1}{3}",
      "$$",
      "",
      "```js",
      "const answer = 42; // comment",
      "```",
      "",
      "- [ ] open",
      "- [x] done",
      "",
      "松散的任务列表：",
      "",
      "- [ ] loose open",
      "",
      "- [x] loose done",
      "",
      `长链接 https://example.com/${"a".repeat(300)} 结束`,
      "",
      "$$",
      Array.from({ length: 60 }, (_, i) => `x_{${i}}`).join(" + "),
      "$$",
      "",
      "脚注[^1]",
      "",
      "[^1]: 注释",
    ].join("\n"),
  );
  await previewSettled(app, "!!body.querySelector('.katex-display') && !!body.querySelector('code.hljs .hljs-keyword')");
  const fonts = await app.asyncScript(`const done = arguments[0];
    document.fonts.ready.then(() => {
      const body = document.querySelector(".prose-qx");
      const loaded = [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family.replace(/"/g, ""));
      const th = getComputedStyle(body.querySelector("th"));
      done({
        loaded,
        mainCheck: document.fonts.check("16px KaTeX_Main") && document.fonts.check("16px KaTeX_Math"),
        katexFamily: getComputedStyle(body.querySelector(".katex")).fontFamily,
        keyword: getComputedStyle(body.querySelector(".hljs-keyword")).color,
        pre: getComputedStyle(body.querySelector("pre")).backgroundColor,
        th: [th.backgroundColor, th.textAlign],
        table: body.querySelector("table").getBoundingClientRect().width / body.clientWidth,
        boxes: [...body.querySelectorAll("li > input[type=checkbox]")].map((b) => [b.disabled, b.checked]),
        footnoteLabel: (({ width, height }) => width * height)(body.querySelector(".footnotes h2").getBoundingClientRect()),
        taskMarkers: [...body.querySelectorAll("ul")].filter((u) => u.querySelector("input")).map((u) => getComputedStyle(u).listStyleType),
        // How far the end of something wider than the pane stays out of sight with
        // every box around it scrolled fully right: past the nearest clipping edge.
        hidden: [body.querySelector("a[href*='aaaa']"), [...body.querySelectorAll(".katex-display .katex-html")].at(-1)].map((el) => {
          const boxes = [];
          for (let box = el; box !== body.parentElement; box = box.parentElement) boxes.push(box);
          for (const box of boxes) box.scrollLeft = box.scrollWidth;
          let clip = Infinity;
          for (const box of boxes) {
            const s = getComputedStyle(box);
            if (s.overflowX !== "visible" || s.contentVisibility === "auto" || /paint|strict|content/.test(s.contain))
              clip = Math.min(clip, box.getBoundingClientRect().left + box.clientLeft + box.clientWidth);
          }
          const range = document.createRange();
          range.selectNodeContents(el);
          const past = Math.max(0, Math.round(range.getBoundingClientRect().right - clip));
          for (const box of boxes) box.scrollLeft = 0;
          return past;
        }),
      });
    });`);
  assert.ok(fonts.loaded.includes("KaTeX_Main") && fonts.loaded.includes("KaTeX_Math"), `loaded fonts: ${fonts.loaded}`);
  assert.equal(fonts.mainCheck, true);
  assert.match(fonts.katexFamily, /^KaTeX_Main/);
  assert.notEqual(fonts.keyword, "rgb(31, 41, 55)", "keywords are coloured by the theme");
  assert.equal(fonts.pre, "rgb(248, 250, 253)", "the block keeps the preview's background");
  assert.deepEqual(fonts.th, ["rgb(248, 250, 253)", "left"]);
  assert.ok(fonts.table > 0.9, `table width share ${fonts.table}`);
  assert.deepEqual(fonts.boxes, [[true, false], [true, true]]);
  assert.ok(fonts.footnoteLabel <= 1, "the footnotes' label heading is for screen readers only");
  assert.deepEqual(fonts.taskMarkers, ["none", "none"], "task lists, tight or loose, have no bullets");
  assert.deepEqual(fonts.hidden, [0, 0], "a long link and a wide formula can be scrolled into view");
  await app.screenshot(join(shots, "editor-preview.png"));
});

test("a click on an https link calls the opener once and the page stays", async () => {
  await installInvocationTrap(app);
  await setEditorText(
    app,
    '[外部链接 **粗体**](https://example.invalid/page) 与 [相对](other.md)\n\n[UP](HTTPS://example.invalid/up) [M](MAILTO:a@b.c) <a href="Https://example.invalid/h">h</a> [J](JAVASCRIPT:alert(1))',
  );
  await previewSettled(app, "!!body.querySelector('a strong') && body.querySelectorAll('a').length === 6");
  const before = await app.script("return [location.href, history.length]");
  await pointerClick(app, harness, ".prose-qx a strong");
  await pointerClick(app, harness, ".prose-qx a[href='other.md']");
  // A scheme in capitals keeps its address; javascript: in any case does not.
  for (const href of ["HTTPS://example.invalid/up", "MAILTO:a@b.c", "Https://example.invalid/h"])
    await pointerClick(app, harness, `.prose-qx a[href='${href}']`);
  const last = ".prose-qx p:last-child a:last-child";
  assert.equal(await app.script(`return document.querySelector("${last}").getAttribute("href") || ""`), "");
  await pointerClick(app, harness, last);
  await sleep(300);
  const opened = (await trappedCalls(app)).filter((c) => c.cmd === "plugin:opener|open_url");
  assert.deepEqual(
    opened.map((c) => c.args.url),
    ["https://example.invalid/page", "https://example.invalid/up", "mailto:a@b.c", "https://example.invalid/h"],
  );
  assert.deepEqual(await app.script("return [location.href, history.length]"), before);
  assert.ok(await app.script("return !!document.querySelector('.cm-content')"), "the workspace is still shown");
});

// Endpoint, model and key go where the page keeps them: the settings record
// (read when the page starts) and the credential store.
async function useProvider(endpoint, key = "sk-e2e-key") {
  if (key) assert.deepEqual(await app.invoke("plugin:secrets|set", { name: "ai-api-key", value: key }), { ok: true, value: null });
  else assert.equal((await app.invoke("plugin:secrets|delete", { name: "ai-api-key" })).ok, true);
  await openWorkspace(app, repo, "daily/plan.md", { "quorvex.ai": { endpointUrl: endpoint, modelId: "e2e-model", systemPrompt: "" } });
}

const toast = (text) => until(async () => (await bodyText()).includes(text) && text, `the toast ${text}`);

test("AI 续写 streams from an OpenAI-compatible endpoint and appends the answer at the end", async () => {
  await useProvider(ai.openAiEndpoint);
  const doc = "# 计划\n\n- 第一项";
  await setEditorText(app, doc);
  const seen = ai.requests.length;
  // Held after the first piece until the checks below are done.
  ai.respond({ pieces: ["- 第二项", "\n- 第三项"], pauseAfter: 1 });
  await pointerClick(app, harness, button("AI 续写"));
  await until(() => app.script(`return !!document.querySelector('${button("生成中…")}')`), "the running label");
  const busy = await app.script(`return [document.querySelector('${button("生成中…")}').disabled,
    document.querySelector('${button("AI 排版")}').disabled, document.querySelector('${button("加粗")}').disabled]`);
  assert.deepEqual(busy, [true, true, false]);
  await app.screenshot(join(shots, "ai-continue-running.png"));
  await ai.waitForRequests(seen + 1);
  await sleep(200);
  assert.equal(await editorText(app), doc, "nothing reaches the note while the answer streams");
  ai.release();
  await until(async () => (await editorText(app)) === `${doc}\n- 第二项\n- 第三项`, "the appended answer");
  const [request] = ai.requests.slice(seen);
  assert.equal(request.path, "/v1/chat/completions");
  assert.equal(request.headers.authorization, "Bearer sk-e2e-key");
  assert.deepEqual(Object.keys(request.body), ["messages", "model", "stream"]);
  assert.equal(request.body.model, "e2e-model");
  assert.equal(request.body.messages.length, 2);
  assert.equal(request.body.messages[0].role, "system");
  assert.match(request.body.messages[0].content, /^你是一个写作助手。/);
  assert.deepEqual(request.body.messages[1], { content: `当前文档内容：\n\n${doc}\n\n请续写：`, role: "user" });
  // The label comes back a moment after the answer lands.
  await until(() => app.script(`return document.querySelector('${button("AI 续写")}')?.disabled === false`), "the idle buttons");
  // The cursor stands after the added text.
  const cursor = await app.script(`return document.querySelector(".cm-content").cmTile.root.view.state.selection.main.head`);
  assert.equal(cursor, (await editorText(app)).length);
});

test("AI 排版 on an Anthropic endpoint replaces the note, its trailing blank lines dropped", async () => {
  await useProvider(ai.anthropicEndpoint);
  const doc = "#计划\n-   第一项\n\n\n\n正文";
  await setEditorText(app, doc);
  const seen = ai.requests.length;
  ai.respond({ pieces: ["# 计划\n\n", "- 第一项\n\n正文\n\n\n"], chunkBytes: 7, delayMs: 200 });
  await pointerClick(app, harness, button("AI 排版"));
  await until(() => app.script(`return !!document.querySelector('${button("排版中…")}')`), "the running label");
  await until(async () => (await editorText(app)) === "# 计划\n\n- 第一项\n\n正文", "the reformatted note");
  const [request] = ai.requests.slice(seen);
  assert.equal(request.path, "/anthropic/v1/messages");
  assert.equal(request.headers["x-api-key"], "sk-e2e-key");
  assert.match(request.body.system, /^你是 Markdown 排版专家。/);
  assert.deepEqual(request.body.messages, [{ content: `以下是需要排版的 Markdown 全文：\n\n${doc}`, role: "user" }]);
  await previewSettled(app, "body.querySelector('h1')?.textContent === '计划'");
  // The reformat is one undoable step.
  await pointerClick(app, harness, ".cm-content");
  xdo(harness, "key", "--clearmodifiers", "ctrl+z");
  await until(async () => (await editorText(app)) === doc, "the undone reformat");
});

test("what happens while AI 排版 runs never costs the note its text: keys typed meanwhile, a chat question that stops it", async () => {
  const doc = "# 计划\n\n第一段。\n\n第二段。";
  const cases = [
    [
      "keys typed into the note",
      async () => {
        await pointerClick(app, harness, ".cm-content");
        xdo(harness, "key", "--clearmodifiers", "ctrl+End");
        xdo(harness, "type", "--delay", "30", "typed");
        await until(async () => (await editorText(app)) === `${doc}typed`, "the typed keys");
        ai.release();
      },
      "AI 排版的结果未应用：排版期间笔记已被修改或已不在编辑器中",
      `${doc}typed`,
    ],
    [
      "a chat question, whose request stops the reformat half-way",
      async () => {
        ai.respond({ pieces: ["聊天回答"] });
        await pointerClick(app, harness, "[data-ai-chat-panel] textarea");
        xdo(harness, "type", "--delay", "25", "question");
        xdo(harness, "key", "--clearmodifiers", "ctrl+Return");
      },
      "AI 排版被另一个 AI 请求中断，结果未应用",
      doc,
    ],
    [
      "another note shown in a tab of its own: the result goes to the note it started on",
      async () => {
        await press(harness, app, '[data-tree-list] [data-path="other.md"]', { double: true });
        await until(async () => (await editorText(app)) === "另一篇\n", "the other note shown");
        ai.release();
      },
      null,
      "另一篇\n",
      async () => {
        await pointerClick(app, harness, '[role=tab][data-tab-id="daily/plan.md"]');
        await until(async () => (await editorText(app)) === "# 计划\n\n排版结果", "the result in its note");
        const saved = () => readFileSync(join(repo, "daily/plan.md"), "utf8") === "# 计划\n\n排版结果";
        await until(saved, "the result saved by the autosave");
      },
    ],
  ];
  await useProvider(ai.openAiEndpoint);
  for (const [name, meanwhile, toastText, kept, then] of cases) {
    await setEditorText(app, doc);
    const seen = ai.requests.length;
    ai.respond({ pieces: ["# 计划\n\n", "排版结果"], pauseAfter: 1 });
    await pointerClick(app, harness, button("AI 排版"));
    await ai.waitForRequests(seen + 1);
    await meanwhile();
    if (toastText) await toast(toastText);
    else await until(() => app.script(`return document.querySelector('${button("AI 排版")}')?.disabled === false`), "the idle buttons");
    await app.screenshot(join(shots, `ai-format-meanwhile-${cases.findIndex((c) => c[0] === name)}.png`));
    assert.equal(await editorText(app), kept, name);
    ai.release();
    await until(() => app.script(`return document.querySelector('${button("AI 排版")}')?.disabled === false`), "the idle buttons");
    await then?.();
  }
});

test("a failed stream, a missing key and a refused endpoint show their texts and leave the note alone", async () => {
  const doc = "# 不变\n\n内容";
  const cases = [
    [ai.openAiEndpoint, "sk-e2e-key", () => ai.respond({ status: 500, body: "boom" }), "OpenAI 兼容接口错误 500 Internal Server Error: boom"],
    [ai.anthropicEndpoint, "sk-e2e-key", () => ai.respond({ dropAfter: 1, pieces: ["a", "b"] }), "request or response body error"],
    [ai.openAiEndpoint, "", () => {}, "未找到 API Key，请先在 AI 面板设置"],
    ["http://127.0.0.1:9/v1", "sk-e2e-key", () => {}, "error sending request for url (http://127.0.0.1:9/v1/chat/completions)"],
  ];
  for (const [endpoint, key, arrange, text] of cases) {
    await useProvider(endpoint, key);
    await setEditorText(app, doc);
    arrange();
    await pointerClick(app, harness, button("AI 续写"));
    await toast(text);
    await until(() => app.script(`return document.querySelector('${button("AI 续写")}')?.disabled === false`), "the idle buttons");
    assert.equal(await editorText(app), doc, `note unchanged after: ${text}`);
  }
  await app.screenshot(join(shots, "ai-error-toast.png"));
});

test("at the window's 960 × 600 minimum the note, the AI buttons and the preview stay in view, whatever the side panels' stored widths", async () => {
  const layouts = [
    ["default", {}],
    ["widest side panels", { fileTree: 420, aiPanel: 540 }],
  ];
  for (const [name, layout] of layouts) {
    await openWorkspace(app, repo, "daily/plan.md", { "quorvex.layout": layout });
    await setEditorText(app, `# 计划\n\n${"一行很长的文字，".repeat(12)}END`);
    assert.equal((await app.invoke("plugin:window|unmaximize", {})).ok, true);
    assert.equal((await app.invoke("plugin:window|set_size", { width: 960, height: 600 })).ok, true);
    await until(() => app.script("return innerWidth === 960 && innerHeight === 600"), "the page at 960 × 600");
    await sleep(300);
    // What the pointer would reach at the centre of each control, and whether the editor's lines fit its panel.
    const seen = await app.script(`
      const hits = (el) => { const r = el.getBoundingClientRect(); return r.width > 0 && el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)); };
      const panel = document.querySelector(".cm-editor").closest("[data-resize-panel].h-full").getBoundingClientRect();
      const lines = [...document.querySelectorAll(".cm-line")].map((l) => l.getBoundingClientRect());
      return {
        continue: hits(document.querySelector('${button("AI 续写")}')),
        reformat: hits(document.querySelector('${button("AI 排版")}')),
        editor: hits(document.querySelector(".cm-line")),
        collapsePreview: hits(document.querySelector('button[aria-label="收起预览"]')),
        textInside: lines.every((l) => l.left >= panel.left - 0.5 && l.right <= panel.right + 0.5),
      };`);
    await app.screenshot(join(shots, `editor-960x600-${name.replaceAll(" ", "-")}.png`));
    assert.deepEqual(seen, { continue: true, reformat: true, editor: true, collapsePreview: true, textInside: true }, name);
    await app.invoke("plugin:window|maximize", {});
  }
});
