// The editor and preview in the plain browser (Debian's chromium): the
// preview's render time for the 5,000-line note (full pipeline, median of
// runs), and the time from each keystroke to the frame that shows it while
// the preview is open, for that note and for the hostile large notes.
// Run after `npm run build`. BUILDS=before=/path/to/dist,after=../dist
// measures several builds side by side, alternating, in one run.
import { DIST, fakeShell, launchBrowser, startServer } from "../tests/browser/harness.mjs";
import { PROBE, benchNote, largeNote, median, pct, tableNote } from "./editorFixture.mjs";

const REPO = "/bench/notes";
const KEYS = Number(process.env.KEYS ?? 60);
const BUILDS = (process.env.BUILDS ?? `this=${DIST}`).split(",").map((b) => b.split("="));

const servers = await Promise.all(BUILDS.map(([, dir]) => startServer(dir)));
const browser = await launchBrowser();

async function openNote(server, text) {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  await context.addInitScript(
    fakeShell({
      notes: { "bench.md": text },
      repo_status: { ok: { branch: "main", ahead: 0, behind: 0, dirty: false, modified: 0, untracked: 0 } },
    }),
  );
  await context.addInitScript({
    content: `localStorage.setItem("quorvex.repo", JSON.stringify({ state: { activePath: ${JSON.stringify(REPO)}, recents: [] }, version: 1 }));
      localStorage.setItem("quorvex.workspaceSession", JSON.stringify({ lastActiveByRepo: { ${JSON.stringify(REPO)}: "bench.md" } }));
      localStorage.setItem("quorvex.user", JSON.stringify({ state: { user: { login: "b", name: "B", avatar_url: null } }, version: 1 }));
      localStorage.setItem("quorvex.githubToken", "");`,
  });
  const page = await context.newPage();
  await page.goto(`${server.url}#/workspace`);
  await page.locator(".cm-content").waitFor({ timeout: 120000 });
  await page.waitForFunction(() => document.querySelector(".prose-qx")?.childElementCount > 0, null, {
    timeout: 120000,
  });
  return { page, context };
}

// Continuous typing (a key every 30 ms), or isolated keys, each typed once
// the preview has caught up with the one before.
async function keystrokes(page, count, isolated = false) {
  await page.evaluate(PROBE);
  await page.click(".cm-content");
  await page.keyboard.press("Control+End");
  // A paragraph of its own, so the keys show in the preview whatever ends the note.
  await page.keyboard.press("Enter");
  await page.keyboard.press("Enter");
  await page.evaluate(() => window.__keys.splice(0));
  for (let i = 0; i < count; i++) {
    await page.keyboard.type("x", { delay: 30 });
    if (isolated)
      await page.waitForFunction(
        (n) => document.querySelector(".prose-qx").textContent.includes("x".repeat(n)),
        i + 1,
        { timeout: 120000, polling: 50 },
      );
  }
  // Every change reaches the preview in the end.
  await page.waitForFunction(
    (n) => document.querySelector(".cm-content").cmTile.root.view.state.doc.toString().endsWith("x".repeat(n)),
    count,
  );
  return page.evaluate(() => window.__keys);
}

// The preview's full render of the text, timed in the page: a change that
// makes the pipeline run, until its result is in the DOM.
async function renderTimes(page, runs) {
  return page.evaluate(async (n) => {
    const view = document.querySelector(".cm-content").cmTile.root.view;
    const body = document.querySelector(".prose-qx");
    const out = [];
    for (let i = 0; i < n; i++) {
      const marker = `QXRENDER${i}`;
      const start = performance.now();
      view.dispatch({ changes: { from: 0, insert: `${marker}\n\n` } });
      while (!body.firstElementChild?.textContent.includes(marker)) await new Promise((r) => setTimeout(r, 0));
      out.push(performance.now() - start);
      view.dispatch({ changes: { from: 0, to: marker.length + 2 } });
      await new Promise((r) => setTimeout(r, 50));
    }
    return out;
  }, runs);
}

const line = (label, xs) =>
  console.log(
    `${label.padEnd(44)} median ${median(xs).toFixed(1).padStart(7)} ms   p90 ${pct(xs, 90).toFixed(1).padStart(7)} ms   max ${Math.max(
      ...xs,
    )
      .toFixed(1)
      .padStart(7)} ms   (n=${xs.length})`,
  );

try {
  const note = benchNote(5000);
  console.log(
    `5,000-line note: ${note.length} UTF-16 units, ${(note.match(/\$\$/g) ?? []).length / 2} display formulas, ${(note.match(/```ts/g) ?? []).length} code blocks`,
  );
  for (const [b, [name]] of BUILDS.entries()) {
    const { page, context } = await openNote(servers[b], note);
    line(`[${name}] preview render, 5,000-line note`, await renderTimes(page, 5));
    for (const [mode, isolated, n] of [
      ["isolated keys", true, 15],
      ["typing every 30 ms", false, KEYS],
    ]) {
      await page.evaluate(() => window.__keys?.splice(0));
      const keys = await keystrokes(page, n, isolated);
      line(`[${name}] keystroke to painted frame, ${mode}`, keys);
      console.log(`  frames within 16.7 ms: ${keys.filter((k) => k <= 16.7).length}/${keys.length}`);
    }
    await context.close();
  }
  for (const [label, text] of [
    ["5 MB note", largeNote(5 * 1024 * 1024)],
    ["10,000-row table", tableNote(10000)],
  ]) {
    for (const [b, [name]] of BUILDS.entries()) {
      const { page, context } = await openNote(servers[b], text);
      line(`[${name}] preview render, ${label}`, await renderTimes(page, 3));
      line(`[${name}] keystroke to painted frame, ${label}, isolated`, await keystrokes(page, 5, true));
      await context.close();
    }
  }
} finally {
  await browser.close();
  await Promise.all(servers.map((s) => s.close()));
}
