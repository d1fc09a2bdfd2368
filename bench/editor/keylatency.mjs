// Per-key latency in the real application (Xvfb, WebKitGTK, the real build),
// keys typed with xdotool into a small note and into a 5 MB note with the
// preview open, beside the floor: the same keys into a CodeMirror editor
// alone on a page in a bare WebKitGTK window (editor-floor). For each key:
// the time from xdotool sending it (wall clock, so time spent queued behind
// earlier work counts) to the painted frame that shows it; the page's own
// keydown → painted frame; and the page's longest busy stretch in the second
// after it (when its thread was not free).
// Usage: dbus-run-session -- node bench/editor/keylatency.mjs TARGET...
//   TARGET: a build of the application (build/quorvex), or a floor:
//   floor:core (the view and its key bindings) or floor:ours (the
//   application editor's extensions and theme), with "+window" in a window
//   made as the application's (maximised, transparent) and "+automation" in
//   a view marked as controlled by automation, as the harness's is, and
//   "+busyworker" with a worker that never rests (as the preview's while keys
//   come; see floor/floorPage.ts). A build
//   may be followed by @ and panels to fold before the note opens
//   (build/quorvex@preview,ai), which tells what those panels cost a key.
// The targets are measured in turn, ROUNDS times (default 2), so that each
// figure pools rounds taken side by side. KEYS=n keys per row (default 15),
// GAP=ms between isolated keys (default 400), NOTES=small,long,big (default
// small,big; long is the 5,000-line note of prose, math, tables and code),
// TYPING=ms,... the intervals of the typing rows (default 30; 17 is a key a
// frame). LOADS=quiet,busy4,cores2 (the default) runs every row as it is,
// again under a background load of four busy cores (stress-ng --cpu 4 when
// installed, else four busy loops), and again with the program and its web
// process held to two cores (taskset); each target takes its turn under each,
// so application and floor are measured side by side. At the end, each row of
// the application beside the same row of the floor: the ratios of processor
// per key and of sent → painted, and the frames within 16.7 ms.
import { execFileSync, spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { cpus, loadavg } from "node:os";
import { Harness } from "../../tests/e2e/harness.mjs";
import { notesFolder, openWorkspace, sleep, until, xdo } from "../../tests/e2e/lib/notes.mjs";
import { benchNote, largeNote, median, pct } from "../../web/bench/editorFixture.mjs";
import { floorRoot } from "./floor/bundle.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const targets = process.argv.length > 2 ? process.argv.slice(2) : ["floor:ours", "build/quorvex"];
const KEYS = Number(process.env.KEYS ?? 15);
const GAP = Number(process.env.GAP ?? 400);
const ROUNDS = Number(process.env.ROUNDS ?? 2);
const allNotes = {
  small: ["small.md", benchNote(60)],
  long: ["long.md", benchNote(5000)],
  big: ["big.md", largeNote(5 * 1024 * 1024)],
};
const notes = (process.env.NOTES ?? "small,big").split(",").map((n) => allNotes[n]);
const INTERVALS = (process.env.TYPING ?? "30").split(",").map(Number);
// [label, ms between keys or 0 for isolated keys]
const MODES = [["isolated keys", 0], ...INTERVALS.map((ms) => [`typing every ${ms} ms`, ms])];
const LOAD_NAMES = { quiet: "", busy4: ", 4 busy cores", cores2: ", on 2 cores" };
const LOADS = (process.env.LOADS ?? "quiet,busy4,cores2").split(",");
for (const load of LOADS) if (!(load in LOAD_NAMES)) throw new Error(`unknown load ${load}`);
// Every row under every load: [label, ms between keys, load].
const ROWS = LOADS.flatMap((load) => MODES.map(([mode, ms]) => [`${mode}${LOAD_NAMES[load]}`, ms, load]));
// The editor's box (left,top,width,height) in the application's maximised
// window on the harness's 1920×1080 screen, as the application prints it
// below; the floor puts its editor there.
const APP_EDITOR_BOX = process.env.FLOOR_BOX ?? "201,148,719,837";

// In the page: keydown → painted frame (a message posted from the frame's
// animation callback runs once it is drawn), the wall-clock time of that
// frame, and the longest gap of one 4 ms ticker in the 1 s after each key
// (one ticker for all keys, so the probe costs the same however fast they come).
const PROBE = `(() => {
  window.__lat = [];
  window.__painted = [];
  window.__busy = [];
  const gaps = [];
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    if (now - last > 6) gaps.push([last, now]);
    if (gaps.length > 5000) gaps.splice(0, 1000);
    last = now;
    setTimeout(tick, 4);
  };
  setTimeout(tick, 4);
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
    setTimeout(() => {
      let worst = 4;
      for (const [from, to] of gaps) if (to > down && from < down + 1000) worst = Math.max(worst, to - from);
      window.__busy.push(worst);
    }, 1100);
  }, true);
})()`;

const VIEW = `document.querySelector(".cm-content").cmTile.root.view`;

// Processor time (ms) a process has used, all its threads or the main one:
// less shaken by the machine's load than the latencies, it tells the work a
// key costs.
function cpuMs(pid, mainOnly = false) {
  const tasks = mainOnly ? [String(pid)] : readdirSync(`/proc/${pid}/task`);
  let ns = 0;
  for (const t of tasks) {
    try {
      ns += Number(readFileSync(`/proc/${pid}/task/${t}/schedstat`, "utf8").split(" ")[0]);
    } catch {
      // a thread that ended meanwhile
    }
  }
  return ns / 1e6;
}

// The web process a WebKitGTK program started.
function webProcessOf(pid) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8").trim();
      const [, comm, rest] = stat.match(/^\d+ \((.*)\) (.*)$/);
      if (comm.startsWith("WebKitWebProces") && Number(rest.split(" ")[1]) === pid) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  throw new Error(`no web process under ${pid}`);
}

// Processor time per key of a row: the web process's main thread, the web
// process whole, the program's own (UI) process whole.
async function withCpu(uiPid, keys, row) {
  const web = webProcessOf(uiPid);
  const take = () => [cpuMs(web, true), cpuMs(web), cpuMs(uiPid)];
  const before = take();
  const out = await row();
  const after = take();
  return { out, cpu: after.map((a, i) => (a - before[i]) / keys) };
}

// Four cores kept busy: stress-ng's workers where it is installed, else busy loops.
function startBusyCores(n = 4) {
  let stress = false;
  try {
    execFileSync("stress-ng", ["--version"], { stdio: "ignore" });
    stress = true;
  } catch {
    // not installed
  }
  const children = stress
    ? [spawn("stress-ng", ["--cpu", String(n), "--quiet"], { stdio: "ignore", detached: true })]
    : Array.from({ length: n }, () => spawn(process.execPath, ["-e", "for(;;){}"], { stdio: "ignore" }));
  return async () => {
    for (const c of children) {
      // stress-ng's workers are its children: the whole group goes.
      if (stress) process.kill(-c.pid, "SIGTERM");
      else c.kill("SIGKILL");
      await new Promise((r) => (c.exitCode !== null || c.signalCode !== null ? r() : c.once("exit", r)));
    }
  };
}

// The program and its web process, every thread, held to the first two cores
// while `run` runs; afterwards back on all of them.
function holdToTwoCores(pids) {
  const all = `0-${cpus().length - 1}`;
  // Thread by thread: one that ends meanwhile is passed over.
  const set = (list) => {
    for (const pid of pids)
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        try {
          execFileSync("taskset", ["-p", "-c", list, tid], { stdio: "ignore" });
        } catch {
          // gone meanwhile
        }
      }
  };
  set("0,1");
  return async () => set(all);
}

async function underLoad(load, pids, run) {
  const end = load === "busy4" ? startBusyCores() : load === "cores2" ? holdToTwoCores(pids) : async () => {};
  try {
    if (load === "busy4") await sleep(500);
    return await run();
  } finally {
    await end();
  }
}

// label → { sent, lat, busy, cpu } pooled over the rounds
const results = new Map();
const record = (label, figures) => {
  const r = results.get(label) ?? { sent: [], lat: [], busy: [], cpu: [] };
  for (const k of Object.keys(r)) r[k].push(...figures[k]);
  results.set(label, r);
};

// Sends the keys of one row; `typed(n)` resolves once n keys have landed.
// Isolated keys wait the gap before asking, so no question reaches the page
// while it handles a key.
// Keys typed and not measured first, so that every target's code has been
// run (and compiled) as far as typing takes it before the rows; `landed(n)`
// resolves once n of them are in the text.
const WARM = Number(process.env.WARM ?? 20);
async function warmUp(harness, landed) {
  if (WARM) typeEvery(harness, 30, "w".repeat(WARM));
  await landed(WARM);
  await sleep(1500);
}

// xdotool's --delay is split between a key's press and its release, and it
// sends a key every delay/2 ms and a little more: the keys' times are taken
// from how long it ran, less what starting it costs (a command that sends
// nothing, timed just before).
function typeEvery(harness, ms, text) {
  const a = Date.now();
  xdo(harness, "sleep", "0");
  const start = Date.now() - a;
  const t0 = Date.now();
  xdo(harness, "type", "--delay", String(2 * ms), text);
  const each = (Date.now() - t0 - start) / text.length;
  return [...text].map((_, i) => t0 + start + each * i);
}

async function typeRow(harness, interval, typed) {
  const sent = [];
  if (!interval) {
    for (let i = 0; i < KEYS; i++) {
      sent.push(Date.now());
      xdo(harness, "type", "x");
      await sleep(GAP);
      await typed(i + 1);
    }
  } else {
    sent.push(...typeEvery(harness, interval, "y".repeat(KEYS)));
    await typed(KEYS);
  }
  return sent;
}

const FOLDS = { preview: "previewCollapsed", ai: "aiPanelCollapsed", outline: "outlineOpen" };

async function measureApp(harness, target, round) {
  const [binary, folds = ""] = target.split("@");
  const layout = {};
  for (const f of folds.split(",").filter(Boolean)) layout[FOLDS[f]] = f !== "outline";
  harness.binary = binary;
  const repo = notesFolder(harness, `notes-${round}`, Object.fromEntries(notes));
  const app = await harness.launch("keys");
  try {
    await until(() => app.script("return document.readyState === 'complete'"), "the page");
    for (const [note] of notes) {
      await openWorkspace(app, repo, note, { "quorvex.layout": layout });
      // The long note is one list of numbered paragraphs.
      if (!layout.previewCollapsed)
        await until(
          () =>
            app.script(
              "const b = document.querySelector('.prose-qx'); return !!b && (!!b.querySelector('h2') || !!b.querySelector('li:nth-child(1000)'))",
            ),
          "the rendered note",
          180000,
        );
      await sleep(2000);
      await app.script(PROBE);
      await app.script(
        `const view = ${VIEW}; view.focus(); view.dispatch({ selection: { anchor: view.state.doc.length } });`,
      );
      const start = await app.script(`return ${VIEW}.state.doc.length`);
      await warmUp(harness, (n) =>
        until(async () => (await app.script(`return ${VIEW}.state.doc.length`)) >= start + n, "the warm-up", 600000),
      );
      if (round === 0 && note === notes[0][0]) {
        const r = await app.script(
          "const r = document.querySelector('.cm-editor').getBoundingClientRect(); return [r.x, r.y, r.width, r.height].map(Math.round).join(',')",
        );
        console.log(`[${target}] editor box ${r}`);
      }
      for (const [mode, interval, load] of ROWS) {
        await app.script("window.__lat.splice(0); window.__busy.splice(0); window.__painted.splice(0)");
        const before = await app.script(`return ${VIEW}.state.doc.length`);
        const landed = (n) =>
          until(async () => (await app.script(`return ${VIEW}.state.doc.length`)) >= before + n, "the keys", 600000);
        const pids = [app.pid(), webProcessOf(app.pid())];
        const { out: sent, cpu } = await underLoad(load, pids, () =>
          withCpu(app.pid(), KEYS, async () => {
            const sent = await typeRow(harness, interval, landed);
            await until(async () => (await app.script("return window.__busy.length")) >= KEYS, "the probes", 600000);
            return sent;
          }),
        );
        const lat = await app.script("return window.__lat");
        const busy = await app.script("return window.__busy");
        const painted = await app.script("return window.__painted");
        record(`[${target}] ${note}, ${mode}`, { sent: painted.map((p, i) => p - sent[i]), lat, busy, cpu: [cpu] });
      }
      await sleep(1500);
    }
  } finally {
    await app.close();
  }
}

async function measureFloor(harness, floorBinary, root, variant) {
  const args = ["--root", root];
  const [ext, ...flags] = variant.split("+");
  if (flags.includes("window")) args.push("--maximize", "--transparent");
  if (flags.includes("automation")) args.push("--automation");
  for (const [note] of notes) {
    const query = new URLSearchParams({
      note,
      ext,
      ...(APP_EDITOR_BOX ? { box: APP_EDITOR_BOX } : {}),
      ...(flags.includes("busyworker") ? { worker: "busy" } : {}),
    });
    const child = spawn(floorBinary, [...args, "--query", query.toString()], {
      env: harness.env,
      stdio: ["ignore", "pipe", "inherit"],
    });
    const messages = [];
    createInterface({ input: child.stdout }).on("line", (line) => messages.push(JSON.parse(line)));
    const seen = (kind, n) =>
      until(async () => messages.filter((m) => m.kind === kind).length >= n, `the floor's ${kind}`, 180000);
    try {
      await seen("ready", 1);
      const start = messages.find((m) => m.kind === "ready").length;
      await sleep(1000);
      xdo(harness, "search", "--sync", "--onlyvisible", "--name", "^editor-floor$", "windowactivate", "--sync");
      await sleep(500);
      await warmUp(harness, (n) =>
        until(async () => messages.some((m) => m.kind === "painted" && m.length >= start + n), "the warm-up", 600000),
      );
      let base = start + WARM;
      for (const [mode, interval, load] of ROWS) {
        // The probes of the keys before (the warm-up's too) are in before the row starts.
        await until(
          async () => messages.filter((m) => m.kind === "busy").length >= base - start,
          "the probes before",
          60000,
        );
        const from = messages.length;
        const row = () => messages.slice(from);
        const landed = (n) =>
          until(
            async () => row().some((m) => m.kind === "painted" && m.length >= base + n),
            "the floor's keys",
            600000,
          );
        const pids = [child.pid, webProcessOf(child.pid)];
        const { out: sent, cpu } = await underLoad(load, pids, () =>
          withCpu(child.pid, KEYS, async () => {
            const sent = await typeRow(harness, interval, landed);
            await until(async () => row().filter((m) => m.kind === "busy").length >= KEYS, "the floor's probes", 600000);
            return sent;
          }),
        );
        const painted = row().filter((m) => m.kind === "painted");
        record(`[floor:${variant}] ${note}, ${mode}`, {
          sent: painted.map((p, i) => p.at - sent[i]),
          lat: painted.map((p) => p.ms),
          busy: row()
            .filter((m) => m.kind === "busy")
            .map((m) => m.ms),
          cpu: [cpu],
        });
        base += KEYS;
        await sleep(1500);
      }
    } finally {
      child.kill("SIGTERM");
      await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
    }
  }
}

const row = (label, xs) =>
  console.log(
    `${label.padEnd(66)} median ${median(xs).toFixed(1).padStart(7)} ms  p90 ${pct(xs, 90)
      .toFixed(1)
      .padStart(7)} ms  max ${Math.max(...xs)
      .toFixed(1)
      .padStart(7)} ms  (n=${xs.length})`,
  );

const harness = new Harness("build/quorvex");
await harness.start({ windowManager: true });
try {
  console.log(
    `load at start: ${loadavg()
      .map((l) => l.toFixed(1))
      .join(" ")}`,
  );
  const floors = targets.filter((t) => t.startsWith("floor:"));
  const root = floors.length ? await floorRoot(join(harness.home, "floor"), notes) : null;
  const floorBinary = process.env.FLOOR_BINARY ?? join(here, "../../build/bench/editor/editor-floor");
  for (let round = 0; round < ROUNDS; round++) {
    for (const target of targets) {
      if (target.startsWith("floor:")) await measureFloor(harness, floorBinary, root, target.slice(6));
      else await measureApp(harness, target, round);
    }
  }
  console.log(
    `load at end: ${loadavg()
      .map((l) => l.toFixed(1))
      .join(" ")}`,
  );
  for (const [label, r] of results) {
    row(`${label}: sent → painted frame`, r.sent);
    row(`${label}: keydown → painted frame`, r.lat);
    row(`${label}: longest busy stretch`, r.busy);
    const cpu = (i) => median(r.cpu.map((c) => c[i])).toFixed(1);
    console.log(
      `  frames within 16.7 ms: ${r.lat.filter((k) => k <= 16.7).length}/${r.lat.length};` +
        ` processor per key (median of rounds): web main thread ${cpu(0)} ms, web process ${cpu(1)} ms, UI process ${cpu(2)} ms`,
    );
  }
  // Each application row beside the floor's same row.
  const floor = targets.find((t) => t.startsWith("floor:"));
  if (floor) {
    console.log(`\napplication / ${floor}, same rows (medians):`);
    const of = (label) => label.slice(label.indexOf("] ") + 2);
    for (const [label, r] of results) {
      if (label.startsWith("[floor:")) continue;
      const f = results.get(`[${floor}] ${of(label)}`);
      if (!f) continue;
      const cpu = (x, i) => median(x.cpu.map((c) => c[i]));
      const within = (x) => x.lat.filter((k) => k <= 16.7).length;
      console.log(
        `${label.padEnd(66)} web process ${cpu(r, 1).toFixed(1)}/${cpu(f, 1).toFixed(1)} ms (${(cpu(r, 1) / cpu(f, 1)).toFixed(2)}×)` +
          `  main thread ${cpu(r, 0).toFixed(1)}/${cpu(f, 0).toFixed(1)} ms (${(cpu(r, 0) / cpu(f, 0)).toFixed(2)}×)` +
          `  frames ≤16.7 ms ${within(r)}/${within(f)} of ${r.lat.length}` +
          `  sent → painted ${median(r.sent).toFixed(1)}/${median(f.sent).toFixed(1)} ms (${(median(r.sent) / median(f.sent)).toFixed(2)}×)`,
      );
    }
  }
} finally {
  await harness.stop();
}
