// Workspace figures in the real application under Xvfb, openbox and a GNOME
// Keyring (run inside dbus-run-session; needs an automation build and
// bench/shell's paint-probe):
//   1. launch to the restored note shown: from exec to the moment the screen
//      shows the reopened note's tab (its top edge in the primary colour, at
//      the place a driven launch measured), read from the X server by
//      paint-probe, so no WebDriver session is in the way; signed in, so the
//      root route goes straight to the workspace;
//      Beside it, in the same run and alternating with it, the floor of
//      bench/shell: a bare WebKitGTK window painting one page (its card);
//   2. last keystroke to the note written: from the moment xdotool has sent
//      a real key to the moment the file on disk holds it (autosave waits
//      800 ms after the last change).
// Medians with min and max over RUNS launches and KEYS keystrokes.
//   dbus-run-session -- node bench/workspace/run.mjs BUILD_DIR
import { execFile } from "node:child_process";
import { mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { Harness } from "../../tests/e2e/harness.mjs";
import { caretAtEnd, openFolderOnNote, skipSignIn, sleep, typeKeys } from "../../tests/e2e/workspace_helpers.mjs";

const run = promisify(execFile);
const build = resolve(process.argv[2] ?? "build");
const runs = Number(process.env.RUNS ?? 10);
const keys = Number(process.env.KEYS ?? 10);
const harness = new Harness(join(build, "quorvex"));

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `median ${median(s).toFixed(0)} ms (min ${s[0].toFixed(0)}, max ${s[s.length - 1].toFixed(0)}, n ${s.length})`;
};

async function quit(app) {
  await app.invoke("plugin:automation|activate_menu", { id: "quit" });
  await app.exitStatus();
  await app.close();
}

await harness.start({ windowManager: true });
try {
  const notes = join(harness.home, "notes");
  mkdirSync(notes, { recursive: true });
  writeFileSync(join(notes, "restored.md"), "# Restored\n\n" + "一段文字。Some text.\n".repeat(200));

  // Signed in as far as the page needs (a token and a cached user), the folder open on the note.
  let app = await harness.launch("setup");
  await skipSignIn(app);
  await app.invoke("plugin:secrets|set", { name: "github-token", value: "gho_benchToken" });
  await app.script(`localStorage.setItem("quorvex.user", JSON.stringify({ state: { user: { login: "bench", name: "Bench", avatar_url: null } }, version: 1 }))`);
  await openFolderOnNote(app, notes, "restored.md");
  await quit(app);

  // Where the reopened note's tab is drawn, from one driven launch.
  app = await harness.launch("measure");
  const tab = await app.script(`const el = document.querySelector('[role=tab][aria-selected=true]');
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y, colour: getComputedStyle(el).borderTopColor };`).then(async (t) => {
    for (let i = 0; !t && i < 200; i++) {
      await sleep(50);
      t = await app.script(`const el = document.querySelector('[role=tab][aria-selected=true]'); if (!el) return null;
        const r = el.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y, colour: getComputedStyle(el).borderTopColor };`);
    }
    return t;
  });
  if (!tab) throw new Error("the note was not restored");
  const at = (await app.invoke("plugin:window|outer_position", {})).value;
  const outer = (await app.invoke("plugin:window|outer_size", {})).value;
  const inner = (await app.invoke("plugin:window|inner_size", {})).value;
  const [r, g, b] = tab.colour.match(/\d+/g).map(Number);
  const colour = [r, g, b].map((v) => v.toString(16).padStart(2, "0")).join("");
  // The screen row that the border fills, read back from the X server.
  const x = Math.round(at.x + tab.x);
  const top = Math.floor(at.y + outer.height - inner.height + tab.y);
  const rows = [top - 1, top, top + 1, top + 2, top + 3];
  await sleep(500);
  const { stdout: pixels } = await run(join(build, "screen-capture"), ["--pixels", ...rows.map((y) => `${x},${y}`)], { env: harness.env });
  const row = rows[pixels.trim().split(/\s+/).indexOf(colour)];
  if (row === undefined) throw new Error(`no row of ${colour} at x ${x} near y ${top}: ${pixels}`);
  const point = `${x},${row}=${colour}`;
  await quit(app);

  // The floor window is centred at 560 × 540; bench/shell/startup.sh checks these points of its card.
  const [fx, fy] = [(1920 - 560) / 2, (1080 - 540) / 2];
  const floorPoints = [
    ["--expect", `${fx + 120},${fy + 19}=eef1f6`],
    ["--expect", `${fx + 100},${fy + 100}=ffffff`],
    ["--expect", `${fx + 80},${fy + 222}=0d1117`],
    ["--expect", `${fx + 300},${fy + 315}=f8fafd`],
  ].flat();
  const probe = (points, program) =>
    run(join(build, "bench/shell/paint-probe"), ["--timeout-ms", "30000", ...points, "--", program], { env: harness.env }).then(
      ({ stdout }) => Number(stdout.trim()),
    );
  const launches = [];
  const floor = [];
  for (let i = 0; i < runs; i++) {
    floor.push(await probe(floorPoints, join(build, "bench/shell/floor-window")));
    await sleep(500);
    launches.push(await probe(["--expect", point], join(build, "quorvex")));
    await sleep(500);
  }
  console.log(`launch to restored note shown:  ${stats(launches)}   [pixel ${point}]`);
  console.log(`floor, bare WebKitGTK page:     ${stats(floor)}`);
  console.log(`ratio of medians:               ${(median(launches) / median(floor)).toFixed(2)}`);

  app = await harness.launch("keys");
  const file = join(notes, "restored.md");
  for (let i = 0; i < 100 && !(await app.script("return !!document.querySelector('.cm-content')")); i++) await sleep(50);
  await caretAtEnd(harness, app);
  const written = [];
  for (let i = 0; i < keys; i++) {
    const before = readFileSync(file, "utf8").length;
    await typeKeys(harness, "x", 0);
    const sent = process.hrtime.bigint();
    while (readFileSync(file, "utf8").length === before) await sleep(2);
    written.push(Number(process.hrtime.bigint() - sent) / 1e6);
    await sleep(300);
  }
  console.log(`last keystroke to note written: ${stats(written)}`);
  console.log(`machine: ${(await import("node:os")).cpus().length} cores, load ${(await import("node:os")).loadavg().map((l) => l.toFixed(1)).join(" ")}`);
  await app.close();
} finally {
  await harness.stop();
}
