// File tree figures in the plain browser (Chromium through playwright-core),
// over the in-memory stand-in bridge: a folder of 10,000 notes in one level
// (from the click on its row to the rows drawn, and frame times while
// scrolling it with the wheel) and a path 100 folders deep opened level by
// level. The same figures in the real application: bench/tree/run.sh.
// Run `npm run build` first.
import { launchBrowser, startServer } from "../tests/browser/harness.mjs";
import { treeShell } from "../tests/browser/treeShell.mjs";
import { bigFolderPaths, deepPaths, measureInPage, summary } from "./treeBenchPage.mjs";

const RUNS = Number(process.env.RUNS ?? 7);
const server = await startServer();
const browser = await launchBrowser();

async function page(paths) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 780 } });
  await context.addInitScript(treeShell(paths));
  const p = await context.newPage();
  await p.goto(`${server.url}#/workspace`);
  await p.locator('[data-path="库"]').waitFor();
  await p.evaluate(measureInPage);
  return { p, context };
}

try {
  {
    const { p, context } = await page(bigFolderPaths());
    const opens = [];
    for (let i = 0; i < RUNS; i++) opens.push(await p.evaluate(() => window.__bench.openBig()));
    console.log(summary("click on a folder of 10,000 notes → rows drawn (ms)", opens));
    // Wheel scrolling through the open folder, frame intervals from requestAnimationFrame.
    const box = await p.locator("[data-tree-list]").boundingBox();
    await p.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await p.evaluate(() => window.__bench.startFrames());
    for (let i = 0; i < 150; i++) {
      await p.mouse.wheel(0, 120);
      await p.waitForTimeout(16);
    }
    const frames = await p.evaluate(() => window.__bench.stopFrames());
    console.log(
      summary(`frame interval while wheel-scrolling it (ms, ${frames.scrolled} px scrolled)`, frames.intervals),
    );
    await context.close();
  }
  {
    const { p, context } = await page(deepPaths());
    const levels = [];
    for (let i = 0; i < Math.min(RUNS, 3); i++) levels.push(await p.evaluate(() => window.__bench.openDeep()));
    const perLevel = levels.flatMap((l) => l.perLevel);
    console.log(summary("100-deep path, one level: click → child row drawn (ms)", perLevel));
    console.log(
      summary(
        "100-deep path, all levels opened one after another (ms)",
        levels.map((l) => l.total),
      ),
    );
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
}
