// A loopback stand-in for both AI providers: POST …/chat/completions answers
// with an OpenAI-compatible event stream, POST …/messages with an Anthropic
// one. Every request is recorded (method, path, headers, parsed body). What
// the next answers do is queued with respond(); without a queued script the
// default script answers. A script says:
//   pieces     texts of the answer, one event each (default ["Hello", " world"])
//   delayMs    pause before each piece (default 0)
//   chunkBytes cut the whole body into chunks of this many bytes instead of one write per event
//   status     answer with this status and `body` as the whole response instead of a stream
//   body       the error body (default "error")
//   silent     never send the response head
//   pauseAfter stop after this many pieces until release() is called
//   dropAfter  destroy the connection after this many pieces
// It listens on 127.0.0.1 only and never reaches any other host.
import { createServer } from "node:http";
import { sleep } from "../lib/wait.mjs";

const openAiEvent = (text) => `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: text } }] })}\n\n`;
const anthropicEvent = (name, data) => `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`;

function streamParts(kind, pieces) {
  if (kind === "openai") {
    return {
      head: [`data: ${JSON.stringify({ choices: [{ index: 0, delta: { role: "assistant", content: "" } }] })}\n\n`],
      pieces: pieces.map(openAiEvent),
      tail: ["data: [DONE]\n\n"],
    };
  }
  return {
    head: [
      anthropicEvent("message_start", { type: "message_start", message: { id: "msg_fake", role: "assistant", content: [] } }),
      anthropicEvent("content_block_start", { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } }),
      "event: ping\ndata: {\"type\": \"ping\"}\n\n",
    ],
    pieces: pieces.map((text) =>
      anthropicEvent("content_block_delta", { type: "content_block_delta", index: 0, delta: { type: "text_delta", text } }),
    ),
    tail: [
      anthropicEvent("content_block_stop", { type: "content_block_stop", index: 0 }),
      anthropicEvent("message_delta", { type: "message_delta", delta: { stop_reason: "end_turn" } }),
      anthropicEvent("message_stop", { type: "message_stop" }),
    ],
  };
}

export async function startAiProvider(defaultScript = {}) {
  const requests = [];
  const queue = [];
  const waiters = [];
  const sockets = new Set();
  let releaseGate = null;
  let gate = null;
  let fallback = defaultScript;

  const notify = () => {
    for (const w of waiters.splice(0)) w.check();
  };

  async function answer(req, res, kind, script) {
    if (script.silent) return; // the connection stays open, head never sent
    if (script.status) {
      res.writeHead(script.status, { "content-type": "application/json" });
      res.end(script.body ?? "error");
      return;
    }
    res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
    const { head, pieces, tail } = streamParts(kind, script.pieces ?? ["Hello", " world"]);
    const writes = [];
    for (const h of head) writes.push({ text: h });
    pieces.forEach((p, i) => writes.push({ text: p, piece: i }));
    for (const t of tail) writes.push({ text: t });
    const chunk = script.chunkBytes;
    for (const w of writes) {
      if (w.piece !== undefined) {
        if (script.dropAfter !== undefined && w.piece >= script.dropAfter) {
          // Let what was written reach the client first, then cut the connection.
          await new Promise((r) => res.write("", r));
          await sleep(50);
          res.socket?.destroy();
          return;
        }
        if (script.pauseAfter !== undefined && w.piece === script.pauseAfter) {
          gate ??= new Promise((r) => (releaseGate = r));
          await gate;
        }
        if (script.delayMs) await sleep(script.delayMs);
      }
      if (res.destroyed) return;
      if (chunk) {
        const bytes = Buffer.from(w.text);
        for (let at = 0; at < bytes.length; at += chunk) {
          res.write(bytes.subarray(at, at + chunk));
          await sleep(1);
        }
      } else {
        res.write(w.text);
      }
    }
    res.end();
  }

  const server = createServer((req, res) => {
    const parts = [];
    req.on("data", (d) => parts.push(d));
    req.on("end", () => {
      const raw = Buffer.concat(parts).toString("utf8");
      let body = null;
      try {
        body = JSON.parse(raw);
      } catch {}
      const path = new URL(req.url, "http://x").pathname;
      const kind = path.endsWith("/chat/completions") ? "openai" : path.endsWith("/messages") ? "anthropic" : null;
      const record = { method: req.method, path, headers: req.headers, body, raw, kind, at: Date.now() };
      requests.push(record);
      notify();
      if (req.method !== "POST" || !kind) {
        res.writeHead(404).end("not found");
        return;
      }
      const script = queue.length ? queue.shift() : fallback;
      answer(req, res, kind, script).catch(() => res.destroy());
    });
  });
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const base = `http://127.0.0.1:${server.address().port}`;

  return {
    /** Base URLs to put in the page's endpoint setting for each provider. */
    openAiEndpoint: `${base}/v1`,
    anthropicEndpoint: `${base}/anthropic/v1`,
    url: base,
    requests,
    /** Queues the script of the next answer. */
    respond(script) {
      queue.push(script);
    },
    setDefault(script) {
      fallback = script;
    },
    /** Lets a stream held by pauseAfter go on. */
    release() {
      releaseGate?.();
      gate = null;
      releaseGate = null;
    },
    /** Resolves once at least n requests have arrived. */
    waitForRequests(n, ms = 10000) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`timed out waiting for ${n} AI requests (got ${requests.length})`)), ms);
        const w = {
          check: () => {
            if (requests.length < n) return waiters.push(w);
            clearTimeout(timer);
            resolve(requests.slice(0, n));
          },
        };
        w.check();
      });
    },
    async close() {
      this.release();
      for (const s of sockets) s.destroy();
      await new Promise((ok) => server.close(ok));
    },
  };
}
