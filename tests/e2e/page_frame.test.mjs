// The page's frame inside the real application: the sign-in page, the
// workspace frame and the road from the root route between them, checked by
// layout and text. openbox runs on the display so that the window
// arrangement the pages ask for takes effect. Nothing here reaches GitHub:
// the sign-in button is never pressed, and the signed-in case carries its
// user in the page's cache, so the header looks nobody up.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { Harness } from "./harness.mjs";
import { shotsDir } from "./workspace_helpers.mjs";
import { sleep, until } from "./lib/wait.mjs";

const harness = new Harness(process.env.QUORVEX_BIN);
// Screenshots for a person to look at.
const shots = shotsDir("page_frame");
const SCREEN = { width: 1920, height: 1080 };
let app;
let menu; // height of the GTK menu bar above the web view

before(async () => {
  await harness.start({ windowManager: true });
  mkdirSync(shots, { recursive: true });
  app = await harness.launch("frame");
});

after(async () => {
  await app?.close();
  await harness.stop();
});

const near = (got, want, what, slack = 1.5) =>
  assert.ok(Math.abs(got - want) <= slack, `${what}: ${got}, expected ${want}`);

const value = async (cmd) => {
  const reply = await app.invoke(cmd, {});
  assert.equal(reply.ok, true, `${cmd}: ${JSON.stringify(reply)}`);
  return reply.value;
};

// The minimum size the window system was given, from the window's own hints.
function minimumSize() {
  const text = execFileSync("xprop", ["-name", "Quorvex", "WM_NORMAL_HINTS"], { env: harness.env, encoding: "utf8" });
  const m = text.match(/minimum size: (\d+) by (\d+)/);
  assert.ok(m, text);
  return { width: Number(m[1]), height: Number(m[2]) };
}

// Boxes and texts of the elements named by CSS selector, measured in the page.
const measure = (selectors) =>
  app.script(
    `const out = {};
     for (const [name, sel] of Object.entries(arguments[0])) {
       const el = document.querySelector(sel);
       if (!el) { out[name] = null; continue; }
       const r = el.getBoundingClientRect();
       out[name] = { x: r.x, y: r.y, width: r.width, height: r.height, text: el.innerText ?? "" };
     }
     out.viewport = { width: innerWidth, height: innerHeight };
     return out;`,
    [selectors],
  );

const visibleText = () => app.script("return document.body.innerText");

test("with no stored token the root route shows the sign-in card, and the window takes its size", async () => {
  await until(() => app.script("return location.hash === '#/login/github' && document.body.innerText.includes('欢迎使用 Quorvex')"), "the sign-in page");
  await until(async () => {
    const s = await value("plugin:window|inner_size");
    return s.width === 560 && s.height === 540;
  }, "the window at 560 × 540");
  // Read once the window has settled; the page's sizes count from below the menu bar.
  menu = (await value("plugin:window|outer_size")).height - 540;
  assert.deepEqual(minimumSize(), { width: 560, height: 540 + menu });
  // Centred on the screen (openbox leaves the whole screen as work area).
  const at = await value("plugin:window|outer_position");
  near(at.x, (SCREEN.width - 560) / 2, "window x", 2);
  near(at.y, (SCREEN.height - 540 - menu) / 2, "window y", 2);

  const m = await measure({
    card: "div:has(> main)",
    bar: "header",
    signIn: "main button",
    footer: "main > footer",
  });
  assert.deepEqual(m.viewport, { width: 560, height: 540 });
  const { card } = m;
  near(card.width, 560, "card width");
  near(card.height, 540, "card height");
  near(card.x, (m.viewport.width - 560) / 2, "card centred across");
  near(card.y, (m.viewport.height - 540) / 2, "card centred down");
  assert.deepEqual([m.bar.x, m.bar.y, m.bar.width], [card.x, card.y, card.width]);
  near(m.bar.height, 38, "title bar height");
  assert.equal(m.bar.text.trim(), "欢迎使用 Quorvex");
  near(m.signIn.height, 2.75 * 13, "sign-in button height (rem counts 13 px)");
  assert.ok(m.footer.y + m.footer.height <= card.y + card.height, "footer inside the card");

  const text = await visibleText();
  for (const t of [
    "Quorvex",
    "把笔记托管在 GitHub，用 AI 加速思考",
    "使用 GitHub 登录",
    "稍后配置 / 直接使用本地仓库",
    "所有笔记 · 一个仓库",
    "版本历史、跨设备同步、随时回滚。",
    "AI 上下文助手",
    "基于当前文件正文与选区进行总结、续写。",
    "本地优先 · 安全",
    "凭据存于本地配置，离线也可写作。",
    "Token 仅保存在本地 · 永不上传",
  ])
    assert.ok(text.includes(t), `sign-in page shows ${t}`);
  // Waiting for the user: nothing was started and nothing went wrong.
  const state = await app.script(`const [signIn, skip] = document.querySelectorAll("main button");
    return { signIn: signIn.disabled, skip: skip.disabled, alert: document.querySelectorAll("[role=alert]").length };`);
  assert.deepEqual(state, { signIn: false, skip: false, alert: 0 });

  // Lengths the card gives in plain pixels stay pixels while a rem counts 13.
  const styles = await app.script(`const cs = (sel) => getComputedStyle(document.querySelector(sel));
    const list = cs("main ul"), actions = cs("main [data-login-pane] > div:first-child"), brand = cs("main > div:first-child");
    return { list: [list.paddingTop, list.paddingRight, list.paddingBottom, list.paddingLeft, list.rowGap],
      actions: actions.rowGap, brand: brand.rowGap };`);
  assert.deepEqual(styles, { list: ["14px", "16px", "14px", "16px", "10px"], actions: "14px", brand: "18px" });

  // Under the real pointer the close dot fades to 80 % and shows its cross at full strength.
  const dot = await app.script(`const r = document.querySelector('[aria-label="关闭窗口"]').getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2];`);
  harness.xdotool("mousemove", Math.round(at.x + dot[0]), Math.round(at.y + menu + dot[1]));
  const dotLook = () =>
    app.script(`const b = document.querySelector('[aria-label="关闭窗口"]');
      return { bg: getComputedStyle(b).backgroundColor, button: getComputedStyle(b).opacity,
        glyph: getComputedStyle(b.querySelector("svg")).opacity, hover: b.matches(":hover") };`);
  await until(async () => (await dotLook()).hover, "the close dot hovered");
  await sleep(300); // past the colour's 100 ms transition
  const hovered = await dotLook();
  assert.equal(hovered.glyph, "1");
  assert.equal(hovered.button, "1");
  assert.match(hovered.bg, /\/ 0\.8\)$|, 0\.8\)$/);
  harness.xdotool("mousemove", 0, 0);
  await app.screenshot(join(shots, "sign-in.png"));
});

test("skipping the sign-in shows the workspace frame, and the window is maximised for it", async () => {
  await app.click("//button[normalize-space()='稍后配置 / 直接使用本地仓库']");
  await until(() => app.script("return location.hash === '#/workspace'"), "the workspace route");
  await until(() => value("plugin:window|is_maximized"), "the maximised window");
  assert.deepEqual(minimumSize(), { width: 960, height: 600 + menu });
  const inner = await until(async () => {
    const s = await value("plugin:window|inner_size");
    return s.width === SCREEN.width && s.height === SCREEN.height - menu && s;
  }, "the window filling the screen");
  await until(async () => {
    const v = await app.script("return [innerWidth, innerHeight]");
    return v[0] === inner.width && v[1] === inner.height;
  }, "the page at the window's size");

  const m = await measure({
    bar: "header",
    appHeader: "header + div",
    search: "header + div label",
    sync: 'button[aria-label="同步到 GitHub"]',
    footer: "footer",
    body: "#root > div",
  });
  const { width, height } = m.viewport;
  // Title bar on top, the header under it, the status bar at the bottom, all full width.
  assert.deepEqual([m.bar.x, m.bar.y, m.bar.width], [0, 0, width]);
  near(m.bar.height, 38, "title bar height");
  assert.equal(m.bar.text.trim(), "Quorvex");
  near(m.appHeader.y, 38, "header under the title bar");
  assert.ok(m.appHeader.height >= 3.5 * 13 - 0.5, `header height ${m.appHeader.height}`);
  assert.equal(m.appHeader.width, width);
  near(m.search.width, 340, "search width");
  near(m.search.height, 34, "search height");
  assert.ok(m.search.x < width / 4, "search on the left");
  assert.ok(m.sync.x > width / 2, "sync control on the right");
  near(m.footer.height, 30, "status bar height");
  near(m.footer.y + m.footer.height, height, "status bar at the bottom");
  assert.equal(m.footer.width, width);

  const header = await app.script(`const input = document.querySelector("header + div input");
    const sync = document.querySelector('button[aria-label="同步到 GitHub"]');
    return { placeholder: input.placeholder, hint: input.parentElement.innerText.trim(),
      sync: { text: sync.innerText.trim(), title: sync.title, disabled: sync.disabled },
      scroll: document.scrollingElement.scrollHeight - innerHeight };`);
  assert.deepEqual(header, {
    placeholder: "搜索笔记（至少2个字符）…",
    hint: "Ctrl+K",
    sync: { text: "同步", title: "请先打开或克隆一个仓库", disabled: true },
    scroll: 0,
  });
  for (const t of ["未打开仓库", "行 1, 列 1", "空格: 2", "UTF-8", "LF", "Markdown"])
    assert.ok(m.footer.text.includes(t), `status bar shows ${t}`);

  // Tree, editor, preview and AI panel share the row between header and status bar
  // (the preview marks its own section as a panel too, inside its panel).
  const panels = await app.script(`return [...document.querySelectorAll("[data-resize-panel]:not([data-resize-panel] *)")].map((p) => {
      const r = p.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height, children: p.childElementCount };
    });`);
  assert.equal(panels.length, 4);
  const top = m.appHeader.y + m.appHeader.height;
  for (const p of panels) {
    near(p.y, top, "panel top");
    near(p.y + p.height, m.footer.y, "panel bottom");
  }
  assert.equal(panels[0].children, 1, "the file tree in its panel");
  near(panels[0].x, 0, "tree at the left edge");
  near(panels[0].width, 200, "tree width");
  near(panels[3].width, 280, "AI panel width");
  near(panels[3].x + panels[3].width, width, "AI panel at the right edge");
  near(panels[1].width, panels[2].width, "editor and preview share their row");
  near(panels[1].width, (width - 200 - 280 - 3) / 2, "editor width");
  await app.screenshot(join(shots, "workspace.png"));
});

test("with a token in the credential store the root route leads straight to the workspace", async () => {
  // The header looks up a signed-in user it has not cached from GitHub, so the
  // cache is filled first and read back by a fresh document before any token
  // exists. (A relaunch cannot carry it: local storage written just before
  // the WebDriver session ends does not always reach the disk.)
  await app.script(`localStorage.setItem("quorvex.user",
    JSON.stringify({ state: { user: { login: "octo", name: "Octo Cat", avatar_url: null } }, version: 1 }))`);
  await app.refresh();
  await until(() => app.script("return location.hash === '#/workspace' && document.body.innerText.includes('Octo Cat')"), "the cached user");

  const stored = await app.invoke("plugin:secrets|set", { name: "github-token", value: "gho_e2eFrameToken" });
  assert.deepEqual(stored, { ok: true, value: null });
  const before = await app.script("const n = history.length; location.hash = '#/'; return n");
  // The route changes before the workspace has rendered.
  await until(() => app.script("return location.hash === '#/workspace' && !!document.querySelector('summary')"), "the workspace");
  // "/" pushed one entry and the redirect replaced it; a detour through the
  // sign-in page would have pushed "/workspace" on top.
  assert.equal(await app.script("return history.length"), before + 1);
  const m = await measure({ bar: "header", user: "summary", footer: "footer" });
  assert.equal(m.bar.text.trim(), "Quorvex");
  assert.equal(m.user.text.trim(), "Octo Cat");
  near(m.footer.y + m.footer.height, m.viewport.height, "status bar at the bottom");
  assert.ok(!(await visibleText()).includes("使用 GitHub 登录"));
  await app.screenshot(join(shots, "workspace-signed-in.png"));
});
