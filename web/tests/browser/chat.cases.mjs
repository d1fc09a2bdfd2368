// The AI chat panel in the built page, in chromium, over the stand-in
// bridge: its sizes and colours, the picker and the composer under real
// key presses, a streamed answer sent from the test, and the settings dialog.
import { check, fakeShell, near } from "./harness.mjs";

const REPO = "/home/u/notes";
const NOTES = [
  { path: "notes/nora.md", name: "nora.md", is_dir: false },
  { path: "daily/today.md", name: "today.md", is_dir: false },
  { path: "no/plan.md", name: "plan.md", is_dir: false },
];
const seedRepo = {
  content: `localStorage.setItem("quorvex.repo", JSON.stringify({ state: { activePath: ${JSON.stringify(REPO)}, recents: [] }, version: 1 }));`,
};
// Keeps the channel of each ai_stream_chat call, so the test can play the
// back end: window.__streams[i].send(event), .finish() settles the command.
const streamControl = {
  content: `(() => {
    const bridge = window.__QUORVEX__;
    const callbacks = new Map();
    const transform = bridge.transformCallback.bind(bridge);
    bridge.transformCallback = (cb, once) => { const id = transform(cb, once); callbacks.set(id, cb); return id; };
    const invoke = bridge.invoke.bind(bridge);
    window.__streams = [];
    bridge.invoke = (cmd, args) => {
      if (cmd !== "ai_stream_chat") return invoke(cmd, args);
      window.__calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      const id = Number(String(args.onEvent.toJSON()).split(":")[1]);
      return new Promise((resolve) => {
        window.__streams.push({ send: (e) => callbacks.get(id)?.(e), finish: () => resolve(null) });
      });
    };
  })();`,
};

const box = async (locator) => {
  const b = await locator.boundingBox();
  check(b, "element has no box");
  return b;
};
const style = (locator, prop) => locator.evaluate((el, p) => getComputedStyle(el)[p], prop);
const REM = 13;

async function openWorkspace({ page, context, url }, answers = {}) {
  await context.addInitScript(
    fakeShell({
      secrets: { "github-token": "tok", "ai-api-key": "sk-browser-secret" },
      fetch_github_user: { ok: { login: "octo", name: "Octo", avatar_url: null } },
      repo_status: { ok: { branch: "main", ahead: 0, behind: 0, dirty: false, modified: 0, untracked: 0 } },
      list_notes: { ok: [] },
      list_all_notes: { ok: NOTES },
      read_note: { ok: "note text" },
      ...answers,
    }),
  );
  await context.addInitScript(streamControl);
  await context.addInitScript(seedRepo);
  await page.goto(url);
  await page.waitForURL(/#\/workspace$/);
  const panel = page.locator("[data-ai-chat-panel]");
  await panel.getByText("AI 助手").waitFor();
  return panel;
}

export const cases = [
  [
    "chat panel: header, welcome, composer and picker sizes under real key presses",
    async (ctx) => {
      const { page, shot } = ctx;
      const panel = await openWorkspace(ctx);
      const p = await box(panel);
      near(p.width, 280, "panel width");
      check((await style(panel, "backgroundColor")) === "rgb(247, 244, 254)", "panel on bg-ai");
      const header = panel.locator("> div").first();
      near((await box(header)).height, 3 * REM, "header height");
      const history = panel.getByRole("button", { name: "历史（待实现）" });
      check(await history.isDisabled(), "history disabled");
      check((await style(history, "opacity")) === "0.45", "disabled at 45 %");
      near((await box(history)).width, 1.75 * REM, "icon button size", 0.1);
      check((await panel.getByRole("button", { name: "配置端点 / 模型" }).innerText()) === "gpt-4o-mini", "model id");
      check((await panel.innerText()).includes("你好，我是 Quorvex 助手"), "welcome shown");
      const list = panel.locator("[data-chat-messages]");
      check((await style(list, "userSelect")) === "text", "messages selectable");

      const area = panel.locator("textarea");
      check((await area.getAttribute("placeholder")) === "问点什么… ↵换行/Ctrl+↵ 发送", "placeholder");
      const send = panel.getByRole("button", { name: "发送" });
      check(await send.isDisabled(), "send disabled while blank");
      const oneRow = (await box(area)).height;
      near(oneRow, 1.5 * REM, "one row to start", 1);

      await area.click();
      await page.keyboard.type("see @no");
      const picker = panel.locator("[data-mention-picker]");
      await picker.waitFor();
      const frame = await box(area.locator(".."));
      const pb = await box(picker);
      near(pb.width, frame.width, "picker as wide as the box");
      near(pb.y + pb.height, frame.y - 0.5 * REM, "picker 0.5 rem above the box");
      check((await picker.getByRole("option").allInnerTexts()).length === 2, "two notes match no");
      await shot("chat-picker.png");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      check((await area.inputValue()) === "see @no/plan.md", `picked: ${await area.inputValue()}`);
      await page.keyboard.type(" more");
      check((await picker.count()) === 0, "picker closed after a space");
      check(!(await send.isDisabled()), "send enabled with text");
      check((await style(send, "backgroundColor")) === "rgb(59, 130, 246)", "send in the primary colour");
      // At the panel's narrowest width the picker's first line shows the longer "#" label and the
      // whole key hint, each text on one line and nothing cut.
      await page.keyboard.type(" #");
      const head = panel.locator('[data-mention-picker="#"] > div').first();
      await head.waitFor();
      const texts = await head.evaluate((el) =>
        [...el.querySelectorAll("span")]
          .filter((s) => !s.querySelector("span"))
          .map((s) => {
            const range = document.createRange();
            range.selectNodeContents(s);
            const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
            const right = range.getBoundingClientRect().right;
            return { text: s.textContent, lines, inside: right <= el.getBoundingClientRect().right + 0.5 };
          }),
      );
      check(
        JSON.stringify(texts) ===
          JSON.stringify([
            { text: "引用当前笔记的章节", lines: 1, inside: true },
            { text: "↑↓ 选择 · ↵ 确认 · Esc 关闭", lines: 1, inside: true },
          ]),
        `picker head: ${JSON.stringify(texts)}`,
      );
      await shot("chat-picker-heading.png");
      await page.keyboard.press("Backspace");
      await page.keyboard.press("Backspace");

      for (let i = 0; i < 12; i++) await page.keyboard.press("Enter");
      near((await box(area)).height, 192, "text area stops growing at 192 px");
      check(await area.evaluate((el) => el.scrollHeight > el.clientHeight), "beyond that it scrolls");
    },
  ],
  [
    "chat panel: an answer streams in, stop turns back into send when it ends, a failure shows in the list and the error line",
    async (ctx) => {
      const { page, shot } = ctx;
      const panel = await openWorkspace(ctx);
      const area = panel.locator("textarea");
      await area.click();
      await page.keyboard.type("总结 @notes/nora.md");
      await page.keyboard.press("Escape");
      await page.keyboard.press("Control+Enter");
      await panel.getByText("正在思考…").waitFor();
      const stop = panel.getByRole("button", { name: "停止生成" });
      check((await style(stop, "backgroundColor")) === "rgb(245, 158, 11)", "stop in the warning colour");
      const call = (await page.evaluate(() => window.__calls)).find((c) => c.cmd === "ai_stream_chat");
      check(call.args.apiKey === "sk-browser-secret", "key resolved from the credential store");
      check(call.args.messages[0].content.includes("文件 `notes/nora.md`：\n\nnote text"), "the note is quoted");

      await page.evaluate(() => window.__streams[0].send({ kind: "delta", text: "第一段\n" }));
      await panel.getByText("第一段").waitFor();
      check((await panel.getByText("正在思考…").count()) === 0, "thinking line gone with the first text");
      await page.evaluate(() => window.__streams[0].send({ kind: "delta", text: "第二段" }));
      await panel.getByText("第二段", { exact: false }).waitFor();
      await stop.click();
      check(
        (await page.evaluate(() => window.__calls.filter((c) => c.cmd === "ai_stream_abort").length)) === 1,
        "abort sent once",
      );
      check((await stop.count()) === 1, "stop stays until the stream ends");
      await page.evaluate(() => {
        window.__streams[0].send({ kind: "done" });
        window.__streams[0].finish();
      });
      await panel.getByRole("button", { name: "发送" }).waitFor();
      check(
        (await panel.getByRole("button", { name: "插入到笔记" }).count()) === 2,
        "insert under the welcome and the answer",
      );
      check((await panel.getByRole("button", { name: "复制" }).count()) === 2, "copy under the welcome and the answer");
      await shot("chat-answer.png");

      await area.click();
      await page.keyboard.type("again");
      await page.keyboard.press("Control+Enter");
      await page.evaluate(() => window.__streams.length === 2 || new Promise((r) => setTimeout(r, 100)));
      await page.evaluate(() => {
        window.__streams[1].send({ kind: "error", message: "OpenAI 兼容接口错误 401 Unauthorized: denied" });
        window.__streams[1].finish();
      });
      await panel.getByText("（请求失败：OpenAI 兼容接口错误 401 Unauthorized: denied）").waitFor();
      const banner = panel.getByRole("alert");
      check((await banner.innerText()) === "OpenAI 兼容接口错误 401 Unauthorized: denied", "error line");
      check((await style(banner, "color")) === "rgb(245, 158, 11)", "error line in the warning colour");
      await shot("chat-error.png");
      check(
        !(await page.evaluate(() => JSON.stringify({ ...localStorage }))).includes("sk-browser-secret"),
        "key not in storage",
      );
    },
  ],
  [
    "chat panel: a long answer streamed in pieces is shown whole, line for line",
    async (ctx) => {
      const { page, shot } = ctx;
      const panel = await openWorkspace(ctx);
      await panel.locator("textarea").click();
      await page.keyboard.type("long");
      await page.keyboard.press("Control+Enter");
      await panel.getByText("正在思考…").waitFor();
      const lines = Array.from({ length: 1500 }, (_, i) => `${i}: ${"内容".repeat(i % 40)}`);
      const answer = lines.join("\n");
      const pieces = answer.match(/[\s\S]{1,7000}/g);
      for (const piece of pieces)
        await page.evaluate((text) => window.__streams[0].send({ kind: "delta", text }), piece);
      await page.evaluate(() => {
        window.__streams[0].send({ kind: "done" });
        window.__streams[0].finish();
      });
      await panel.getByRole("button", { name: "发送" }).waitFor();
      const bubble = panel.locator("[data-message-role=assistant] div.rounded-2xl").last();
      check((await bubble.evaluate((el) => el.textContent)) === answer, "the whole answer, unchanged");
      check((await bubble.locator("> div").count()) > 5, "drawn in blocks");
      // Line breaks stay where the answer has them: the last line is its own line.
      await bubble.evaluate((el) => el.lastElementChild.scrollIntoView({ block: "end" }));
      const tail = await bubble.evaluate((el) => el.lastElementChild.innerText.split("\n").slice(-2));
      check(JSON.stringify(tail) === JSON.stringify(lines.slice(-2)), `last lines: ${JSON.stringify(tail)}`);
      await shot("chat-long-answer.png");
    },
  ],
  [
    "settings dialog: centred 420 px over a dimmed window, the key stored only through the credential store",
    async (ctx) => {
      const { page, shot } = ctx;
      const panel = await openWorkspace(ctx);
      await panel.getByRole("button", { name: "设置" }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText("API Key（已存储，留空表示不修改）").waitFor();
      const d = await box(dialog);
      near(d.width, 420, "dialog width");
      near(d.x + d.width / 2, 640, "centred across");
      near(d.y + d.height / 2, 390, "centred down", 1);
      const backdrop = dialog.locator("..");
      const dim = await style(backdrop, "backgroundColor");
      check(/^(rgba\(0, 0, 0, 0\.3\)|oklab\(0 0 0 \/ 0\.3\))$/.test(dim), `black at 30 %: ${dim}`);
      // Nothing of the window (the splitters above all) shows through the backdrop.
      const splitter = await box(page.getByRole("separator").first());
      const onTop = await page.evaluate(
        ([x, y]) => document.elementFromPoint(x, y)?.className ?? "",
        [splitter.x + splitter.width / 2, splitter.y + splitter.height / 2],
      );
      check(onTop.includes("bg-black/30"), `backdrop covers the splitter: ${onTop}`);
      const keyInput = dialog.locator("#ai-key");
      check((await keyInput.inputValue()) === "", "the stored key is not shown");
      check((await keyInput.getAttribute("placeholder")) === "••••••••••", "ten dots when a key is stored");
      await shot("chat-settings.png");

      await backdrop.click({ position: { x: 10, y: 10 } });
      check((await dialog.count()) === 1, "a click on the backdrop does not close it");
      await dialog.locator("#ai-endpoint").fill("  http://127.0.0.1:9/v1  ");
      await keyInput.fill("sk-typed-new");
      await dialog.getByRole("button", { name: "显示密钥" }).click();
      check((await keyInput.getAttribute("type")) === "text", "shown on request");
      await dialog.getByRole("button", { name: "保存", exact: true }).click();
      await dialog.getByText("设置已保存").waitFor();
      check((await keyInput.inputValue()) === "", "key input emptied after storing");
      const log = await page.evaluate(() => window.__calls);
      const stored = log.find((c) => c.cmd === "plugin:secrets|set" && c.args.name === "ai-api-key");
      check(stored?.args.value === "sk-typed-new", "stored through the credential store");
      const ai = await page.evaluate(() => JSON.parse(localStorage.getItem("quorvex.ai")));
      check(ai.endpointUrl === "http://127.0.0.1:9/v1" && !("apiKey" in ai), JSON.stringify(ai));
      check(
        !(await page.evaluate(() => JSON.stringify({ ...localStorage }))).includes("sk-typed-new"),
        "key not in storage",
      );
      await dialog.getByRole("button", { name: "取消" }).click();
      check((await dialog.count()) === 0, "cancel closes");
    },
  ],
];
