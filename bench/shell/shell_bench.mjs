// Shell benchmark, run by hand (bench/shell/run.sh build/quorvex); prints figures.
//   cold start: process start to the first answered invocation (median of 5),
//     measured through WebDriver, so the session's own set-up is included;
//   memory after the page has loaded: PSS and RSS of the app, web and network processes;
//   1,000 sequential invocations: a plugin command and a dispatcher command, each
//     round trip timed on its own (median, p90) beside the mean of an untimed loop;
//   10,000 channel messages from a worker thread, delivered in order.
import { readFileSync, readdirSync, existsSync } from "node:fs";
import { Harness } from "../../tests/e2e/harness.mjs";

const binary = process.argv[2] ?? process.env.QUORVEX_BIN;
const harness = new Harness(binary);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function memory(pid) {
  const read = (p) => {
    const text = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
    const kb = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+)`, "m"))[1]);
    return { pss: kb("Pss") / 1024, rss: kb("Rss") / 1024 };
  };
  const rows = [["app", pid]];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    const file = `/proc/${pid}/task/${task}/children`;
    if (!existsSync(file)) continue;
    for (const child of readFileSync(file, "utf8").trim().split(/\s+/).filter(Boolean)) {
      const comm = readFileSync(`/proc/${child}/comm`, "utf8").trim();
      rows.push([comm.includes("Network") ? "network" : comm.includes("Web") ? "web" : comm, child]);
    }
  }
  return rows.map(([name, p]) => ({ name, ...read(p) }));
}

// The page's clock ticks in whole milliseconds, coarser than one round trip.
// A timed stretch therefore starts right at a tick, and its end is placed
// inside its tick by how many spins of the same clock-reading loop remain
// until the next tick, against the median spins of a whole tick. A spin
// interrupted by the machine makes a stretch look longer: the same timing of
// an empty await gives the method's own floor. Besides one invocation at a
// time (1,000), the same count runs in batches of 10, so that back-to-back
// calls, as in the untimed loop, are seen too.
function roundTrips(app, cmd, args, n = 1000, batch = 10) {
  return app.asyncScript(
    `const [cmd, args, n, batch, done] = arguments; const b = window.__QUORVEX__; const now = () => performance.now();
     const spin = () => { const t = now(); let k = 0; while (now() === t) k++; return k; };
     const perTick = () => { const k = []; spin(); for (let i = 0; i < 100; i++) k.push(spin()); k.sort((x, y) => x - y); return k[50]; };
     for (let i = 0; i < 50; i++) spin(); // the loop reaches its final compiled form
     const tick = perTick();
     const timed = async (f, times) => {
       const d = [];
       for (let i = 0; i < times; i++) {
         spin();
         const start = now();
         await f();
         const end = now();
         d.push(end + 1 - Math.min(spin(), tick) / tick - start);
       }
       return d;
     };
     (async () => {
       const s = now();
       for (let i = 0; i < n; i++) await b.invoke(cmd, args);
       const loopMean = (now() - s) / n;
       const single = await timed(() => b.invoke(cmd, args), n);
       const batches = (await timed(async () => { for (let j = 0; j < batch; j++) await b.invoke(cmd, args); }, n / batch)).map((d) => d / batch);
       const floor = await timed(() => null, 300);
       done({ loopMean, single, batches, floor, tick });
     })();`,
    [cmd, args, n, batch],
  );
}

const quantiles = (xs) => {
  const d = [...xs].sort((a, b) => a - b);
  const at = (q) => d[Math.min(d.length - 1, Math.floor(q * d.length))].toFixed(3);
  return `median ${at(0.5)} ms, p90 ${at(0.9)} ms`;
};

await harness.start();
try {
  const starts = [];
  let lastMemory;
  for (let i = 0; i < 5; i++) {
    const app = await harness.launch(`start-${i}`);
    const reply = await app.invoke("plugin:app|version", {});
    const answeredNs = BigInt(Date.now()) * 1_000_000n;
    if (!reply.ok) throw new Error(JSON.stringify(reply));
    const startedNs = BigInt(readFileSync(app.files.started, "utf8").trim());
    starts.push(Number(answeredNs - startedNs) / 1e6);
    if (i === 4) {
      await new Promise((r) => setTimeout(r, 1500)); // the page settles
      lastMemory = memory(Number(readFileSync(app.files.pid, "utf8").trim()));
      const plugin = await roundTrips(app, "plugin:app|version", {});
      const dispatched = await roundTrips(app, "ai_stream_abort", {});
      const burst = await app.asyncScript(`const done = arguments[0]; const b = window.__QUORVEX__;
        let n = 0, ordered = true; const id = b.transformCallback((m) => { if (Number(m.text) !== n) ordered = false; n++; });
        const s = performance.now();
        b.invoke("plugin:automation|channel_burst", { onEvent: "__CHANNEL__:" + id, count: 10000 })
          .then(() => done({ ms: performance.now() - s, n, ordered }));`);
      for (const [name, r] of [["plugin:app|version", plugin], ["ai_stream_abort (through the dispatcher)", dispatched]]) {
        console.log(`sequential invocations of ${name}: one at a time (${r.single.length}) ${quantiles(r.single)}; ` +
          `per call in batches of 10 (${r.batches.length}) ${quantiles(r.batches)}; untimed loop of 1000 mean ${r.loopMean.toFixed(3)} ms; ` +
          `method floor ${quantiles(r.floor)} (${r.tick} spins per ms)`);
      }
      console.log(`channel messages: ${burst.n} in ${burst.ms.toFixed(1)} ms = ${Math.round(burst.n / (burst.ms / 1000))} per second, in order: ${burst.ordered}`);
    }
    await app.close();
  }
  console.log(`cold start to first answered invocation (through WebDriver), median of 5: ${median(starts).toFixed(0)} ms  [${starts.map((s) => s.toFixed(0)).join(", ")}]`);
  for (const m of lastMemory) console.log(`memory ${m.name}: PSS ${m.pss.toFixed(1)} MB, RSS ${m.rss.toFixed(1)} MB`);
  const total = lastMemory.reduce((a, m) => a + m.pss, 0);
  console.log(`memory total PSS ${total.toFixed(1)} MB`);
} finally {
  await harness.stop();
}
