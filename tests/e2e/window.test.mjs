// The window as a person meets it on a Linux desktop (Xvfb with openbox):
// how it first appears, the title bar under real X pointer events (xdotool),
// the in-window menu bar, the status bar at the smallest and a large size,
// the folder dialog and the CJK font. Screenshots are taken from the X
// screen and kept with the other suites' (shotsDir).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import { join } from "node:path";
import { Harness } from "./harness.mjs";
import { startGithub } from "./fakes/github.mjs";
import { pointerClick, recordOpenedUrls, shotsDir } from "./workspace_helpers.mjs";
import { sleep, until } from "./lib/wait.mjs";

const harness = new Harness(process.env.QUORVEX_BIN);
const shots = shotsDir("window");
const SCREEN = { width: 1920, height: 1080 };
const TITLE_BAR = "eef1f6";
let app;
let github;
let menu; // height of the menu bar above the page
let firstSight; // the window when it was first seen on the screen

const near = (got, want, what, slack = 2) =>
  assert.ok(Math.abs(got - want) <= slack, `${what}: ${got}, expected ${want}`);

const value = async (cmd, args = {}) => {
  const reply = await app.invoke(cmd, args);
  assert.equal(reply.ok, true, `${cmd}: ${JSON.stringify(reply)}`);
  return reply.value;
};

// The window as the X server has it, or null while it is not on the screen.
function sighting() {
  const r = spawnSync("xwininfo", ["-name", "Quorvex"], { env: harness.env, encoding: "utf8" });
  if (r.status !== 0 || !/IsViewable/.test(r.stdout)) return null;
  return harness.windowGeometry();
}

const geometry = () => harness.windowGeometry();
const xdo = (...args) => harness.xdotool(...args);

// Press, move in steps and release with the real pointer, as a hand drags.
async function dragPointer([x, y], [dx, dy]) {
  xdo("mousemove", Math.round(x), Math.round(y), "mousedown", 1);
  for (let i = 1; i <= 10; i++) {
    await sleep(30);
    xdo("mousemove", Math.round(x + (dx * i) / 10), Math.round(y + (dy * i) / 10));
  }
  await sleep(300);
  xdo("mouseup", 1);
  await sleep(300);
}
const cursorAt = async ([x, y]) => {
  xdo("mousemove", Math.round(x), Math.round(y));
  await sleep(200);
  return harness.screenCapture(["--cursor"]).trim();
};

before(async () => {
  await harness.start({ windowManager: true });
  mkdirSync(shots, { recursive: true });
  github = await startGithub();
  recordOpenedUrls(harness);
  // Watch the screen from before the process starts until the window shows.
  let watching = true;
  const watch = (async () => {
    while (watching && !firstSight) {
      firstSight = sighting();
      await sleep(15);
    }
  })();
  app = await harness.launch("window");
  assert.equal((await app.invoke("plugin:automation|set_github_hosts", github.hosts)).ok, true);
  await until(() => firstSight, "the window on the screen", 10000);
  watching = false;
  await watch;
});

after(async () => {
  await app?.close();
  await github?.close();
  await harness.stop();
});

test("the window first appears as the arranged sign-in card, joined to its menu bar", async () => {
  // The first sighting is already the card's size, centred: no full-screen stage before it.
  menu = firstSight.height - 540;
  assert.ok(menu > 10 && menu < 60, `menu bar height ${menu}`);
  assert.equal(firstSight.width, 560);
  near(firstSight.x, (SCREEN.width - 560) / 2, "x at first sight");
  near(firstSight.y, (SCREEN.height - 540 - menu) / 2, "y at first sight");
  await until(() => app.script("return document.body.innerText.includes('欢迎使用 Quorvex')"), "the card");

  const { x, y } = geometry();
  const [bar, underBarLeft, underBarRight, title, outside] = harness.pixels([
    [x + 200, y + 3],
    [x + 1, y + menu + 1],
    [x + 558, y + menu + 1],
    [x + 200, y + menu + 19],
    [x - 20, y + 200],
  ]);
  // The menu bar has the title bar's ground, and the card's top corners meet
  // it square: no dark notches where the card begins.
  assert.equal(bar, TITLE_BAR, "menu bar ground");
  assert.equal(underBarLeft, TITLE_BAR, "card's top-left corner under the bar");
  assert.equal(underBarRight, TITLE_BAR, "card's top-right corner under the bar");
  assert.equal(title, TITLE_BAR, "title bar");
  assert.notEqual(outside, "f4f6fb", "nothing of the page outside the card");
  await app.screenshot(join(shots, "sign-in.png"));
});

// The sign-in card's parts, measured in the page.
const cardLayout = () =>
  app.script(`const box = (el) => { if (!el) return null; const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, height: r.height }; };
    const main = document.querySelector("main"), pane = document.querySelector("[data-login-pane]");
    const rows = [...document.querySelectorAll("main ul > li")];
    return { viewport: [innerWidth, innerHeight], card: box(main.parentElement), main: box(main), pane: box(pane),
      footer: box(main.querySelector(":scope > footer")), lastRow: box(rows[rows.length - 1]),
      code: box([...pane.querySelectorAll("span")].find((s) => s.textContent === arguments[0])),
      mainScrolls: main.scrollHeight > main.clientHeight, paneScrolls: pane.scrollHeight > pane.clientHeight,
      pageScrolls: document.scrollingElement.scrollHeight > innerHeight, paneTop: pane.scrollTop };`, [github.userCode]);

function assertCardWhole(layout, what) {
  assert.deepEqual(layout.viewport, [560, 540], `${what}: the page`);
  assert.deepEqual([layout.card.top, layout.card.height], [0, 540], `${what}: the card keeps its size`);
  assert.equal(layout.mainScrolls || layout.pageScrolls, false, `${what}: only the pane scrolls`);
  assert.ok(layout.footer.top >= layout.pane.bottom && layout.footer.bottom <= layout.card.bottom, `${what}: the footer whole, under the pane`);
}

test("the sign-in card at 560 × 540 keeps its footer in its device-code and error states; the pane between scrolls", async () => {
  const { x, y } = geometry();
  await pointerClick(harness, app, "main button");
  await until(() => app.script("return document.body.innerText.includes(arguments[0])", [github.userCode]), "the device code");
  await sleep(300);
  let layout = await cardLayout();
  assertCardWhole(layout, "device code");
  assert.equal(layout.paneScrolls, true, "the device code makes the pane scroll");
  assert.ok(layout.code.top >= layout.pane.top && layout.code.bottom <= layout.pane.bottom, "the code in view");
  await app.screenshot(join(shots, "sign-in-device-code.png"));
  // The wheel over the pane brings the feature list's last row into view; the footer stays.
  xdo("mousemove", x + 280, y + menu + 400);
  for (let i = 0; i < 5; i++) xdo("click", 5);
  await until(async () => (await cardLayout()).paneTop > 0, "the pane scrolled");
  await sleep(300);
  layout = await cardLayout();
  assertCardWhole(layout, "device code, scrolled");
  assert.ok(layout.lastRow.bottom <= layout.pane.bottom + 0.5, "the last feature row in view");
  await app.screenshot(join(shots, "sign-in-device-code-scrolled.png"));

  github.deny();
  await until(() => app.script("return !!document.querySelector('main [role=alert]')"), "the refusal");
  await sleep(300);
  layout = await cardLayout();
  assertCardWhole(layout, "error");
  assert.match(await app.script("return document.querySelector('main [role=alert]').innerText"), /^auth: /);
  await app.screenshot(join(shots, "sign-in-error.png"));
});

test("a quick click on the title bar leaves the window where it was", async () => {
  const start = geometry();
  const [px, py] = [start.x + 150, start.y + menu + 19];
  // Pressed and released 5 ms apart, as a tap gives; the drag request reaches the shell after the release.
  xdo("mousemove", px, py, "mousedown", 1, "sleep", 0.005, "mouseup", 1);
  await sleep(400);
  xdo("mousemove_relative", "--", 160, 120);
  await sleep(400);
  xdo("mousemove_relative", "--", 40, 30);
  await sleep(300);
  const now = geometry();
  assert.deepEqual([now.x, now.y], [start.x, start.y], "the window did not follow the pointer");
});

test("press, move and release on the title bar moves the window with the pointer", async () => {
  const start = geometry();
  const [px, py] = [start.x + 150, start.y + menu + 19];
  xdo("mousemove", px, py, "mousedown", 1);
  for (let i = 1; i <= 10; i++) {
    await sleep(30);
    xdo("mousemove", px - 12 * i, py + 8 * i);
  }
  await sleep(300);
  xdo("mouseup", 1);
  await sleep(300);
  const moved = geometry();
  near(moved.x - start.x, -120, "moved across", 4);
  near(moved.y - start.y, 80, "moved down", 4);
  // Released: moving on leaves it there.
  xdo("mousemove_relative", "--", 100, 50);
  await sleep(300);
  assert.deepEqual([geometry().x, geometry().y], [moved.x, moved.y]);
});

test("a double click on the title bar toggles maximise once, and once more back", async () => {
  const start = geometry();
  xdo("mousemove", start.x + 150, start.y + menu + 19, "click", "--repeat", 2, "--delay", 80, 1);
  await until(() => value("plugin:window|is_maximized"), "the maximised window");
  await sleep(600);
  assert.equal(await value("plugin:window|is_maximized"), true, "toggled once, not twice");
  await until(async () => geometry().width === SCREEN.width, "the window across the screen");
  // The sign-in card sits centred in the maximised page; its title bar is the target now.
  const cardTop = menu + (SCREEN.height - menu - 540) / 2;
  xdo("mousemove", SCREEN.width / 2 - 100, Math.round(cardTop + 19), "click", "--repeat", 2, "--delay", 80, 1);
  await until(async () => !(await value("plugin:window|is_maximized")), "the restored window");
  await sleep(600);
  assert.equal(await value("plugin:window|is_maximized"), false);
  // Back to the card's own arrangement for the tests after this one.
  await value("plugin:window|set_size", { width: 560, height: 540 });
  await value("plugin:window|center");
});

test("the window's edges and corners resize it under the pointer, down to its minimum, with their cursors", async () => {
  const start = geometry();
  assert.deepEqual([start.width, start.height], [560, 540 + menu], "the card's window to begin with");
  const edges = (g) => ({
    right: [g.x + g.width - 2, g.y + g.height / 2],
    bottom: [g.x + g.width / 2, g.y + g.height - 2],
    left: [g.x + 1, g.y + g.height / 2],
    top: [g.x + g.width / 2, g.y + 1],
    bottomRight: [g.x + g.width - 3, g.y + g.height - 3],
    topLeft: [g.x + 3, g.y + 3],
  });
  const cursors = {};
  for (const [name, point] of Object.entries(edges(start))) cursors[name] = await cursorAt(point);
  cursors.card = await cursorAt([start.x + 280, start.y + menu + 200]);
  cursors.titleBar = await cursorAt([start.x + 150, start.y + menu + 19]);
  assert.deepEqual(cursors, {
    right: "e-resize",
    bottom: "s-resize",
    left: "w-resize",
    top: "n-resize",
    bottomRight: "se-resize",
    topLeft: "nw-resize",
    card: "left_ptr",
    titleBar: "left_ptr",
  });

  // The window manager resizes as the pointer goes: wait for the size it ends at.
  const becomes = (want, what) =>
    until(() => {
      const g = geometry();
      return Object.entries(want).every(([k, v]) => g[k] === v) && g;
    }, what);
  await dragPointer(edges(geometry()).right, [150, 0]);
  let g = await becomes({ x: start.x, y: start.y, width: 710, height: 540 + menu }, "the right edge widening it");
  await dragPointer(edges(g).bottomRight, [90, 60]);
  g = await becomes({ x: start.x, y: start.y, width: 800, height: 600 + menu }, "the corner taking both ways");
  await dragPointer(edges(g).left, [-40, 0]);
  g = await becomes({ x: start.x - 40, width: 840 }, "the left edge moving out");
  await dragPointer(edges(g).top, [0, -30]);
  g = await becomes({ x: start.x - 40, y: start.y - 30, width: 840, height: 630 + menu }, "the top edge moving up");
  // The page follows the window: its viewport is the window below the menu bar.
  await until(async () => (await app.script("return innerWidth === 840 && innerHeight === 630")), "the page at 840 × 630");
  await app.screenshot(join(shots, "resized.png"));
  // Dragged far inwards, the window stops at the minimum the sign-in card set.
  await dragPointer(edges(g).bottomRight, [-600, -500]);
  await becomes({ width: 560, height: 540 + menu }, "the window at its minimum, no smaller");

  // Maximised, the edges are the screen's: nothing to drag, the page's own cursor.
  await value("plugin:window|maximize");
  await until(async () => geometry().width === SCREEN.width, "the window across the screen");
  assert.equal(await cursorAt([SCREEN.width - 2, SCREEN.height / 2]), "left_ptr");
  await dragPointer([SCREEN.width - 2, SCREEN.height / 2], [-200, 0]);
  assert.equal(geometry().width, SCREEN.width, "a maximised window keeps its size");
  await value("plugin:window|unmaximize");
  await until(async () => !(await value("plugin:window|is_maximized")), "the restored window");
  await value("plugin:window|set_size", { width: 560, height: 540 });
  await value("plugin:window|center");
  await until(async () => geometry().width === 560, "the card's size again");
});

test("the File menu opens over the page in the theme's colours", async () => {
  const { x, y } = geometry();
  xdo("mousemove", x + 16, y + Math.round(menu / 2), "click", 1);
  const [under] = await until(() => {
    const p = harness.pixels([[x + 30, y + menu + 12]]);
    return p[0] === "ffffff" && p;
  }, "the open menu over the title bar");
  assert.equal(under, "ffffff");
  harness.screenCapture([join(shots, "menu-open.png"), x - 40, y - 20, 640, 300]);
  xdo("key", "Escape");
  await until(() => harness.pixels([[x + 30, y + menu + 12]])[0] === TITLE_BAR, "the closed menu");
});

test("the folder dialog opens at home or at the current repository, and refuses a .git folder", async () => {
  const repo = mkdtempSync(join(harness.home, "notes-"));
  execFileSync("git", ["init", "-q", repo]);
  mkdirSync(join(repo, ".git", "refs", "extra"), { recursive: true });

  const dialog = (args) => app.invoke("plugin:dialog|open", { directory: true, multiple: false, ...args }, 20000);
  let pending = dialog({});
  await until(() => value("plugin:automation|dialog_folder"), "the open dialog");
  assert.equal(await value("plugin:automation|dialog_folder"), harness.home, "no folder named: home");
  await value("plugin:automation|answer_dialog", { button: "取消" });
  assert.deepEqual(await pending, { ok: true, value: null });

  pending = dialog({ defaultPath: repo });
  await until(() => value("plugin:automation|dialog_folder"), "the open dialog");
  assert.equal(await value("plugin:automation|dialog_folder"), repo, "at the folder named");
  for (const bad of [join(repo, ".git"), join(repo, ".git", "refs", "extra")]) {
    await value("plugin:automation|answer_dialog", { folder: bad, button: "选择" });
    const text = await until(() => value("plugin:automation|dialog_text"), `the refusal of ${bad}`);
    assert.match(text, /不能把 \.git 文件夹（或其中的文件夹）作为笔记目录/);
    await value("plugin:automation|answer_dialog", { button: "确定" });
    // The chooser is still open for another choice.
    await until(async () => (await value("plugin:automation|dialog_text")) === "", "the chooser again");
  }
  await value("plugin:automation|answer_dialog", { folder: repo, button: "选择" });
  assert.deepEqual(await pending, { ok: true, value: repo });
});

test("in the folder dialog, 选择 answers the folder browsed into, unless the user picked a row in it", async () => {
  const parent = mkdtempSync(join(harness.home, "pick-"));
  for (const sub of ["alpha", "beta"]) mkdirSync(join(parent, "notes", sub), { recursive: true });
  const title = "选择笔记目录";
  const choose = async (steps) => {
    const pending = app.invoke("plugin:dialog|open", { directory: true, multiple: false, title, defaultPath: parent }, 20000);
    await until(() => value("plugin:automation|dialog_folder"), "the open dialog");
    await sleep(500); // the list drawn
    const d = harness.windowGeometry(title);
    const row = (i) => [d.x + 200, d.y + 83 + 23 * i]; // the list's rows, first at the top
    await steps(row);
    xdo("mousemove", d.x + d.width - 49, d.y + d.height - 23); // 选择, at the bottom right
    await sleep(200);
    xdo("click", 1);
    return pending;
  };
  const clickRow = async ([x, y], count = 1) => {
    xdo("mousemove", x, y);
    await sleep(200);
    xdo("click", "--repeat", count, "--delay", 80, 1);
    await sleep(800);
  };
  // Into notes with a double click; the focus leaves the list and comes back, and the list
  // selects its first row by itself.
  let answer = await choose(async (row) => {
    await clickRow(row(0), 2);
    xdo("key", "Tab");
    await sleep(300);
    xdo("key", "shift+Tab");
    await sleep(500);
    harness.screenCapture([join(shots, "folder-dialog-inside.png"), ...Object.values(harness.windowGeometry(title)).slice(0, 4)]);
  });
  assert.deepEqual(answer, { ok: true, value: join(parent, "notes") });
  // A row clicked inside it is the user's choice.
  answer = await choose(async (row) => {
    await clickRow(row(0), 2);
    await clickRow(row(1));
  });
  assert.deepEqual(answer, { ok: true, value: join(parent, "notes", "beta") });
});

test("the menu's open-folder item opens the dialog at the repository the page has open", async () => {
  const repo = mkdtempSync(join(harness.home, "open-"));
  await app.script(`localStorage.setItem("quorvex.repo", JSON.stringify({ state: { activePath: arguments[0],
    recents: [], authorName: "Quorvex User", authorEmail: "user@quorvex.invalid" }, version: 1 }))`, [repo]);
  await app.refresh();
  await until(() => app.script("return location.hash === '#/login/github'"), "the sign-in page");
  await app.script("location.hash = '#/workspace'");
  await until(() => app.script("return !!document.querySelector('footer')"), "the workspace");
  // Chosen once, the moment the workspace is drawn: it is heard.
  await value("plugin:automation|activate_menu", { id: "open_directory" });
  await until(async () => (await value("plugin:automation|dialog_folder")) === repo, "the dialog at the repository");
  await value("plugin:automation|answer_dialog", { button: "取消" });
  await until(async () => (await value("plugin:automation|dialog_folder")) === null, "the dialog closed");

  // A tooltip the page shows goes as the dialog comes, also where the dialog does not cover it.
  await until(() => value("plugin:window|is_maximized"), "the maximised workspace");
  const tooltip = async () => {
    const [ground, box] = harness.pixels([[700, menu + 30], [700, menu + 60]]);
    return ground === TITLE_BAR && box !== TITLE_BAR && box !== "f4f6fb" && box;
  };
  xdo("mousemove", 698, menu + 19);
  await sleep(100);
  xdo("mousemove", 700, menu + 19);
  await until(tooltip, "the title bar's tooltip");
  harness.screenCapture([join(shots, "title-bar-tooltip.png"), 400, 0, 800, 200]);
  await value("plugin:automation|activate_menu", { id: "open_directory" });
  await until(() => value("plugin:automation|dialog_folder"), "the dialog");
  await until(async () => !(await tooltip()), "the tooltip gone");
  harness.screenCapture([join(shots, "title-bar-under-dialog.png"), 400, 0, 800, 200]);
  await value("plugin:automation|answer_dialog", { button: "取消" });
});

// Every control of the header (the user menu's drop-down panel aside) and
// every status item lies inside its bar, on one line.
const barLayout = () =>
  app.script(`const box = (el) => { const r = el.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height, right: r.right, bottom: r.bottom }; };
    // The most lines any one text of the element is drawn on.
    const textLines = (el) => { const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT); let most = 0;
      for (let t = walk.nextNode(); t; t = walk.nextNode()) { const r = document.createRange(); r.selectNodeContents(t); most = Math.max(most, new Set([...r.getClientRects()].map((q) => Math.round(q.top))).size); }
      return most; };
    const footer = document.querySelector("footer"), header = document.querySelector("header + div");
    const items = [...footer.querySelectorAll(":scope > div > span, :scope > div > div[role=status]")];
    const columns = [...footer.children].map((c) => ({ ...box(c), items: [...c.children].map((i) => ({ text: i.innerText.trim(), ...box(i) })) }));
    const toastText = footer.querySelector("[role=status] span");
    const syncError = header.querySelector(".text-warning");
    return { footer: box(footer), header: box(header), viewport: [innerWidth, innerHeight], columns,
      toastCut: toastText ? toastText.scrollWidth > toastText.clientWidth : null,
      syncError: syncError && { text: syncError.title, ...box(syncError) },
      headerItems: [...header.querySelectorAll("label, button, summary")].filter((el) => !el.closest("details > :not(summary)")).map((el) => ({ text: el.innerText.trim() || el.getAttribute("aria-label"), lines: textLines(el), ...box(el) })),
      statusItems: items.map((el) => ({ text: el.innerText.trim(), lines: el.getClientRects().length, ...box(el) })) };`);

function assertInsideBars(layout, what) {
  const { footer, header } = layout;
  for (const item of layout.statusItems) {
    assert.ok(item.h <= 18, `${what}: status item "${item.text}" is one line (${item.h} px high)`);
    assert.ok(item.y >= footer.y && item.bottom <= footer.bottom, `${what}: "${item.text}" inside the status bar vertically`);
    assert.ok(item.x >= footer.x - 0.5 && item.right <= footer.right + 0.5, `${what}: "${item.text}" inside the status bar across`);
  }
  for (const item of layout.headerItems) {
    assert.ok(item.lines <= 1, `${what}: header item "${item.text}" is one line (${item.lines})`);
    assert.ok(item.y >= header.y && item.bottom <= header.bottom, `${what}: header item "${item.text}" inside the header`);
    assert.ok(item.x >= header.x && item.right <= header.right, `${what}: header item "${item.text}" inside across`);
  }
}

test("the workspace at 1920 × 1080 and at its 960 × 600 minimum keeps every item inside its bar", async () => {
  // A folder that is not a repository: the sync fails and its toast fills the status bar's centre.
  // A GitHub name may be long; the user menu must not squeeze the sync control into two lines.
  const name = "Maximilian Alexander von Habsburg-Lothringen zu Österreich-Este";
  await app.script(`localStorage.setItem("quorvex.user", JSON.stringify({ state: { user: { login: "octo", name: arguments[0], avatar_url: null } }, version: 1 }))`, [name]);
  await app.refresh();
  await until(() => app.script("return document.querySelector('summary')?.textContent.includes(arguments[0])", [name]), "the long name in the header");
  await until(() => value("plugin:window|is_maximized"), "the maximised workspace");
  await until(async () => (await app.script("return innerWidth")) === SCREEN.width, "the page across the screen");
  await sleep(300);
  let layout = await barLayout();
  assert.deepEqual(layout.viewport, [SCREEN.width, SCREEN.height - menu]);
  assertInsideBars(layout, "1920 × 1080");
  await app.screenshot(join(shots, "workspace-1920x1080.png"));

  await value("plugin:window|unmaximize");
  await value("plugin:window|set_size", { width: 960, height: 600 });
  await until(async () => (await app.script("return innerWidth === 960 && innerHeight === 600")), "the page at 960 × 600");
  const { x, y } = geometry();
  xdo("mousemove", x + 480, y + menu + 300, "click", 1, "key", "ctrl+p");
  await until(() => app.script("return !!document.querySelector('footer [role=status]')"), "the sync's toast");
  layout = await barLayout();
  const toast = layout.statusItems.find((i) => i.text.startsWith("同步失败："));
  assert.ok(toast, JSON.stringify(layout.statusItems.map((i) => i.text)));
  for (const t of ["行 1, 列 1", "空格: 2", "UTF-8", "LF", "Markdown"])
    assert.ok(layout.statusItems.some((i) => i.text === t), `status bar has ${t}`);
  assertInsideBars(layout, "960 × 600 with a toast");
  // The toast is long enough to be cut with an ellipsis; the texts on the right stay whole, inside their column.
  assert.equal(layout.toastCut, true, "the toast is cut");
  const right = layout.columns[2];
  for (const item of right.items)
    assert.ok(item.x >= right.x - 0.5 && item.right <= right.right + 0.5, `"${item.text}" whole in its column`);
  assert.deepEqual(right.items.map((i) => i.text), ["行 1, 列 1", "空格: 2", "UTF-8", "LF", "Markdown"]);
  // The sync's error, cut to two lines here (whole in its tooltip), stands inside the header,
  // which keeps its height.
  const { syncError, header } = layout;
  assert.ok(syncError?.text.startsWith("git: "), JSON.stringify(syncError));
  near(syncError.h, 2 * 10.5 * 1.375, "two lines of the error", 1);
  assert.ok(syncError.y >= header.y && syncError.bottom <= header.bottom, "the error line inside the header");
  near(header.h, 3.5 * 13, "the header's height", 0.5);
  // The hints name the key this desktop uses.
  const hints = await app.script(`return { search: document.querySelector("header + div kbd").innerText,
    sync: document.querySelector('button[aria-label="同步到 GitHub"]').title }`);
  assert.deepEqual(hints, { search: "Ctrl+K", sync: "将笔记保存并推送到 GitHub (Ctrl+P)" });
  await app.screenshot(join(shots, "workspace-960x600.png"));
});

test("Chinese text is drawn in the CJK font the font stack names", async () => {
  const families = execFileSync("fc-list", [":", "family"], { encoding: "utf8" });
  assert.match(families, /Noto Sans CJK SC/, "scripts/setup installs fonts-noto-cjk");
  const m = await app.script(`const c = document.createElement("canvas").getContext("2d");
    const metrics = (font) => { c.font = font; const t = c.measureText("同步失败：笔记"); return [t.width, t.actualBoundingBoxAscent, t.actualBoundingBoxDescent].map((v) => v.toFixed(2)).join(" "); };
    const stack = getComputedStyle(document.body).fontFamily;
    return { stack, page: metrics("13px " + stack), noto: metrics('13px "Noto Sans CJK SC"') };`);
  // On Linux the installed font leads; the other families stay named.
  assert.match(m.stack, /^"Noto Sans CJK SC", -apple-system, .*"PingFang SC", .*"Microsoft YaHei", system-ui, sans-serif$/);
  assert.equal(m.page, m.noto, "the page's Chinese text measures as Noto Sans CJK SC");
});
