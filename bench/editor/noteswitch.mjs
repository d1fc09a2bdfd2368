// Switching notes in the real application (Xvfb, WebKitGTK, the real build):
// a real X click on another note in the tree, then the time from the click's
// event in the page to the painted frame whose editor shows the new note, and
// to the painted frame whose preview shows it; and, for the note's first
// opening, whether KaTeX's main faces were still not loaded in the frame
// that showed it (WebKit draws a loading face's glyphs blank), when they
// were, and when the text went to the preview's worker and came back. Notes of a few
// hundred lines with prose, math, tables and code, switched back and forth.
// Usage: dbus-run-session -- node bench/editor/noteswitch.mjs [BUILD...]
//   (default build/quorvex). SWITCHES=n (default 12), LINES=n (default 300),
//   SETTLE=ms with the workspace open before the first click (default 3000).
import { Harness } from "../../tests/e2e/harness.mjs";
import { notesFolder, openWorkspace, pointerClick, sleep, until } from "../../tests/e2e/lib/notes.mjs";
import { benchNote, median } from "../../web/bench/editorFixture.mjs";

const builds = process.argv.length > 2 ? process.argv.slice(2) : ["build/quorvex"];
const SWITCHES = Number(process.env.SWITCHES ?? 12);
const LINES = Number(process.env.LINES ?? 300);
// Each note starts with a line of its own, so the probe tells them apart.
const noteText = (name) => `# 笔记 ${name} QXNOTE${name}\n\n行内公式 $x_${name}^2$ 在此。\n\n${benchNote(LINES)}`;

// In the page: the time of each click, and of the first painted frame after
// it in which the editor, the preview and the KaTeX faces show the new note.
const PROBE = `(() => {
  window.__switch = [];
  // When the new note's text goes to the preview's worker, and when its answer comes back.
  const post = Worker.prototype.postMessage;
  const hooked = new WeakSet();
  Worker.prototype.postMessage = function (m) {
    const s = window.__switch.at(-1);
    if (s && s.sent === undefined && m && typeof m.text === "string" && m.text.includes("QXNOTE" + s.name)) {
      s.sent = performance.now() - s.at;
      s.seq = m.seq;
    }
    if (!hooked.has(this)) {
      hooked.add(this);
      this.addEventListener("message", (e) => {
        const s = window.__switch.at(-1);
        if (s && s.seq === e.data.seq && s.answered === undefined) s.answered = performance.now() - s.at;
      });
    }
    return post.call(this, m);
  };
  const painted = (run) => requestAnimationFrame(() => { const ch = new MessageChannel(); ch.port1.onmessage = run; ch.port2.postMessage(0); });
  document.addEventListener("click", (e) => {
    const row = e.target.closest && e.target.closest("[data-path]");
    if (!row) return;
    const name = row.getAttribute("data-path").replace(/\\.md$/, "");
    const mark = "QXNOTE" + name;
    const at = performance.now();
    const out = { name, at, editor: null, preview: null, fonts: null };
    window.__switch.push(out);
    const check = () => {
      const now = performance.now() - at;
      const cm = document.querySelector(".cm-content");
      const body = document.querySelector(".prose-qx");
      if (out.editor === null && cm && cm.textContent.includes(mark)) out.editor = now;
      if (out.preview === null && body && body.firstElementChild && body.firstElementChild.textContent.includes(mark)) out.preview = now;
      const ready = ["1em KaTeX_Main", "italic 1em KaTeX_Math"].every((f) => document.fonts.check(f));
      if (out.preview !== null && out.blank === undefined) out.blank = !ready;
      if (out.preview !== null && out.fonts === null && ready) out.fonts = now;
      if (out.editor === null || out.preview === null || out.fonts === null) painted(check);
    };
    painted(check);
  }, true);
})()`;

async function measure(build) {
  const harness = new Harness(build);
  await harness.start({ windowManager: true });
  try {
    const repo = notesFolder(harness, "notes", {
      "a.md": noteText("a"),
      "b.md": noteText("b"),
      "c.md": "空白笔记\n",
    });
    const app = await harness.launch("switch");
    await until(() => app.script("return document.readyState === 'complete'"), "the page");
    // Opened on a note without math, so that the first switch is the first formula shown.
    await openWorkspace(app, repo, "c.md");
    await until(() => app.script(`return !!document.querySelector('[data-path="a.md"]')`), "the tree");
    await app.script(PROBE);
    // A moment with the workspace open before the first click, as a person takes to find the note.
    await sleep(Number(process.env.SETTLE ?? 3000));
    const rows = [];
    for (let i = 0; i < SWITCHES; i++) {
      const name = i % 2 === 0 ? "a" : "b";
      await pointerClick(app, harness, `[data-path="${name}.md"]`);
      await until(
        () =>
          app.script(
            "const s = window.__switch.at(-1); return !!s && s.fonts !== null && s.preview !== null && s.editor !== null",
          ),
        "the switch",
      );
      rows.push(await app.script("return window.__switch.at(-1)"));
      await sleep(400);
    }
    await app.close();
    return rows;
  } finally {
    await harness.stop();
  }
}

const fmt = (x) => x.toFixed(1).padStart(7);
for (const build of builds) {
  const rows = await measure(build);
  const [first, ...rest] = rows;
  console.log(`[${build}] ${LINES + 4}-line notes, ${rows.length} switches by a click in the tree`);
  console.log(
    `  first open:   editor ${fmt(first.editor)} ms   preview ${fmt(first.preview)} ms   math drawn blank as it showed: ${first.blank ? "yes" : "no"}, KaTeX faces ready ${fmt(first.fonts)} ms\n` +
      `    (text sent to the worker ${fmt(first.sent)} ms, its answer ${fmt(first.answered)} ms)`,
  );
  console.log(
    `  later, median: editor ${fmt(median(rest.map((r) => r.editor)))} ms   preview ${fmt(median(rest.map((r) => r.preview)))} ms   (preview max ${fmt(Math.max(...rest.map((r) => r.preview)))} ms, n=${rest.length})`,
  );
}
