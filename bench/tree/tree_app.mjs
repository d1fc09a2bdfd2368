// File tree figures in the real application (WebKitGTK under Xvfb, through
// the end-to-end harness) on a real folder: a folder of 10,000 notes in one
// level (click on its row to the rows drawn; frame intervals while scrolling
// it with real wheel events) and a path 100 folders deep opened level by
// level. The same code runs in Chromium: web/bench/tree.mjs.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Harness } from "../../tests/e2e/harness.mjs";
import { bigFolderPaths, deepPaths, measureInPage, summary } from "../../web/bench/treeBenchPage.mjs";
import { sleep } from "../../tests/e2e/lib/wait.mjs";

const RUNS = Number(process.env.RUNS ?? 7);
const harness = new Harness(process.env.QUORVEX_BIN);
const repo = join(harness.home, "notes");
for (const p of [...bigFolderPaths(), ...deepPaths()]) {
  if (p.endsWith("/")) mkdirSync(join(repo, p), { recursive: true });
  else {
    mkdirSync(join(repo, p, ".."), { recursive: true });
    writeFileSync(join(repo, p), "");
  }
}

await harness.start({ windowManager: true });
const app = await harness.launch("bench");
const run = (name) =>
  app.asyncScript(`const done = arguments[arguments.length - 1];
    window.__bench.${name}().then(done, (e) => done({ error: String(e) }));`);
try {
  await app.script(
    `localStorage.setItem("quorvex.repo", JSON.stringify({ state: { activePath: arguments[0], recents: [] }, version: 1 }));
     location.hash = "#/workspace";`,
    [repo],
  );
  await app.refresh();
  const end = Date.now() + 15000;
  while (!(await app.script(`return !!document.querySelector('[data-path="库/万"]')`))) {
    if (Date.now() > end) throw new Error("the tree did not show 库/万");
    await sleep(100);
  }
  await app.script(`(${measureInPage})()`);

  const opens = [];
  for (let i = 0; i < RUNS; i++) opens.push(await run("openBig"));
  console.log(summary("click on a folder of 10,000 notes → rows drawn (ms)", opens));

  // Real wheel events over the list, frame intervals from requestAnimationFrame.
  const xdo = (...a) => execFileSync("xdotool", a.map(String), { env: harness.env, encoding: "utf8" });
  const id = xdo("search", "--name", "^Quorvex$").trim().split("\n").find((w) => xdo("getwindowname", w).trim() === "Quorvex");
  const g = Object.fromEntries(xdo("getwindowgeometry", "--shell", id).trim().split("\n").map((l) => l.split("=")));
  const r = await app.script(`const b = document.querySelector("[data-tree-list]").getBoundingClientRect();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2, inner: innerHeight };`);
  xdo("mousemove", Math.round(Number(g.X) + r.x), Math.round(Number(g.Y) + Number(g.HEIGHT) - r.inner + r.y));
  await app.script("window.__bench.startFrames()");
  for (let i = 0; i < 150; i++) {
    xdo("click", 5);
    await sleep(16);
  }
  await sleep(200);
  const frames = await app.script("return window.__bench.stopFrames()");
  console.log(summary(`frame interval while wheel-scrolling it (ms, ${frames.scrolled} px scrolled)`, frames.intervals));

  const levels = [];
  for (let i = 0; i < Math.min(RUNS, 3); i++) levels.push(await run("openDeep"));
  console.log(summary("100-deep path, one level: click → child row drawn (ms)", levels.flatMap((l) => l.perLevel)));
  console.log(summary("100-deep path, all levels opened one after another (ms)", levels.map((l) => l.total)));
} finally {
  await app.close();
  await harness.stop();
}
