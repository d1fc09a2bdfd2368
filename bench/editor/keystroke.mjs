// The editor and preview inside the real application (Xvfb, WebKitGTK, the
// real build): keystrokes typed with xdotool into the 5,000-line note with
// the preview open, timed in the page from keydown to the frame that shows
// it, isolated and in continuous typing; and the preview's render time for
// the note. Usage: dbus-run-session -- node bench/editor/keystroke.mjs build/quorvex
// [more builds...]: several builds are measured one after the other in one run.
import { Harness } from "../../tests/e2e/harness.mjs";
import { notesFolder, openWorkspace, sleep, until, xdo } from "../../tests/e2e/lib/notes.mjs";
import { PROBE, benchNote, median, pct } from "../../web/bench/editorFixture.mjs";

const binaries = process.argv.length > 2 ? process.argv.slice(2) : ["build/quorvex"];
let tag = "";
const line = (label, xs) =>
  console.log(`${(tag + label).padEnd(58)} median ${median(xs).toFixed(1).padStart(7)} ms   p90 ${pct(xs, 90).toFixed(1).padStart(7)} ms   max ${Math.max(...xs).toFixed(1).padStart(7)} ms   (n=${xs.length})`);

for (const binary of binaries) {
  tag = binaries.length > 1 ? `[${binary}] ` : "";
  await measure(binary);
}

async function measure(binary) {
  const harness = new Harness(binary);
  await harness.start({ windowManager: true });
  let app;
  try {
    const note = benchNote(5000);
    const repo = notesFolder(harness, "notes", { "bench.md": note });
    app = await harness.launch("bench");
    await until(() => app.script("return document.readyState === 'complete'"), "the page");
    await openWorkspace(app, repo, "bench.md");
    await until(() => app.script("return document.querySelectorAll('.prose-qx h2').length > 100"), "the rendered note", 120000);

    // One render per script call: WebDriver ends a script after 30 s.
    const renders = [];
    for (let run = 0; run < 3; run++)
      renders.push(...(await app.asyncScript(`const [n, tag, done] = arguments;
      (async () => {
        const view = document.querySelector(".cm-content").cmTile.root.view;
        const body = document.querySelector(".prose-qx");
        const out = [];
        for (let i = 0; i < n; i++) {
          const marker = "QXRENDER" + tag + "-" + i;
          const start = performance.now();
          view.dispatch({ changes: { from: 0, insert: marker + "\\n\\n" } });
          while (!body.firstElementChild?.textContent.includes(marker)) await new Promise((r) => setTimeout(r, 0));
          out.push(performance.now() - start);
          view.dispatch({ changes: { from: 0, to: marker.length + 2 } });
          await new Promise((r) => setTimeout(r, 50));
        }
        done(out);
      })();`, [1, run])));
    line("preview render, 5,000-line note", renders);

    await app.script(PROBE);
    // The content box of a long note reaches far below the window: focus the
    // view and put the cursor at the end from the page, then type for real.
    await app.script(`const view = document.querySelector(".cm-content").cmTile.root.view;
      view.focus(); view.dispatch({ selection: { anchor: view.state.doc.length } });`);
    xdo(harness, "key", "--clearmodifiers", "Return", "Return");
    const keys = Number(process.env.KEYS ?? 40);
    const modes = [["isolated keys", true, Math.min(keys, 10)], ["typing every 30 ms", false, keys]];
    // ONLY=typing or ONLY=isolated runs one of them.
    for (const [mode, isolated, n] of modes.filter(([, iso]) => !process.env.ONLY || (process.env.ONLY === "isolated") === iso)) {
      await app.script("window.__keys.splice(0)");
      const before = (await app.script(`return document.querySelector(".cm-content").cmTile.root.view.state.doc.length`));
      if (isolated) {
        for (let i = 0; i < n; i++) {
          xdo(harness, "type", "x");
          await until(() => app.script(`return document.querySelector(".prose-qx").textContent.includes(arguments[0])`, ["x".repeat(i + 1)]), "the preview", 300000);
          await sleep(100);
        }
      } else {
        // xdotool sends a key every delay/2 ms (the delay spans press and release).
        xdo(harness, "type", "--delay", "60", "y".repeat(n));
      }
      await until(async () => (await app.script(`return document.querySelector(".cm-content").cmTile.root.view.state.doc.length`)) === before + n, "all keys", 600000);
      await until(async () => (await app.script("return window.__keys.length")) >= n, "the frames", 600000);
      const keys = await app.script("return window.__keys");
      line(`keystroke to painted frame, ${mode}`, keys);
      console.log(`  frames within 16.7 ms: ${keys.filter((k) => k <= 16.7).length}/${keys.length}`);
    }
  } finally {
    await app?.close();
    await harness.stop();
  }
}
