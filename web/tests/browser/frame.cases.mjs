import { check, fakeShell, near } from "./harness.mjs";

const box = async (locator) => {
  const b = await locator.boundingBox();
  check(b, "element has no box");
  return b;
};
const layout = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("quorvex.layout") ?? "null"));
// The main row's panels (the preview marks its own section as a panel too, inside its panel).
const panels = (page) => page.locator("[data-resize-panel]:not([data-resize-panel] *)");
const calls = (page) => page.evaluate(() => window.__calls);
// The column splitters of the main row (the outline has a row splitter of its own).
const splitters = (page) => page.locator('[role="separator"][aria-orientation="vertical"]');

const STATUS = { branch: "main", ahead: 3, behind: 0, dirty: false, modified: 0, untracked: 0 };
const REPO = "/home/u/notes";
const seedRepo = {
  content: `localStorage.setItem("quorvex.repo", JSON.stringify({ state: { activePath: ${JSON.stringify(REPO)}, recents: [] }, version: 1 }));`,
};

export const cases = [
  [
    "plain browser: the root route opens the workspace frame",
    async ({ page, url, shot }) => {
      await page.goto(url);
      await page.waitForURL(/#\/workspace$/);
      await page.getByText("未打开仓库").waitFor();
      await shot("workspace.png");

      const rootFont = await page.evaluate(() => getComputedStyle(document.documentElement).fontSize);
      check(rootFont === "13px", `root font ${rootFont}`);
      const bar = await box(page.locator("header").first());
      near(bar.y, 0, "title bar top");
      near(bar.height, 38, "title bar height");
      near(bar.width, 1280, "title bar width");
      const foot = await box(page.locator("footer").first());
      near(foot.height, 30, "status bar height");
      near(foot.y + foot.height, 780, "status bar bottom");
      check((await page.locator("header").first().innerText()).includes("Quorvex"), "title text");
      const colours = await page.evaluate(() => {
        const bg = (el) => getComputedStyle(el).backgroundColor;
        return [
          bg(document.querySelector("header")),
          bg(document.querySelector("footer")),
          bg(document.querySelector("#root > div")),
        ];
      });
      check(
        JSON.stringify(colours) === JSON.stringify(["rgb(238, 241, 246)", "rgb(238, 241, 246)", "rgb(255, 255, 255)"]),
        `theme colours ${colours}`,
      );

      const sync = page.getByRole("button", { name: "同步到 GitHub" });
      check(await sync.isDisabled(), "sync disabled without a repository");
      check((await sync.getAttribute("title")) === "请先打开或克隆一个仓库", "sync tooltip");
      check(await page.getByRole("button", { name: "关闭窗口" }).isDisabled(), "close disabled outside the shell");

      check((await splitters(page).count()) === 3, "three splitters");
      const p = panels(page);
      check((await p.count()) === 4, "four panels");
      near((await box(p.nth(0))).width, 200, "tree width");
      near((await box(p.nth(3))).width, 280, "AI panel width");
      const editor = (await box(p.nth(1))).width;
      near(editor, (await box(p.nth(2))).width, "editor and preview share the row", 1);
      near(editor, (1280 - 200 - 280 - 3) / 2, "editor width", 1);

      const doc = await page.evaluate(() => ({
        scroll: document.scrollingElement.scrollHeight - innerHeight,
        select: getComputedStyle(document.body).userSelect,
        inputSelect: getComputedStyle(document.querySelector("input")).userSelect,
      }));
      check(doc.scroll <= 0, "no document scroll");
      check(doc.select === "none" && doc.inputSelect === "text", `selection rules ${JSON.stringify(doc)}`);
      const status = await page.locator("footer").innerText();
      for (const t of ["行 1, 列 1", "空格: 2", "UTF-8", "LF", "Markdown"])
        check(status.includes(t), `status shows ${t}`);
      check((await page.getByPlaceholder("搜索笔记（至少2个字符）…").count()) === 1, "search box");
    },
  ],
  [
    "plain browser: sign-in card, not-desktop banner, skip",
    async ({ page, url, shot }) => {
      await page.goto(`${url}#/login/github`);
      await page.getByText("欢迎使用 Quorvex").waitFor();
      const card = await box(page.locator("main").locator(".."));
      near(card.width, 560, "card width");
      near(card.height, 540, "card height");
      near(card.x, (1280 - 560) / 2, "card centred across");
      near(card.y, (780 - 540) / 2, "card centred down");
      for (const t of [
        "Quorvex",
        "把笔记托管在 GitHub，用 AI 加速思考",
        "所有笔记 · 一个仓库",
        "AI 上下文助手",
        "本地优先 · 安全",
        "Token 仅保存在本地 · 永不上传",
      ])
        await page.getByText(t, { exact: true }).waitFor();
      const foot = await box(page.getByText("Token 仅保存在本地 · 永不上传"));
      check(foot.y + foot.height <= card.y + card.height, "footer inside the card");

      near((await box(page.getByRole("button", { name: "使用 GitHub 登录" }))).height, 2.75 * 13, "rem counts 13 px");
      await page.getByRole("button", { name: "使用 GitHub 登录" }).click();
      const banner = page.getByRole("alert");
      await banner.waitFor();
      check((await banner.innerText()).includes("桌面应用"), "not-desktop message");
      check(await page.getByRole("button", { name: "使用 GitHub 登录" }).isEnabled(), "button enabled after error");
      await shot("login.png");

      await page.getByRole("button", { name: "稍后配置 / 直接使用本地仓库" }).click();
      await page.waitForURL(/#\/workspace$/);
    },
  ],
  [
    "plain browser: a route the page does not have shows the router's not-found screen",
    async ({ page, url }) => {
      await page.goto(`${url}#/nowhere`);
      await page.getByRole("heading", { name: "Unexpected Application Error!" }).waitFor();
      await page.getByRole("heading", { name: "404 Not Found" }).waitFor();
      await page.getByText("Hey developer").waitFor();
      await page.evaluate(() => (location.hash = "#/login/github"));
      await page.getByText("欢迎使用 Quorvex").waitFor();
    },
  ],
  [
    "splitter drag clamps at the bound, follows back at once, persists at release",
    async ({ page, url }) => {
      await page.goto(`${url}#/workspace`);
      const tree = panels(page).nth(0);
      const grip = await box(splitters(page).nth(0));
      const x = grip.x + grip.width / 2;
      const y = grip.y + grip.height / 2;

      await page.mouse.move(x, y);
      await page.mouse.down({ button: "right" });
      await page.mouse.move(x + 100, y);
      await page.mouse.up({ button: "right" });
      near((await box(tree)).width, 200, "right button does not drag");

      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 500, y, { steps: 5 });
      near((await box(tree)).width, 420, "clamped at 420");
      await page.mouse.move(x + 490, y);
      near((await box(tree)).width, 410, "moving back resizes at once");
      check((await layout(page)).fileTree === 200, "nothing stored during the drag");
      await page.mouse.up();
      await page.waitForFunction(() => JSON.parse(localStorage.getItem("quorvex.layout")).fileTree === 410);
      const cursor = await page.evaluate(() => document.body.style.cursor);
      check(cursor === "", `body cursor restored, got ${cursor}`);

      const drag = async (index, dx) => {
        const g = await box(splitters(page).nth(index));
        await page.mouse.move(g.x + g.width / 2, g.y + g.height / 2);
        await page.mouse.down();
        await page.mouse.move(g.x + g.width / 2 + dx, g.y + g.height / 2, { steps: 4 });
        await page.mouse.up();
      };
      // The AI panel's splitter grows the panel to its right as the mouse moves left.
      await drag(2, -50);
      near((await box(panels(page).nth(3))).width, 330, "AI panel grows leftwards");
      // Editor and preview split in percent of their row.
      const row = (await box(panels(page).nth(1))).width + (await box(panels(page).nth(2))).width + 1;
      await drag(1, row / 10);
      await page.waitForFunction(
        () => Math.abs(JSON.parse(localStorage.getItem("quorvex.layout")).editorPercent - 60) < 0.5,
      );
      near((await box(panels(page).nth(1))).width / row, 0.6, "editor at 60 %", 0.01);
    },
  ],
  [
    "stored layout is clamped and written back; the AI toggle hides its panel",
    async ({ page, url }) => {
      await page.goto(`${url}#/workspace`);
      await page.evaluate(() => localStorage.setItem("quorvex.layout", JSON.stringify({ fileTree: 1000 })));
      await page.reload();
      await page.getByText("未打开仓库").waitFor();
      near((await box(panels(page).nth(0))).width, 420, "tree clamped");
      check((await layout(page)).fileTree === 420, "clamped value written back");

      await page.evaluate(() => localStorage.setItem("quorvex.layout", JSON.stringify({ previewCollapsed: true })));
      await page.reload();
      await page.getByText("未打开仓库").waitFor();
      check((await panels(page).count()) === 3, "preview gone");
      near((await box(panels(page).nth(1))).width, 1280 - 200 - 280 - 2, "editor takes the whole row", 1);

      await page.getByRole("button", { name: "收起 AI 助手" }).click();
      await page.getByRole("button", { name: "展开 AI 助手" }).waitFor();
      check((await splitters(page).count()) === 1, "AI splitter gone");
      check((await panels(page).count()) === 2, "AI panel gone");
      check((await layout(page)).aiPanelCollapsed === true, "collapsed state stored");
    },
  ],
  [
    "desktop shell: token leads to the workspace, status, ⌘P sync, legacy token moved",
    async ({ page, context, url, shot }) => {
      await context.addInitScript(
        fakeShell({
          secrets: { "github-token": "tok" },
          fetch_github_user: { ok: { login: "octo", name: "Octo Cat", avatar_url: null } },
          repo_status: { ok: STATUS },
          commit_and_push: { ok: null },
        }),
      );
      await context.addInitScript(seedRepo);
      await context.addInitScript({ content: `localStorage.setItem("quorvex.githubToken", "old-token");` });
      await page.goto(url);
      await page.waitForURL(/#\/workspace$/);
      await page.getByText("Octo Cat").waitFor();
      await page.locator("footer").getByText("main", { exact: true }).waitFor();

      const footer = page.locator("footer");
      check((await footer.getByText("3", { exact: true }).count()) === 1, "ahead count shown");
      check((await footer.locator('[title="工作区干净"]').count()) === 1, "branch tooltip");
      check((await page.locator("header").first().innerText()).includes(REPO), "title is the repository");

      let log = await calls(page);
      const names = log.map((c) => c.cmd);
      const minSize = names.indexOf("plugin:window|set_min_size");
      check(minSize >= 0 && names.indexOf("plugin:window|maximize") > minSize, `workspace window sizing: ${names}`);
      check(JSON.stringify(log[minSize].args) === JSON.stringify({ width: 960, height: 600 }), "minimum 960 × 600");
      const moved = log.find((c) => c.cmd === "plugin:secrets|set");
      check(moved && moved.args.name === "github-token" && moved.args.value === "old-token", "legacy token moved");
      check((await page.evaluate(() => localStorage.getItem("quorvex.githubToken"))) === null, "legacy key removed");

      await page.keyboard.press("Control+p");
      await page.getByRole("status").getByText("已同步到 GitHub").waitFor();
      await shot("workspace-desktop.png");
      log = await calls(page);
      const commits = log.filter((c) => c.cmd === "commit_and_push");
      check(commits.length === 1, `one commit_and_push, got ${commits.length}`);
      const args = commits[0].args;
      check(
        args.repoPath === REPO && args.token === "old-token" && args.authorName === "Quorvex User",
        JSON.stringify(args),
      );
      check(/^同步 \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/.test(args.message), `commit message ${args.message}`);
      const after = log.slice(log.indexOf(commits[0]) + 1).map((c) => c.cmd);
      check(after.includes("repo_status"), "status refreshed after the sync");

      // Two shortcut presses in the same frame start one sync.
      await page.evaluate(() => {
        for (let i = 0; i < 2; i++) window.dispatchEvent(new KeyboardEvent("keydown", { key: "P", metaKey: true }));
      });
      await page.waitForTimeout(300);
      const total = (await calls(page)).filter((c) => c.cmd === "commit_and_push").length;
      check(total === 2, `a double press made ${total - 1} more syncs`);
    },
  ],
  [
    "desktop shell: a failed sync's long text stays beside the controls, inside the window, and the header keeps its height",
    async ({ page, context, url }) => {
      const failure = `git: could not find repository at '/home/u/${"Z".repeat(200)}'; class=Repository (6)`;
      await context.addInitScript(fakeShell({ repo_status: { ok: STATUS }, commit_and_push: { err: failure } }));
      await context.addInitScript(seedRepo);
      await page.setViewportSize({ width: 960, height: 600 });
      await page.goto(`${url}#/workspace`);
      await page.locator("footer").getByText("main", { exact: true }).waitFor();
      // The workspace's header: the bar under the title bar.
      const header = page.locator("header + div").first();
      const headerBefore = await header.evaluate((el) => el.getBoundingClientRect().height);
      await page.keyboard.press("Control+p");
      const line = header.getByText(failure, { exact: true });
      await line.waitFor();
      const box = await line.evaluate((el) => {
        const r = el.getBoundingClientRect();
        const lineHeight = parseFloat(getComputedStyle(el).lineHeight);
        return {
          left: r.left,
          right: r.right,
          lines: Math.round(r.height / lineHeight),
          view: innerWidth,
          title: el.title,
        };
      });
      const headerAfter = await header.evaluate((el) => el.getBoundingClientRect().height);
      check(
        box.left >= 0 && box.right <= box.view && box.lines <= 2 && box.title === failure,
        `the sync's failure at ${JSON.stringify(box)}`,
      );
      check(headerAfter === headerBefore, `the header grew from ${headerBefore} to ${headerAfter} px`);
    },
  ],
  [
    "desktop shell: no token leads to the sign-in page, which sizes the window",
    async ({ page, context, url }) => {
      await context.addInitScript(fakeShell({}));
      await page.goto(url);
      await page.waitForURL(/#\/login\/github$/);
      await page.getByText("欢迎使用 Quorvex").waitFor();
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "plugin:window|center"));
      const win = (await calls(page)).filter((c) => c.cmd.startsWith("plugin:window|"));
      const seq = win.map((c) => `${c.cmd.slice(14)} ${JSON.stringify(c.args)}`);
      const expected = ['set_min_size {"width":560,"height":540}', 'set_size {"width":560,"height":540}', "center {}"];
      check(JSON.stringify(seq) === JSON.stringify(expected), `window calls ${JSON.stringify(seq)}`);
    },
  ],
  [
    "desktop shell: a title double click toggles once, search waits 500 ms, the menu opens a folder, sign-out",
    async ({ page, context, url }) => {
      await context.addInitScript(
        fakeShell({
          secrets: { "github-token": "tok" },
          fetch_github_user: { ok: { login: "octo", name: null, avatar_url: null } },
          repo_status: { ok: STATUS },
          search_notes: { ok: [{ path: "a/ab.md", name: "ab.md" }] },
          "plugin:dialog|open": { ok: "/home/u/other" },
        }),
      );
      await context.addInitScript(seedRepo);
      await page.goto(`${url}#/workspace`);
      await page.getByText("octo", { exact: true }).waitFor();
      const count = async (cmd) => (await calls(page)).filter((c) => c.cmd === cmd).length;

      await page.locator("header").first().getByText(REPO).dblclick();
      await page.waitForTimeout(50);
      check((await count("plugin:window|toggle_maximize")) === 1, "title double click toggles once");
      await page.getByRole("button", { name: "最小化窗口" }).dblclick();
      check((await count("plugin:window|toggle_maximize")) === 1, "double click on a button does not toggle");

      const input = page.getByPlaceholder("搜索笔记（至少2个字符）…");
      await page.keyboard.press("Control+k");
      check(await input.evaluate((el) => el === document.activeElement), "⌘K focuses the search");
      await page.keyboard.type("a");
      await page.waitForTimeout(600);
      check((await count("search_notes")) === 0, "one character searches nothing");
      // Timed in the page, from the keystroke to the call, so a slow driver cannot shorten it.
      await input.evaluate((el) =>
        el.addEventListener("keydown", () => (window.__typed = performance.now()), { once: true }),
      );
      await page.keyboard.type("b");
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "search_notes"));
      const waited = await page.evaluate(
        () => window.__calls.find((c) => c.cmd === "search_notes").at - window.__typed,
      );
      check(waited >= 450, `search waited ${waited} ms`);
      const search = (await calls(page)).find((c) => c.cmd === "search_notes");
      check(search.args.query === "ab" && search.args.repoPath === REPO, JSON.stringify(search.args));
      await page.getByRole("button", { name: "清除搜索" }).click();
      check((await input.inputValue()) === "", "clear empties the query");

      await page.evaluate(() => window.__emit("menu:open_directory"));
      await page.locator("header").first().getByText("/home/u/other").waitFor();
      const dialogs = (await calls(page)).filter((c) => c.cmd === "plugin:dialog|open");
      check(dialogs.length === 1, `one event opens one dialog, got ${dialogs.length}`);
      const dialog = dialogs[0];
      check(dialog.args.directory === true && dialog.args.multiple === false, JSON.stringify(dialog.args));
      check(dialog.args.title === "打开笔记目录", "dialog title");
      await page.waitForFunction(() =>
        window.__calls.some((c) => c.cmd === "repo_status" && c.args.repoPath === "/home/u/other"),
      );

      await page.getByText("octo", { exact: true }).click();
      await page.getByRole("button", { name: "退出登录" }).click();
      await page.waitForURL(/#\/login\/github$/);
      const deleted = (await calls(page)).find((c) => c.cmd === "plugin:secrets|delete");
      check(deleted && deleted.args.name === "github-token", "token removed on sign-out");
      const user = await page.evaluate(() => JSON.parse(localStorage.getItem("quorvex.user")).state.user);
      check(user === null, "cached user cleared");
    },
  ],
  [
    "desktop shell: the sign-in button runs the device flow through to the workspace",
    async ({ page, context, url }) => {
      await context.addInitScript(
        fakeShell({
          start_device_flow: {
            ok: {
              device_code: "dc",
              user_code: "WDJB-MJHT",
              verification_uri: "https://github.com/login/device",
              interval: 1,
              expires_in: 900,
            },
          },
          poll_device_flow: { ok: { access_token: "gho_new", next_interval_secs: 5 } },
          fetch_github_user: { ok: { login: "octo", name: "Octo Cat", avatar_url: null } },
        }),
      );
      await page.goto(url);
      await page.waitForURL(/#\/login\/github$/);
      await page.getByRole("button", { name: "使用 GitHub 登录" }).click();
      await page.getByText("WDJB-MJHT").waitFor();
      check(await page.getByRole("button", { name: "使用 GitHub 登录" }).isDisabled(), "button disabled while pending");
      await page.waitForURL(/#\/workspace$/);
      await page.getByText("Octo Cat").waitFor();

      const log = await calls(page);
      const start = log.find((c) => c.cmd === "start_device_flow");
      check(
        /^[A-Za-z0-9]{20}$/.test(start.args.clientId) && start.args.scope === "repo read:user",
        JSON.stringify(start.args),
      );
      const poll = log.find((c) => c.cmd === "poll_device_flow");
      check(
        poll.args.deviceCode === "dc" && poll.args.lastIntervalSecs === 1 && poll.args.clientId === start.args.clientId,
        JSON.stringify(poll.args),
      );
      const opened = log.find((c) => c.cmd === "plugin:opener|open_url");
      check(opened?.args.url === "https://github.com/login/device", "verification address opened");
      const stored = log.find((c) => c.cmd === "plugin:secrets|set");
      check(stored?.args.name === "github-token" && stored.args.value === "gho_new", "token stored");
    },
  ],
];
