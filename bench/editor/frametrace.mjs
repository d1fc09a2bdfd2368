// The frames one key produces in the real application, from WebKit's own
// timeline: the application is started with its remote inspector on a
// loopback port (WEBKIT_INSPECTOR_HTTP_SERVER; WebDriver cannot drive it
// then, so the page is driven over the inspector protocol), keys are typed
// with xdotool into a small note, and every task of the page's main thread
// from a key's keydown to the next key is listed: what ran it, when it began
// after the keydown, how long it took, its script, style, layout and paint
// time and the area it painted. A summary pools the keys of each build.
// Usage: dbus-run-session -- node bench/editor/frametrace.mjs TARGET...
//   TARGET as in keylatency.mjs: a build, with @folds (build/quorvex@preview,ai),
//   or a floor (floor:ours+window+automation; +busyworker adds a worker that
//   never rests, as the preview's while keys come, +busyprocess the same
//   loop in a process of its own), each traced in turn ROUNDS
//   times (default 1). KEYS isolated keys (default 8) GAP ms apart (default
//   400; above the autosave's 800 ms each key comes after a save), then KEYS
//   keys typed every 30 ms.
//   SHOW=n prints the tasks of the first n keys of each row (default 2);
//   TREE=1 prints their whole record trees, with the script that asked for
//   each style recalculation and layout.
//   SAMPLES=n samples the script of the typing row (JavaScriptCore's own
//   sampling profiler) and prints the n functions with the most samples, by
//   self and by total (names are readable with `vite build --minify false`,
//   and the floor's with FLOOR_MINIFY=0), and the samples a key by the
//   script file running (the page's chunks: React and the libraries it
//   shares apart from the editor's chunk), which separates builds where wall
//   time under load does not.
//   floorpage:BINARY is the floor's page in the application's own view and
//   process: BINARY is a build whose dist/ also held the floor's folder
//   (floorRoot(dist/floor, [["small.md", benchNote(60)]]) before the build).
//   A build may be followed by #tweak (TWEAKS below; several joined by +),
//   which changes its page for a bisection, and INSPECT=expression prints a value of each page.
//   NOTE=long types into the 5,000-line note of prose, math, tables and code
//   instead of the small one.
//   DUMP=prefix writes each row's per-key task records (and the samples) to
//   prefix-TARGET-ROUND-ROW.json for analysis of their own.
import { spawn } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { loadavg } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Harness } from "../../tests/e2e/harness.mjs";
import { notesFolder, sleep, until, xdo } from "../../tests/e2e/lib/notes.mjs";
import { benchNote, median } from "../../web/bench/editorFixture.mjs";
import { floorRoot } from "./floor/bundle.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const WebSocket = createRequire(join(here, "../../web/package.json"))("ws");
const targets = process.argv.length > 2 ? process.argv.slice(2) : ["build/quorvex"];
const KEYS = Number(process.env.KEYS ?? 8);
const GAP = Number(process.env.GAP ?? 400);
const SHOW = Number(process.env.SHOW ?? 2);
const TREE = process.env.TREE === "1";
const SAMPLES = Number(process.env.SAMPLES ?? 0);
// The editor's box in the application's maximised window (keylatency.mjs).
const APP_EDITOR_BOX = process.env.FLOOR_BOX ?? "201,148,719,837";
const FLOOR_BINARY = process.env.FLOOR_BINARY ?? join(here, "../../build/bench/editor/editor-floor");
const FOLDS = { preview: "previewCollapsed", ai: "aiPanelCollapsed", outline: "outlineOpen" };
const VIEW = `document.querySelector(".cm-content").cmTile.root.view`;
const SPIN = `for (;;) { const a = []; for (let i = 0; i < 20000; i++) a.push({ k: i, s: "v" + i, c: [i] }); JSON.parse(JSON.stringify(a)); }`;
// A page change that adds one style rule.
const styleTweak = (css) => `(() => {
    const s = document.createElement("style");
    s.textContent = ${JSON.stringify(css)};
    document.head.append(s);
  })()`;
// Changes to the application's page for a bisection, named after "#" in a
// target (build/quorvex#deferpost): run in the page once the note is shown.
const TWEAKS = {
  // The preview's worker is sent nothing more: the preview stays as shown.
  nopost: `Worker.prototype.postMessage = function () {};`,
  // Records when the preview's worker is busy (a post to its answer) and
  // when each key goes down, for AFTER (see workerBusy below).
  workerspans: `(() => {
    const spans = (window.__spans = []);
    const downs = (window.__downs = []);
    document.addEventListener("keydown", () => downs.push(performance.now()), true);
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (...args) {
      if (!this.__timed) {
        this.__timed = true;
        this.addEventListener("message", () => {
          const open = spans.find((s) => s.length === 1);
          if (open) open.push(performance.now());
        });
      }
      spans.push([performance.now()]);
      return post.apply(this, args);
    };
  })()`,
  // The window's shadow and rounded clips taken off (what they cost a paint).
  flat: styleTweak("#root, #root > div { border-radius: 0 !important; box-shadow: none !important; }"),
  innerflat: styleTweak("#root > div { border-radius: 0 !important; }"),
  noshadow: styleTweak("#root { box-shadow: none !important; }"),
  // The preview's cost to a key's frame: the whole preview taken out of
  // layout, its display math alone, or every block laid out and painted
  // (none far from the view folded away or skipping its content).
  previewgone: styleTweak(".prose-qx { display: none !important; }"),
  nodisplaymath: styleTweak(".prose-qx .katex-display { display: none !important; }"),
  nocv: styleTweak(
    ".prose-qx > * { content-visibility: visible !important; } .prose-qx > [data-qx-folded] { display: revert !important; }",
  ),
  // Each post to a worker leaves after the next frame is painted.
  deferpost: `(() => {
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (...args) {
      requestAnimationFrame(() => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => post.apply(this, args);
        ch.port2.postMessage(0);
      });
    };
  })()`,
};
// INSPECT=expression is evaluated in each target's page once it is shown and
// its value printed (what differs between the pages, e.g. their builtins).
const INSPECT = process.env.INSPECT;
// AFTER=expression is evaluated after the typing row of each target's first
// round; AFTER=workerBusy reads what the workerspans tweak recorded.
const AFTER =
  process.env.AFTER === "workerBusy"
    ? `(() => {
        const spans = window.__spans.filter((s) => s.length === 2 && s[0] > window.__downs[0] - 1000);
        const ms = spans.map(([a, b]) => b - a).sort((x, y) => x - y);
        const busyAt = (t) => spans.some(([a, b]) => a <= t && t < b);
        return { renders: ms.length, medianMs: ms[ms.length >> 1], keys: window.__downs.length,
          keysWhileBusy: window.__downs.filter(busyAt).length };
      })()`
    : process.env.AFTER;
// ROWS=typing leaves the isolated keys out.
const ROWS = (process.env.ROWS ?? "isolated,typing").split(",");
const NOTE = process.env.NOTE === "long" ? ["long.md", benchNote(5000)] : ["small.md", benchNote(60)];

// One connection to the page target of the application's inspector.
class Inspector {
  static async connect(port) {
    const self = new Inspector();
    // The server's page lists the inspectable pages with their socket paths.
    const socket = await until(
      async () => {
        try {
          const list = await (await fetch(`http://127.0.0.1:${port}/`)).text();
          return list.match(/\/socket\/\d+\/\d+\/WebPage/)?.[0];
        } catch {
          return null;
        }
      },
      "the inspectable page",
      20000,
    );
    self.ws = new WebSocket(`ws://127.0.0.1:${port}${socket}`);
    self.next = 1;
    self.waiting = new Map();
    self.records = [];
    self.collections = [];
    self.ws.on("message", (data) => self.receive(JSON.parse(String(data))));
    await new Promise((ok, fail) => {
      self.ws.once("open", ok);
      self.ws.once("error", fail);
    });
    await until(async () => self.target, "the page target");
    return self;
  }

  receive(m) {
    if (m.method === "Target.targetCreated") this.target = m.params.targetInfo.targetId;
    if (m.method !== "Target.dispatchMessageFromTarget") return;
    const inner = JSON.parse(m.params.message);
    if (inner.id !== undefined && this.waiting.has(inner.id)) {
      this.waiting.get(inner.id)(inner);
      this.waiting.delete(inner.id);
    } else if (inner.method === "Timeline.eventRecorded") this.records.push(inner.params.record);
    else if (inner.method === "ScriptProfiler.trackingComplete") this.samples = inner.params.samples?.stackTraces ?? [];
    else if (inner.method === "Heap.garbageCollected") this.collections.push(inner.params.collection);
  }

  send(method, params = {}) {
    const id = this.next++;
    const message = JSON.stringify({ id, method, params });
    return new Promise((ok, fail) => {
      this.waiting.set(id, (reply) =>
        reply.error ? fail(new Error(`${method}: ${reply.error.message}`)) : ok(reply.result),
      );
      this.ws.send(
        JSON.stringify({
          id: this.next++,
          method: "Target.sendMessageToTarget",
          params: { targetId: this.target, message },
        }),
      );
    });
  }

  async evaluate(expression) {
    const r = await this.send("Runtime.evaluate", { expression, returnByValue: true });
    if (r.wasThrown) throw new Error(`in the page: ${JSON.stringify(r.result)}`);
    return r.result.value;
  }

  close() {
    this.ws.close();
  }
}

// Self time of a record tree by kind, in ms.
const KIND = {
  RecalculateStyles: "style",
  Layout: "layout",
  Paint: "paint",
  Composite: "composite",
  EventDispatch: "script",
  FunctionCall: "script",
  TimerFire: "script",
  FireAnimationFrame: "script",
  ObserverCallback: "script",
  EvaluateScript: "script",
};
const dur = (r) => (r.endTime === undefined ? 0 : (r.endTime - r.startTime) * 1000);
function tally(r, into = { script: 0, style: 0, layout: 0, paint: 0, composite: 0, other: 0, area: 0, styles: 0 }) {
  const self = dur(r) - (r.children ?? []).reduce((s, c) => s + dur(c), 0);
  into[KIND[r.type] ?? "other"] += Math.max(0, self);
  if (r.type === "RecalculateStyles") into.styles++;
  if (r.type === "Paint" && r.data?.clip) {
    const [x1, y1, x2, , , y3] = r.data.clip;
    into.area += Math.abs(x2 - x1) * Math.abs(y3 - y1);
  }
  for (const c of r.children ?? []) tally(c, into);
  return into;
}

function find(r, test) {
  if (test(r)) return r;
  for (const c of r.children ?? []) {
    const hit = find(c, test);
    if (hit) return hit;
  }
  return null;
}

// What ran a task: the first event or callback in it, with the bundle and
// place of its script (and a few characters of the script there, when the
// page's bundle is at hand in dist/; `vite build --minify false` makes them
// readable).
function what(task) {
  const first = find(
    task,
    (r) => ["EventDispatch", "TimerFire", "FireAnimationFrame", "ObserverCallback"].includes(r.type) && dur(r) > 0.05,
  );
  const call = first && find(first, (r) => r.type === "FunctionCall");
  const paints = [];
  (function walk(r) {
    if (r.type === "Paint") paints.push(r.data.clip);
    for (const c of r.children ?? []) walk(c);
  })(task);
  let label = first ? (first.data?.type ?? first.type) : (task.data?.name?.replace(/^.*::/, "") ?? task.type);
  if (call?.data?.scriptName)
    label += ` ${basename(call.data.scriptName)}:${call.data.scriptLine}:${call.data.scriptColumn}${snippet(call.data)}`;
  return { label, paints };
}

function snippet({ scriptName, scriptLine, scriptColumn }) {
  const file = join(here, "../../dist/assets", basename(scriptName));
  if (!existsSync(file)) return "";
  const line = readFileSync(file, "utf8").split("\n")[scriptLine - 1] ?? "";
  return ` «${line.slice(scriptColumn - 1, scriptColumn + 39)}»`;
}

function printTree(r, depth, t0) {
  const stack = r.stackTrace?.callFrames
    ?.filter((f) => f.url !== "[native code]")
    .slice(0, 6)
    .map((f) => f.functionName || "?");
  console.log(
    `${"  ".repeat(depth)}${r.type} +${((r.startTime - t0) * 1000).toFixed(2)} ${dur(r).toFixed(2)} ms ${JSON.stringify(r.data ?? {}).slice(0, 90)}${stack?.length ? ` ← ${stack.join(" ← ")}` : ""}`,
  );
  for (const c of r.children ?? []) printTree(c, depth + 1, t0);
}

const isKeyTask = (r) => !!find(r, (x) => x.type === "EventDispatch" && x.data?.type === "keydown");

// Splits the recording at the keys: each key's tasks, from the one that
// dispatches its keydown to the next key's.
function perKey(records) {
  const keys = [];
  for (const r of records.sort((a, b) => a.startTime - b.startTime)) {
    if (isKeyTask(r)) keys.push([r]);
    else if (keys.length) keys.at(-1).push(r);
  }
  return keys;
}

// For one key: keydown → the end of the first frame that paints after it,
// the key's own task and frame, everything else until the next key, and
// all its tasks together (while typing, what the page spends per key).
function summarise(tasks, collections = []) {
  const t0 = tasks[0].startTime;
  const key = tasks[0];
  const end = tasks.at(-1).endTime ?? key.endTime;
  const frameAt = tasks.findIndex((r, i) => i > 0 && find(r, (x) => x.type === "Paint"));
  const frame = frameAt > 0 ? tasks[frameAt] : null;
  const between = tasks.slice(1, frameAt > 0 ? frameAt : tasks.length);
  const after = frameAt > 0 ? tasks.slice(frameAt + 1) : [];
  const sum = (list) => list.reduce((s, r) => s + dur(r), 0);
  return {
    painted: frame ? (frame.endTime - t0) * 1000 : NaN,
    keyTask: dur(key),
    keyTally: tally(key),
    // Collections whose span overlaps the key's own task, and all those
    // that began before the next key.
    gcInKey: collections.some((c) => c.startTime < key.endTime && c.endTime > key.startTime),
    collections: collections.filter((c) => c.startTime >= t0 && c.startTime < end).length,
    gcMs: collections
      .filter((c) => c.startTime >= t0 && c.startTime < end)
      .reduce((t, c) => t + (c.endTime - c.startTime) * 1000, 0),
    between: sum(between),
    frame: frame ? dur(frame) : NaN,
    frameTally: frame ? tally(frame) : null,
    after: sum(after),
    afterTasks: after.length,
    busy: sum(tasks),
  };
}

function showKey(tasks, n) {
  const t0 = tasks[0].startTime;
  console.log(`  key ${n}:`);
  for (const r of tasks) {
    const t = tally(r);
    const { label, paints } = what(r);
    if (dur(r) < 0.2 && !paints.length) continue;
    const parts = ["script", "style", "layout", "paint"].map((k) => `${k} ${t[k].toFixed(1)}`).join(", ");
    console.log(
      `    +${((r.startTime - t0) * 1000).toFixed(1).padStart(6)} ms ${dur(r).toFixed(1).padStart(6)} ms  ${label}  [${parts}; ${t.styles} recalcs]` +
        (paints.length
          ? ` painted ${paints.map(([x1, y1, x2, , , y3]) => `${x1},${y1} ${x2 - x1}×${y3 - y1}`).join(" + ")}`
          : ""),
    );
    if (TREE) printTree(r, 4, t0);
  }
}

// The functions the samples of the typing row were in: by self (the top
// frame) and by total (anywhere on the stack), as shares of all samples.
function printSamples(target, traces, keys) {
  const self = new Map();
  const total = new Map();
  const name = (f) => `${f.name || "(anonymous)"} ${f.url ? basename(f.url) : ""}:${f.line}:${f.column}`;
  for (const t of traces) {
    const frames = t.stackFrames ?? [];
    if (!frames.length) continue;
    const top = name(frames[0]);
    self.set(top, (self.get(top) ?? 0) + 1);
    for (const f of new Set(frames.map(name))) total.set(f, (total.get(f) ?? 0) + 1);
  }
  const n = traces.length;
  const files = new Map();
  for (const t of traces) {
    const url = (t.stackFrames ?? []).find((f) => f.url)?.url;
    const file = url ? basename(url) : "(native)";
    files.set(file, (files.get(file) ?? 0) + 1);
  }
  const byFile = [...files].sort((a, b) => b[1] - a[1]).map(([f, c]) => `${f} ${(c / keys).toFixed(2)}`);
  console.log(`[${target}] typing, samples a key by script file: ${byFile.join(", ")}`);
  for (const [label, counts] of [
    ["self", self],
    ["total", total],
  ]) {
    console.log(`[${target}] typing, ${n} samples (${(n / keys).toFixed(1)} a key), by ${label}:`);
    for (const [f, c] of [...counts].sort((a, b) => b[1] - a[1]).slice(0, SAMPLES))
      console.log(`  ${((100 * c) / n).toFixed(1).padStart(5)} %  ${f}`);
  }
}

// Starts a build of the application on the small note, or a floor (as in
// keylatency.mjs: floor:core or floor:ours, +window, +automation), with its
// inspector on a loopback port; resolves once its editor is shown.
async function launch(harness, target, round, floorRootDir) {
  let proc;
  try {
    return await start(harness, target, round, floorRootDir, (p) => (proc = p));
  } catch (e) {
    proc?.spinner?.kill("SIGTERM");
    proc?.kill("SIGTERM");
    throw e;
  }
}

async function start(harness, target, round, floorRootDir, started) {
  const port = 40000 + Math.floor(Math.random() * 20000);
  const env = { ...harness.env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` };
  if (target.startsWith("floor:")) {
    const [ext, ...flags] = target.slice(6).split("+");
    const args = ["--root", floorRootDir];
    if (flags.includes("window")) args.push("--maximize", "--transparent");
    if (flags.includes("automation")) args.push("--automation");
    const query = {
      note: NOTE[0],
      ext,
      box: APP_EDITOR_BOX,
      ...(flags.includes("busyworker") && { worker: "busy" }),
    };
    args.push("--query", new URLSearchParams(query).toString());
    const proc = started(spawn(FLOOR_BINARY, args, { env, stdio: "ignore" }));
    // +busyprocess: the same never-resting loop as +busyworker's, in a
    // process of its own, which tells contention within the web process
    // apart from the machine's.
    if (flags.includes("busyprocess")) proc.spinner = spawn(process.execPath, ["-e", SPIN], { stdio: "ignore" });
    const inspector = await Inspector.connect(port);
    await until(
      () => inspector.evaluate("!!document.querySelector('.cm-content')").catch(() => false),
      "the floor's editor",
      30000,
    );
    return { proc, inspector };
  }
  if (target.startsWith("floorpage:")) {
    // The floor's page inside the application's own view: a build whose
    // dist/ holds it under floor/ (see floorpage below), navigated there.
    const proc = started(spawn(resolve(target.slice(10)), [], { env, stdio: "ignore" }));
    const inspector = await Inspector.connect(port);
    await until(
      () =>
        inspector.evaluate("location.protocol === 'quorvex:' && document.readyState === 'complete'").catch(() => false),
      "the page",
      20000,
    );
    const query = new URLSearchParams({
      note: NOTE[0],
      ext: "ours",
      box: APP_EDITOR_BOX,
    }).toString();
    await inspector.evaluate(`location.href = "/floor/index.html?${query}"`);
    await sleep(1000);
    await until(
      () => inspector.evaluate("!!document.querySelector('.cm-content')").catch(() => false),
      "the floor's editor",
      30000,
    );
    return { proc, inspector };
  }
  const [spec, tweakList = ""] = target.split("#");
  const [binary, folds = ""] = spec.split("@");
  // Several tweaks join with "+": build/quorvex#a+b.
  const tweaks = tweakList.split("+").filter(Boolean);
  for (const t of tweaks) if (!TWEAKS[t]) throw new Error(`no tweak ${t}`);
  const layout = {};
  for (const f of folds.split(",").filter(Boolean)) layout[FOLDS[f]] = f !== "outline";
  const repo = notesFolder(harness, `notes-${round}-${targets.indexOf(target)}`, Object.fromEntries([NOTE]));
  const proc = started(spawn(resolve(binary), [], { env, stdio: "ignore" }));
  const inspector = await Inspector.connect(port);
  await until(
    () =>
      inspector.evaluate("location.protocol === 'quorvex:' && document.readyState === 'complete'").catch(() => false),
    "the page",
    20000,
  );
  await inspector.evaluate(`(() => {
    const [repo, layout] = ${JSON.stringify([repo, layout])};
    localStorage.setItem("quorvex.repo", JSON.stringify({ state: { activePath: repo, recents: [] }, version: 1 }));
    localStorage.setItem("quorvex.workspaceSession", JSON.stringify({ lastActiveByRepo: { [repo]: ${JSON.stringify(NOTE[0])} } }));
    localStorage.setItem("quorvex.user", JSON.stringify({ state: { user: { login: "e2e", name: "E2E", avatar_url: null } }, version: 1 }));
    localStorage.setItem("quorvex.layout", JSON.stringify(layout));
    location.hash = "#/workspace";
    setTimeout(() => location.reload(), 0);
  })()`);
  await sleep(1000);
  await until(
    () => inspector.evaluate("!!document.querySelector('.cm-content')").catch(() => false),
    "the editor",
    30000,
  );
  if (!layout.previewCollapsed)
    await until(
      () => inspector.evaluate("!!document.querySelector('.prose-qx')?.childElementCount"),
      "the preview",
      30000,
    );
  for (const t of tweaks) await inspector.evaluate(TWEAKS[t]);
  return { proc, inspector };
}

async function trace(harness, target, round, floorRootDir) {
  const out = { isolated: [], typing: [], samples: [] };
  const { proc: app, inspector } = await launch(harness, target, round, floorRootDir);
  try {
    await sleep(1500);
    if (INSPECT && round === 0)
      console.log(`[${target}] ${INSPECT}: ${JSON.stringify(await inspector.evaluate(INSPECT))}`);
    const length = () => inspector.evaluate(`${VIEW}.state.doc.length`);
    await inspector.evaluate(
      `(() => { const v = ${VIEW}; v.focus(); v.dispatch({ selection: { anchor: v.state.doc.length } }); })()`,
    );
    xdo(harness, "search", "--sync", "--onlyvisible", "--pid", app.pid, ".", "windowactivate", "--sync");
    // Warm-up, so typing's code is compiled before the rows.
    const start = await length();
    xdo(harness, "type", "--delay", "60", "w".repeat(20));
    await until(async () => (await length()) >= start + 20, "the warm-up", 60000);
    await sleep(1500);
    // Page.enable starts the timeline's clock; left enabled, it has WebKit
    // repaint the whole view at every frame, so it is turned off again.
    for (const init of ["Page.enable", "Page.disable", "Timeline.enable", "Heap.enable"]) await inspector.send(init);
    await inspector.send("Timeline.setInstruments", { instruments: ["Timeline"] });
    for (const [mode, isolated] of [
      ["isolated", true],
      ["typing", false],
    ].filter(([m]) => ROWS.includes(m))) {
      inspector.records.length = 0;
      inspector.collections.length = 0;
      const sampling = SAMPLES > 0 && !isolated;
      if (sampling) await inspector.send("ScriptProfiler.startTracking", { includeSamples: true });
      await inspector.send("Timeline.start", { maxCallStackDepth: TREE ? 8 : 0 });
      await sleep(300);
      const before = await length();
      if (isolated)
        for (let i = 0; i < KEYS; i++) {
          xdo(harness, "type", "x");
          await sleep(GAP);
        }
      // xdotool sends a key every delay/2 ms (the delay spans press and release).
      else xdo(harness, "type", "--delay", "60", "y".repeat(KEYS));
      await until(async () => (await length()) >= before + KEYS, "the keys", 60000);
      await sleep(GAP);
      await inspector.send("Timeline.stop");
      if (sampling) {
        inspector.samples = null;
        await inspector.send("ScriptProfiler.stopTracking");
        await until(async () => inspector.samples, "the samples", 20000);
        out.samples.push(...inspector.samples);
        if (process.env.DUMP)
          writeFileSync(
            `${process.env.DUMP}-${basename(target)}-${round}-samples.json`,
            JSON.stringify(inspector.samples),
          );
      }
      await sleep(300);
      const keys = perKey(inspector.records);
      if (process.env.DUMP)
        writeFileSync(`${process.env.DUMP}-${basename(target)}-${round}-${mode}.json`, JSON.stringify(keys));
      if (round === 0) {
        console.log(`[${target}] ${mode}:`);
        keys.slice(0, SHOW).forEach((k, i) => showKey(k, i + 1));
      }
      out[mode].push(...keys.map((k) => summarise(k, inspector.collections)));
      if (AFTER && !isolated && round === 0)
        console.log(
          `[${target}] after typing: ${JSON.stringify(await inspector.evaluate(AFTER).catch((e) => e.message))}`,
        );
      await sleep(1000);
    }
  } finally {
    inspector.close();
    app.spinner?.kill("SIGTERM");
    app.kill("SIGTERM");
    await new Promise((r) => (app.exitCode !== null ? r() : app.once("exit", r)));
  }
  return out;
}

const ROUNDS = Number(process.env.ROUNDS ?? 1);
const load = () =>
  loadavg()
    .map((l) => l.toFixed(1))
    .join(" ");
const harness = new Harness("build/quorvex");
await harness.start({ windowManager: true });
try {
  console.log(`load at start: ${load()}`);
  const floorRootDir = targets.some((t) => t.startsWith("floor:"))
    ? await floorRoot(join(harness.home, "floor"), [NOTE])
    : null;
  const pooled = new Map(targets.map((t) => [t, { isolated: [], typing: [], samples: [] }]));
  for (let round = 0; round < ROUNDS; round++)
    for (const target of targets) {
      // A start that fails on a loaded machine (the inspector's port, a slow
      // first paint) is tried once more, so a long run is not lost.
      const got = await trace(harness, target, round, floorRootDir).catch((e) => {
        console.log(`[${target}] round ${round}: ${e.message}; once more`);
        return trace(harness, target, round, floorRootDir);
      });
      for (const mode of ["isolated", "typing", "samples"]) pooled.get(target)[mode].push(...got[mode]);
    }
  console.log(`load at end: ${load()}`);
  const m = (xs) =>
    median(xs.filter((x) => !Number.isNaN(x)))
      .toFixed(1)
      .padStart(6);
  for (const [target, { samples, typing }] of pooled) if (SAMPLES) printSamples(target, samples, typing.length);
  for (const [target, modes] of pooled)
    for (const [mode, keys] of Object.entries(modes)) {
      if (mode === "samples" || !keys.length) continue;
      const ft = (k) => keys.map((s) => s.frameTally?.[k] ?? NaN);
      console.log(
        `[${target}] ${mode} (n=${keys.length}), medians: keydown → its frame painted ${m(keys.map((s) => s.painted))} ms;` +
          ` key task ${m(keys.map((s) => s.keyTask))}, tasks before the frame ${m(keys.map((s) => s.between))},` +
          ` the frame ${m(keys.map((s) => s.frame))} (script ${m(ft("script"))}, style ${m(ft("style"))}, layout ${m(ft("layout"))},` +
          ` paint ${m(ft("paint"))}, ${m(ft("area"))} px² painted); after the frame ${m(keys.map((s) => s.after))} ms in ${m(keys.map((s) => s.afterTasks))} tasks;` +
          ` main thread per key ${(keys.reduce((t, s) => t + s.busy, 0) / keys.length).toFixed(1)} ms (mean of all tasks), median ${m(keys.map((s) => s.busy))}`,
      );
      const kt = (k) => keys.map((s) => s.keyTally[k]);
      const inGc = keys.filter((s) => s.gcInKey);
      const outGc = keys.filter((s) => !s.gcInKey);
      console.log(
        `[${target}] ${mode}: key task script ${m(kt("script"))}, style ${m(kt("style"))}, layout ${m(kt("layout"))};` +
          ` collections a key ${(keys.reduce((t, s) => t + s.collections, 0) / keys.length).toFixed(2)}` +
          ` (${(keys.reduce((t, s) => t + s.gcMs, 0) / keys.length).toFixed(1)} ms of collection spans a key);` +
          ` key task with a collection running ${inGc.length ? m(inGc.map((s) => s.keyTask)) : "  —"} ms (n=${inGc.length}),` +
          ` without ${outGc.length ? m(outGc.map((s) => s.keyTask)) : "  —"} ms (n=${outGc.length})`,
      );
    }
} finally {
  await harness.stop();
}
