// Shell benchmark, run by hand (bench/shell/run.sh build/quorvex); prints figures.
//   cold start: process start to the first answered invocation (median of 5),
//     measured through WebDriver, so the session's own set-up is included;
//   memory after the page has loaded: PSS and RSS of the app, web and network processes;
//   1,000 sequential invocations: a plugin command and a dispatcher command (mean round trip);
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
      const round = async (cmd, args) =>
        app.asyncScript(
          `const [cmd, args, n, done] = arguments; const b = window.__QUORVEX__;
           // The page's clock is coarse (1 ms), so the figure is the mean over the run.
           (async () => { const s = performance.now(); for (let i = 0; i < n; i++) await b.invoke(cmd, args);
             done({ mean: (performance.now() - s) / n }); })();`,
          [cmd, args, 1000],
        );
      const plugin = await round("plugin:app|version", {});
      const dispatched = await round("ai_stream_abort", {});
      const burst = await app.asyncScript(`const done = arguments[0]; const b = window.__QUORVEX__;
        let n = 0, ordered = true; const id = b.transformCallback((m) => { if (Number(m.text) !== n) ordered = false; n++; });
        const s = performance.now();
        b.invoke("plugin:automation|channel_burst", { onEvent: "__CHANNEL__:" + id, count: 10000 })
          .then(() => done({ ms: performance.now() - s, n, ordered }));`);
      console.log(`sequential invocations (1000): plugin:app|version mean ${plugin.mean.toFixed(3)} ms, ` +
        `ai_stream_abort (through the dispatcher) mean ${dispatched.mean.toFixed(3)} ms`);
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
