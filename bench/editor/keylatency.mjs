// Per-key latency in the real application (Xvfb, WebKitGTK, the real build),
// keys typed with xdotool into a small note and into a 5 MB note with the
// preview open. For each key: the time from xdotool sending it (wall clock,
// so time spent queued behind earlier work counts) to the painted frame that
// shows it; the page's own keydown → painted frame; and the page's longest
// busy stretch in the second after it (when its thread was not free).
// Usage: dbus-run-session -- node bench/editor/keylatency.mjs build/quorvex [more builds...]
// KEYS=n keys per note (default 20), GAP=ms between isolated keys (default 400).
import { Harness } from "../../tests/e2e/harness.mjs";
import {
  notesFolder,
  openWorkspace,
  sleep,
  until,
  xdo,
} from "../../tests/e2e/lib/notes.mjs";
import {
  benchNote,
  largeNote,
  median,
  pct,
} from "../../web/bench/editorFixture.mjs";

const binaries =
  process.argv.length > 2 ? process.argv.slice(2) : ["build/quorvex"];
const KEYS = Number(process.env.KEYS ?? 20);
const GAP = Number(process.env.GAP ?? 400);
const notes = {
  "small.md": benchNote(60),
  "big.md": largeNote(5 * 1024 * 1024),
};

// In the page: keydown → painted frame (a message posted from the frame's
// animation callback runs once it is drawn), the wall-clock time of that
// frame, and the longest gap of a 4 ms ticker in the 1 s after each key.
const PROBE = `(() => {
  window.__lat = [];
  window.__painted = [];
  window.__busy = [];
  const content = document.querySelector(".cm-content");
  content.addEventListener("keydown", () => {
    const down = performance.now();
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => {
        window.__lat.push(performance.now() - down);
        window.__painted.push(Date.now());
      };
      ch.port2.postMessage(0);
    });
    let last = down, worst = 0;
    const tick = () => {
      const now = performance.now();
      worst = Math.max(worst, now - last);
      last = now;
      if (now - down < 1000) setTimeout(tick, 4);
      else window.__busy.push(worst);
    };
    setTimeout(tick, 4);
  }, true);
})()`;

const VIEW = `document.querySelector(".cm-content").cmTile.root.view`;
const docLength = (app) => app.script(`return ${VIEW}.state.doc.length`);
const row = (label, xs) =>
  console.log(
    `${label.padEnd(62)} median ${median(xs).toFixed(1).padStart(7)} ms  p90 ${pct(xs, 90).toFixed(1).padStart(7)} ms  max ${Math.max(
      ...xs,
    )
      .toFixed(1)
      .padStart(7)} ms  (n=${xs.length})`,
  );

for (const binary of binaries) await measure(binary);

async function measure(binary) {
  const harness = new Harness(binary);
  await harness.start({ windowManager: true });
  let app;
  try {
    const repo = notesFolder(harness, "notes", notes);
    app = await harness.launch("keys");
    await until(
      () => app.script("return document.readyState === 'complete'"),
      "the page",
    );
    for (const note of Object.keys(notes)) {
      await openWorkspace(app, repo, note);
      // The long note is one list of numbered paragraphs.
      await until(
        () =>
          app.script(
            "const b = document.querySelector('.prose-qx'); return !!b && (b.childElementCount > 3 || !!b.querySelector('li:nth-child(1000)'))",
          ),
        "the rendered note",
        180000,
      );
      await sleep(2000);
      await app.script(PROBE);
      await app.script(
        `const view = ${VIEW}; view.focus(); view.dispatch({ selection: { anchor: view.state.doc.length } });`,
      );
      for (const [mode, isolated] of [
        ["isolated keys", true],
        ["typing every 30 ms", false],
      ]) {
        await app.script(
          "window.__lat.splice(0); window.__busy.splice(0); window.__painted.splice(0)",
        );
        const before = await docLength(app);
        const sent = [];
        if (isolated) {
          for (let i = 0; i < KEYS; i++) {
            sent.push(Date.now());
            xdo(harness, "type", "x");
            await until(
              async () => (await docLength(app)) === before + i + 1,
              "the key",
              120000,
            );
            await sleep(GAP);
          }
        } else {
          // xdotool waits the delay after each key; the first goes at once.
          const t0 = Date.now();
          for (let i = 0; i < KEYS; i++) sent.push(t0 + 30 * i);
          xdo(harness, "type", "--delay", "30", "y".repeat(KEYS));
        }
        await until(
          async () => (await docLength(app)) === before + KEYS,
          "all keys",
          600000,
        );
        await until(
          async () => (await app.script("return window.__busy.length")) >= KEYS,
          "the probes",
          600000,
        );
        const lat = await app.script("return window.__lat");
        const busy = await app.script("return window.__busy");
        const painted = await app.script("return window.__painted");
        const tag = `[${binary}] ${note}, ${mode}`;
        row(
          `${tag}: sent → painted frame`,
          painted.map((p, i) => p - sent[i]),
        );
        row(`${tag}: keydown → painted frame`, lat);
        row(`${tag}: longest busy stretch`, busy);
        console.log(
          `  frames within 16.7 ms: ${lat.filter((k) => k <= 16.7).length}/${lat.length}`,
        );
      }
      await sleep(1500);
    }
  } finally {
    await app?.close();
    await harness.stop();
  }
}
