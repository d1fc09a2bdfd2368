// Chat panel benchmark, run by hand on an automation build
// (bench/chat/run.sh build/quorvex); prints figures, asserts nothing.
//   delta to paint: for each piece of a streamed answer, the time from the
//     loopback provider's write of its event to the first frame painted
//     after the piece's text is in the panel (median, p90, p99), for both
//     provider dialects; pieces 20 ms apart, so each one paints on its own;
//     beside it the page's own floor: a text changed by a timer, to the same paint;
//   a 1 MB answer in 1,024 pieces, written back to back and then 10 ms apart:
//     time to the whole text painted, delta-to-paint over all and over its
//     last pieces, and the web process's memory (PSS, RSS) before and 15 s after.
// Both clocks are the machine's wall clock: the provider's writes are timed
// with Date.now() in this process, the page's paints with Date.now() in the
// page, so figures carry a 1 ms resolution.
import http from "node:http";
import { readFileSync, readdirSync, existsSync } from "node:fs";
import { Harness } from "../../tests/e2e/harness.mjs";
import { startAiProvider } from "../../tests/e2e/fakes/aiProvider.mjs";
import { notesFolder, openWorkspace, until } from "../../tests/e2e/lib/notes.mjs";

const binary = process.argv[2] ?? process.env.QUORVEX_BIN;
const KEY = "sk-bench-key";

// Each piece carries its number between these marks; the provider's writes
// are seen here, on their way out, so no change to the provider is needed.
const mark = (i) => `⟦${i}⟧`;
const MARK = /⟦(\d+)⟧/g;
const sentAt = new Map();
const write = http.ServerResponse.prototype.write;
http.ServerResponse.prototype.write = function (chunk, ...rest) {
  const now = Date.now();
  const text = typeof chunk === "string" ? chunk : Buffer.isBuffer(chunk) ? chunk.toString("utf8") : "";
  for (const m of text.matchAll(MARK)) if (!sentAt.has(Number(m[1]))) sentAt.set(Number(m[1]), now);
  return write.call(this, chunk, ...rest);
};

function memory(pid) {
  const read = (p) => {
    const text = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
    const kb = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+)`, "m"))[1]);
    return { pss: kb("Pss") / 1024, rss: kb("Rss") / 1024 };
  };
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    const file = `/proc/${pid}/task/${task}/children`;
    if (!existsSync(file)) continue;
    for (const child of readFileSync(file, "utf8").trim().split(/\s+/).filter(Boolean)) {
      const comm = readFileSync(`/proc/${child}/comm`, "utf8").trim();
      if (comm.includes("Web") && !comm.includes("Network")) return read(child);
    }
  }
  throw new Error("no web process");
}

// In the page: watches the message list; when a piece's mark first shows in
// the DOM, the time of the next frame's paint is taken (a task queued from
// the frame's callback runs once that frame is painted).
const INSTALL_PROBE = `
  const list = document.querySelector("[data-chat-messages]");
  const probe = (window.__probe = { dom: {}, painted: {}, bubble: null, from: 0 });
  // Only the end of the answer is read: new text lands in its last blocks,
  // and reading all of a long answer per change would skew the figures.
  const scan = () => {
    const answers = list.querySelectorAll("[data-message-role=assistant] div.rounded-2xl");
    const bubble = answers[answers.length - 1];
    if (!bubble) return;
    const blocks = bubble.children;
    if (probe.bubble !== bubble) Object.assign(probe, { bubble, from: 0 });
    let text = bubble.textContent;
    if (blocks.length > 1) {
      text = [...blocks].slice(probe.from).map((b) => b.textContent).join("");
      probe.from = blocks.length - 1; // the last block is the one still growing
    }
    const fresh = [];
    for (const m of text.matchAll(/⟦(\\d+)⟧/g)) {
      const i = Number(m[1]);
      if (probe.dom[i] === undefined) { probe.dom[i] = Date.now(); fresh.push(i); }
    }
    if (fresh.length) requestAnimationFrame(() => setTimeout(() => {
      const t = Date.now();
      for (const i of fresh) probe.painted[i] = t;
    }, 0));
  };
  new MutationObserver(scan).observe(list, { childList: true, subtree: true, characterData: true });
`;

const quantile = (xs, q) => {
  const d = [...xs].sort((a, b) => a - b);
  return d[Math.min(d.length - 1, Math.floor(q * d.length))];
};
const describe = (xs) =>
  `median ${quantile(xs, 0.5)} ms, p90 ${quantile(xs, 0.9)} ms, p99 ${quantile(xs, 0.99)} ms, max ${Math.max(...xs)} ms (n = ${xs.length})`;

async function setEndpoint(app, endpoint) {
  await app.script(`localStorage.setItem("quorvex.ai", JSON.stringify({ endpointUrl: arguments[0], modelId: "bench", systemPrompt: "" }));`, [endpoint]);
}

async function ask(app, text) {
  await app.script(
    `const area = document.querySelector("[data-ai-chat-panel] textarea");
     Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, arguments[0]);
     area.dispatchEvent(new Event("input", { bubbles: true }));
     area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true, cancelable: true }));`,
    [text],
  );
}

async function newChat(app) {
  await app.script(`document.querySelector('[data-ai-chat-panel] button[aria-label="新对话"]').click();`);
}

const streamingDone = (app) =>
  until(() => app.script(`return !document.querySelector('[data-ai-chat-panel] button[aria-label="停止生成"]')`), "the end of the answer", 120000);

async function run(app, provider, pieces, delayMs, first) {
  sentAt.clear();
  await app.script(INSTALL_PROBE);
  provider.respond({ pieces, delayMs });
  await ask(app, "bench");
  await until(() => app.script(`return Object.keys(window.__probe.painted).length === arguments[0]`, [pieces.length]), "every piece painted", 180000);
  await streamingDone(app);
  const probe = await app.script("return { dom: window.__probe.dom, painted: window.__probe.painted }");
  return pieces.map((_, i) => ({ i: first + i, sent: sentAt.get(first + i), dom: probe.dom[first + i], painted: probe.painted[first + i] }));
}

const harness = new Harness(binary);
await harness.start({ windowManager: true });
const provider = await startAiProvider();
try {
  const repo = notesFolder(harness, "notes", { "a.md": "# A\n" });
  const app = await harness.launch("bench");
  await until(() => app.script("return document.readyState === 'complete'"), "the page");
  await openWorkspace(app, repo, "a.md");
  await app.invoke("plugin:secrets|set", { name: "ai-api-key", value: KEY });
  await until(() => app.script("return !!document.querySelector('[data-chat-messages]')"), "the chat panel");
  const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  console.log(`machine load (1, 5, 15 min): ${load()}`);

  // The floor beside it: a text changed by a timer in the same page, timed
  // to the same paint, with nothing of the network, the bridge or React.
  const floor = await app.asyncScript(`
    const done = arguments[0];
    const el = document.createElement("div");
    el.style.cssText = "position:fixed;left:0;bottom:0;font-size:10px";
    document.body.append(el);
    const out = [];
    const step = (i) => {
      if (i === 300) { el.remove(); return done(out); }
      setTimeout(() => {
        const t0 = Date.now();
        el.textContent = "floor " + i;
        requestAnimationFrame(() => setTimeout(() => { out.push(Date.now() - t0); step(i + 1); }, 0));
      }, 20);
    };
    step(0);`);
  console.log(`floor, a timer's text change → painted: ${describe(floor)}`);

  const N = 300;
  let next = 0;
  for (const [name, endpoint] of [
    ["OpenAI-compatible", provider.openAiEndpoint],
    ["Anthropic", provider.anthropicEndpoint],
  ]) {
    await setEndpoint(app, endpoint);
    await newChat(app);
    // A short warm-up answer first, so the panel's code is compiled.
    await run(app, provider, Array.from({ length: 20 }, (_, k) => `${mark(next + k)} `), 5, next);
    next += 20;
    await newChat(app);
    const rows = await run(app, provider, Array.from({ length: N }, (_, k) => `${mark(next + k)} word `), 20, next);
    next += N;
    console.log(`${name}: delta written → painted: ${describe(rows.map((r) => r.painted - r.sent))}`);
    console.log(`${name}: delta written → in the DOM: ${describe(rows.map((r) => r.dom - r.sent))}`);
  }

  // 1 MB answers: 1,024 pieces of 1,024 bytes in lines of 64 characters,
  // written back to back and then 10 ms apart (the panel redrawn as it grows).
  await setEndpoint(app, provider.openAiEndpoint);
  const settle = () => new Promise((r) => setTimeout(r, 15000));
  for (const delayMs of [0, 10]) {
    await newChat(app);
    await settle();
    const before = memory(app.pid());
    const big = Array.from({ length: 1024 }, (_, k) => (`${mark(next + k)}` + ("x".repeat(63) + "\n").repeat(16)).slice(0, 1023) + "\n");
    const bytes = big.reduce((a, p) => a + Buffer.byteLength(p), 0);
    const started = Date.now();
    const rows = await run(app, provider, big, delayMs, next);
    next += big.length;
    const total = Math.max(...rows.map((r) => r.painted)) - started;
    const updates = new Set(rows.map((r) => r.dom)).size;
    const shown = await app.script(
      `const a = document.querySelectorAll("[data-chat-messages] [data-message-role=assistant]"); return a[a.length - 1].textContent.length`,
    );
    const name = `1 MB answer, pieces ${delayMs} ms apart`;
    console.log(`${name}: ${bytes} bytes in ${big.length} pieces, ${shown} characters shown, ${updates} updates of the panel, whole text painted ${total} ms after the request`);
    console.log(`${name}: delta written → painted: ${describe(rows.map((r) => r.painted - r.sent))}`);
    console.log(`${name}: its last 100 pieces: ${describe(rows.slice(-100).map((r) => r.painted - r.sent))}`);
    await settle();
    const after = memory(app.pid());
    console.log(
      `${name}: web process PSS ${before.pss.toFixed(1)} → ${after.pss.toFixed(1)} MB (+${(after.pss - before.pss).toFixed(1)}), ` +
        `RSS ${before.rss.toFixed(1)} → ${after.rss.toFixed(1)} MB, 15 s after the answer`,
    );
  }
  console.log(`machine load (1, 5, 15 min): ${load()}`);
  await app.close();
} finally {
  await provider.close();
  await harness.stop();
}
