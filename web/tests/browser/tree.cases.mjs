// The file tree in the plain browser: the demonstration tree, the order of a
// level (Chromium's ICU against the fixture that the real application is
// checked against too), and the create popover and context menu over a
// stand-in notes folder.
import { readFileSync } from "node:fs";
import { check, near } from "./harness.mjs";
import { treeShell } from "./treeShell.mjs";

const collation = JSON.parse(readFileSync(new URL("./collation.json", import.meta.url), "utf8"));
const rows = (page) =>
  page.locator("[data-tree-list] [data-path]").evaluateAll((els) => els.map((e) => e.dataset.path));
const calls = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

export const cases = [
  [
    "tree: the demonstration tree without a repository",
    async ({ page, url, shot }) => {
      await page.goto(`${url}#/workspace`);
      await page.getByText("未连接仓库，正在使用示例数据。").waitFor();
      const want = [
        "Daily",
        "Daily/2026-04-26.md",
        "Daily/2026-04-25.md",
        "Daily/2026-04-24.md",
        "Projects",
        "Projects/Quorvex 路线图.md",
        "Projects/设计语言.md",
        "README.md",
        "inbox.md",
      ];
      const got = await rows(page);
      check(same(got, want), `demonstration rows ${got}`);
      const notice = await page.locator("[data-tree-list] > div").first().innerText();
      check(
        notice === "未连接仓库，正在使用示例数据。\n到「选择仓库」页面克隆或打开本地目录即可看到真实笔记。",
        `notice ${JSON.stringify(notice)}`,
      );
      check((await page.getByRole("button", { name: "刷新文件树" }).count()) === 0, "no refresh button");
      const plus = page.getByRole("button", { name: "新建文件或文件夹" });
      check((await plus.isDisabled()) && (await plus.getAttribute("title")) === "连接仓库后可新建", "plus disabled");
      check((await page.getByRole("button", { name: "收起文件夹" }).count()) === 2, "top-level folders open");

      // Rows: 12.5 px, indented 6 + 12 px per level; no menu, no drag, no rename.
      const look = await page.locator('[data-path="Daily/2026-04-26.md"]').evaluate((el) => ({
        font: getComputedStyle(el).fontSize,
        indent: getComputedStyle(el).paddingLeft,
        draggable: el.draggable,
      }));
      check(same(look, { font: "12.5px", indent: "18px", draggable: false }), `file row ${JSON.stringify(look)}`);
      await page.locator('[data-path="README.md"]').click({ button: "right" });
      await page.getByText("Daily", { exact: true }).dblclick();
      check(
        (await page.getByRole("menu").count()) === 0 && (await page.locator("[data-tree-list] input").count()) === 0,
        "no menu or rename",
      );

      const outline = page.getByRole("region", { name: "大纲面板" });
      await outline.getByText("没有标题").waitFor();
      near((await outline.boundingBox()).height, 200, "outline height");
      await shot("tree-demo.png");
      // Its splitter: up makes it taller, down smaller, within 100 to 420 px; stored at the release.
      const grip = await page.locator('[role="separator"][aria-orientation="horizontal"]').boundingBox();
      const gx = grip.x + grip.width / 2;
      const gy = grip.y + grip.height / 2;
      await page.mouse.move(gx, gy);
      await page.mouse.down();
      await page.mouse.move(gx, gy - 500, { steps: 5 });
      near((await outline.boundingBox()).height, 420, "outline at its maximum");
      await page.mouse.move(gx, gy + 400, { steps: 5 });
      near((await outline.boundingBox()).height, 100, "outline at its minimum");
      await page.mouse.up();
      await page.waitForFunction(() => JSON.parse(localStorage.getItem("quorvex.layout")).outlineHeight === 100);
      await page.getByRole("button", { name: "收起大纲" }).click();
      await page.getByRole("button", { name: "展开大纲" }).waitFor();
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("quorvex.layout")).outlineOpen);
      check(stored === false, "outline fold stored");
    },
  ],
  [
    "tree: a level in the tree's own order, as Chromium's ICU sorts it",
    async ({ page, context, url, shot }) => {
      await context.addInitScript(treeShell([...collation.names, "b/", "A/"]));
      await page.goto(`${url}#/workspace`);
      await page.locator('[data-path="Ω.md"]').waitFor();
      const got = await rows(page);
      check(same(got, ["A", "b", ...collation.sorted]), `order ${got}`);
      const listed = await calls(page, "list_notes");
      check(
        same(
          listed.map((a) => a.sub),
          [null, "A", "b"],
        ),
        `listings ${JSON.stringify(listed)}`,
      );
      await shot("tree-order.png");
    },
  ],
  [
    "tree: create through the popover, the context menu inside the viewport",
    async ({ page, context, url, shot }) => {
      await context.addInitScript(
        treeShell(["Daily/2026-04-26.md", "Daily/Sub/", "inbox.md"], {
          notes: { "Daily/2026-04-26.md": "# 今天\n\n## 待办\n### 细节\n" },
        }),
      );
      await page.setViewportSize({ width: 960, height: 600 });
      await page.goto(`${url}#/workspace`);
      await page.locator('[data-path="Daily/2026-04-26.md"]').click();
      // The outline follows the opened note.
      const outline = page.getByRole("region", { name: "大纲面板" });
      await outline.getByText("细节").waitFor();
      check(
        same(await outline.locator("button:has(span)").allInnerTexts(), ["H1\n今天", "H2\n待办", "H3\n细节"]),
        "outline items",
      );

      // From the keyboard: the plus button opens the choices, and the first takes the focus.
      await page.getByRole("button", { name: "新建文件或文件夹" }).focus();
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("dialog", { name: "新建" });
      check(
        await dialog.getByRole("button", { name: "新建笔记" }).evaluate((e) => e === document.activeElement),
        "the first choice focused",
      );
      await page.keyboard.press("Enter");
      check((await dialog.innerText()).includes("位置：Daily/"), "location follows the active note");
      const field = dialog.getByRole("textbox");
      check(
        (await field.inputValue()) === "未命名.md" && (await field.evaluate((e) => e === document.activeElement)),
        "name field focused",
      );
      const plusBox = await page.getByRole("button", { name: "新建文件或文件夹" }).boundingBox();
      const box = await dialog.boundingBox();
      // Right edges aligned with the plus button's, unless that would leave the viewport.
      near(box.x, Math.max(8, plusBox.x + plusBox.width - box.width), "popover left", 1);
      near(box.y, plusBox.y + plusBox.height + 4, "popover under the plus button", 1);
      await shot("tree-popover.png");
      await field.fill("日记");
      await field.press("Enter");
      await page.locator('[data-path="Daily/日记.md"]').waitFor();
      check(
        same(await calls(page, "create_note"), [
          { repoPath: "/home/u/notes", relPath: "Daily/日记.md", content: "# 日记\n\n" },
        ]),
        "create_note",
      );
      check((await dialog.count()) === 0, "popover closed");

      // Right-click near the bottom right corner: the menu stays inside by its assumed size.
      await page
        .locator('[data-path="Daily"]')
        .evaluate((el) =>
          el.dispatchEvent(
            new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 955, clientY: 595, button: 2 }),
          ),
        );
      const menu = page.getByRole("menu", { name: "文件树操作" });
      const m = await menu.boundingBox();
      near(m.x, 960 - 168 - 8, "menu left");
      near(m.y, 600 - 176 - 8, "menu top");
      check(m.y + m.height <= 600 && m.x + m.width <= 960, `menu inside ${JSON.stringify(m)}`);
      check(
        same(await menu.getByRole("menuitem").allInnerTexts(), ["新建笔记", "新建文件夹", "重命名", "删除"]),
        "folder menu items",
      );
      await shot("tree-context-menu.png");
      await page.keyboard.press("Escape");
      check((await menu.count()) === 0, "Escape closes the menu");
    },
  ],
  [
    "tree: a folder of 1,000 notes draws the rows in view, and every row stays reachable",
    async ({ page, context, url, shot }) => {
      const notes = Array.from({ length: 1000 }, (_, i) => `大/n ${i + 1}.md`);
      await context.addInitScript(treeShell(notes));
      await page.goto(`${url}#/workspace`);
      await page.locator('[data-path="大/n 1.md"]').waitFor();
      const drawn = () => page.locator('[data-tree-list] [data-path^="大/"]').count();
      check((await drawn()) < 200, `only rows near the view drawn, got ${await drawn()}`);

      // The last note is at the bottom of the scrolled list, in its place.
      const list = page.locator("[data-tree-list]");
      await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
      const last = page.locator('[data-path="大/n 1000.md"]');
      await last.waitFor();
      const [l, box] = [await last.boundingBox(), await list.boundingBox()];
      near(l.y + l.height, box.y + box.height, "the last note at the bottom", 2);
      await shot("tree-big-folder-end.png");

      // Tab walks note after note past the drawn rows, and Shift+Tab back.
      await list.evaluate((el) => (el.scrollTop = 0));
      await page.locator('[data-path="大/n 1.md"]').focus();
      for (let i = 0; i < 150; i++) await page.keyboard.press("Tab");
      const focused = () => page.evaluate(() => document.activeElement?.dataset?.path);
      check((await focused()) === "大/n 151.md", `Tab reached ${await focused()}`);
      for (let i = 0; i < 10; i++) await page.keyboard.press("Shift+Tab");
      check((await focused()) === "大/n 141.md", `Shift+Tab reached ${await focused()}`);
      await page.keyboard.press("Enter");
      await page.waitForFunction(() =>
        window.__calls.some((c) => c.cmd === "read_note" && c.args.relPath === "大/n 141.md"),
      );

      // The header search finds a note far below the drawn rows.
      await page.getByPlaceholder("搜索笔记（至少2个字符）…").fill("n 777.");
      await page.waitForFunction(() => document.querySelectorAll('[data-tree-list] [data-path^="大/"]').length === 1);
      check(
        (await page.locator('[data-tree-list] [data-path^="大/"]').getAttribute("data-path")) === "大/n 777.md",
        "search result",
      );
    },
  ],
  [
    "tree: long failure texts stay in their places: a rename's refusal, the listing's banner, the error line",
    async ({ page, context, url, shot }) => {
      const long = `${"W".repeat(200)}.md`;
      await context.addInitScript(treeShell(["short.md", long]));
      await page.setViewportSize({ width: 960, height: 600 });
      await page.goto(`${url}#/workspace`);
      const list = page.locator("[data-tree-list]");
      const sideways = () => list.evaluate((el) => el.scrollWidth - el.clientWidth);
      // Lines each text of the element is drawn on, and whether they overflow its box.
      const drawn = (locator) =>
        locator.evaluate((el) => {
          const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
          let lines = 0;
          for (let t = walk.nextNode(); t; t = walk.nextNode()) {
            const r = document.createRange();
            r.selectNodeContents(t);
            lines = Math.max(lines, new Set([...r.getClientRects()].map((q) => Math.round(q.top))).size);
          }
          return { lines, spills: el.scrollHeight > el.clientHeight + 1 };
        });

      await page.locator('[data-path="short.md"]').click({ button: "right" });
      await page.getByRole("menu").getByText("重命名").click();
      const field = list.getByRole("textbox", { name: "文件名" });
      await field.fill(long);
      await field.press("Enter");
      await list.getByText(`目标已存在：${long}`).waitFor();
      check((await sideways()) <= 0, `the refusal widens the tree by ${await sideways()} px`);
      await field.press("Escape");

      // A failing read and a failing listing, with texts as long as a path can make them.
      const failure = `invalid path: /home/u/${"Z".repeat(300)}/x.md`;
      await page.evaluate((text) => {
        const shell = window.__QUORVEX__;
        const invoke = shell.invoke.bind(shell);
        shell.invoke = (cmd, args) =>
          cmd === "list_notes" || cmd === "read_note" ? Promise.reject(text) : invoke(cmd, args);
      }, failure);
      await page.locator(`[data-path="${long}"]`).click();
      const line = page.locator("#root > div > [role=alert]");
      await line.waitFor();
      const shown = await drawn(line);
      check(shown.lines === 1 && !shown.spills, `the error line ${JSON.stringify(shown)}`);
      const [lineBox, strip] = [await line.boundingBox(), await page.locator("[data-resize-container]").boundingBox()];
      check(lineBox.y + lineBox.height <= strip.y + 0.5, "the error line ends above the panels");
      check((await line.locator(`[title="${failure}"]`).count()) === 1, "the whole text in the line's tooltip");

      await page.getByRole("button", { name: "刷新文件树" }).click();
      await list.getByText(`读取失败：${failure}`).waitFor();
      check((await sideways()) <= 0, `the banner widens the tree by ${await sideways()} px`);
      await shot("tree-long-failures.png");
    },
  ],
];
