// Serves the built page on loopback and drives Debian's chromium through
// playwright-core. No browser is downloaded.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { existsSync } from "node:fs";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const DEFAULT_DIST = resolve(fileURLToPath(new URL("../../../dist", import.meta.url)));
export const DIST = DEFAULT_DIST;
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };

// Like the shell's asset lookup: unknown paths answer index.html. A
// benchmark may serve another build's folder beside this one.
export async function startServer(DIST = DEFAULT_DIST) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname));
    let file = join(DIST, path);
    if (!file.startsWith(DIST) || !existsSync(file) || path.endsWith("/")) file = join(DIST, "index.html");
    try {
      const body = await readFile(file);
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(500).end();
    }
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((ok) => server.close(ok)) };
}

// launch() starts chromium on a new, empty user data directory of its own;
// every test gets a fresh context, so storage never leaks between tests.
export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// A stand-in for the shell's injected bridge object: answers commands from a
// table ({ ok: value } or { err: text }), keeps secrets (seeded from
// answers.secrets) and records every invocation.
export function fakeShell(answers) {
  return {
    content: `(() => {
      const answers = ${JSON.stringify(answers)};
      const calls = (window.__calls = []);
      const secrets = { ...(answers.secrets ?? {}) };
      let next = 1;
      const callbacks = new Map();
      const listeners = [];
      // Delivers a native event to the page's subscribers, as the shell would.
      window.__emit = (event, payload = null) => {
        for (const l of listeners) if (l.event === event) callbacks.get(l.id)?.({ event, payload });
      };
      window.__QUORVEX__ = {
        invoke(cmd, args) {
          calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})), at: performance.now() });
          const name = args?.name;
          if (cmd === "plugin:secrets|get") return Promise.resolve(secrets[name] ?? null);
          if (cmd === "plugin:secrets|set") return Promise.resolve(void (secrets[name] = args.value));
          if (cmd === "plugin:secrets|delete") return Promise.resolve(void delete secrets[name]);
          if (cmd === "plugin:event|listen") {
            listeners.push({ event: args.event, id: args.handler });
            return Promise.resolve(listeners.length);
          }
          // Notes kept as the back end would: what is written is read back.
          if (answers.notes && cmd === "read_note")
            return args.relPath in answers.notes ? Promise.resolve(answers.notes[args.relPath]) : Promise.reject("io: No such file or directory (os error 2)");
          if (answers.notes && cmd === "write_note") return Promise.resolve(void (answers.notes[args.relPath] = args.content));
          const a = answers[cmd];
          if (!a) return Promise.resolve(null);
          return "err" in a ? Promise.reject(a.err) : Promise.resolve(a.ok);
        },
        transformCallback(cb) { callbacks.set(next, cb); return next++; },
        unregisterCallback(id) { callbacks.delete(id); },
      };
    })();`,
  };
}

export function check(cond, message) {
  if (!cond) throw new Error(message);
}

export function near(actual, expected, message, tolerance = 0.6) {
  if (!(Math.abs(actual - expected) <= tolerance)) throw new Error(`${message}: expected ${expected}, got ${actual}`);
}
