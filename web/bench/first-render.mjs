// Prints the built page's asset sizes (raw and Brotli) and the time to first
// render in the plain browser: the median of several cold loads, each in a new
// browser context, measured from navigation start to the moment the page's
// root first holds content, and to the first contentful paint.
import { execFileSync } from "node:child_process";
import { readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { DIST, launchBrowser, startServer } from "../tests/browser/harness.mjs";

const LOADS = Number(process.env.LOADS ?? 15);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

for (const file of ["index.html", ...readdirSync(join(DIST, "assets")).map((f) => `assets/${f}`)]) {
  const path = join(DIST, file);
  const brotli = execFileSync("brotli", ["-c", "-q", "11", path]).length;
  console.log(
    `${file.padEnd(28)} ${String(statSync(path).size).padStart(9)} bytes raw ${String(brotli).padStart(8)} bytes brotli`,
  );
}

const server = await startServer();
const browser = await launchBrowser();
const probe = `
  new MutationObserver((_, obs) => {
    const root = document.getElementById("root");
    if (root && root.firstChild) { window.__firstRender = performance.now(); obs.disconnect(); }
  }).observe(document, { childList: true, subtree: true });`;
try {
  for (const [label, route, ready] of [
    ["workspace (plain browser)", "#/workspace", "footer"],
    ["sign-in page", "#/login/github", "main"],
  ]) {
    const render = [];
    const paint = [];
    for (let i = 0; i < LOADS; i++) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 780 } });
      await context.addInitScript({ content: probe });
      const page = await context.newPage();
      await page.goto(server.url + route);
      await page.locator(ready).first().waitFor();
      await page.waitForFunction(() => performance.getEntriesByName("first-contentful-paint").length > 0);
      const t = await page.evaluate(() => ({
        render: window.__firstRender,
        fcp: performance.getEntriesByName("first-contentful-paint")[0].startTime,
      }));
      render.push(t.render);
      paint.push(t.fcp);
      await context.close();
    }
    console.log(
      `${label}: first render median ${median(render).toFixed(1)} ms, first contentful paint median ${median(paint).toFixed(1)} ms (${LOADS} loads)`,
    );
  }
} finally {
  await browser.close();
  await server.close();
}
