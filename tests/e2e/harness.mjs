// Starts what the real application needs under test and stops exactly what it
// started: Xvfb, GNOME Keyring (inside the D-Bus session that the runner
// opens with dbus-run-session), WebKitWebDriver, and, through WebDriver,
// build/quorvex wrapped so that its exit status and standard error are kept.
// With { windowManager: true } openbox runs on the display too, so that
// maximising and centring act as they would on a desktop.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, writeFileSync, readFileSync, existsSync, chmodSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { once } from "node:events";
import { sleep } from "./lib/wait.mjs";

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

async function waitFor(check, what, ms = 15000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

export class Harness {
  constructor(binary) {
    this.binary = binary;
    this.children = [];
    this.home = mkdtempSync(join(tmpdir(), "quorvex-e2e-"));
    this.env = {
      ...process.env,
      HOME: this.home,
      XDG_CONFIG_HOME: join(this.home, "config"),
      XDG_DATA_HOME: join(this.home, "data"),
      XDG_CACHE_HOME: join(this.home, "cache"),
      NO_AT_BRIDGE: "1",
    };
  }

  track(child) {
    this.children.push(child);
    child.on("exit", () => (child.exited = true));
    return child;
  }

  // With { secretService: false } the application gets a session bus of its
  // own that has no Secret Service and can start none, as on a desktop without a keyring.
  async start({ windowManager = false, secretService = true } = {}) {
    if (!process.env.DBUS_SESSION_BUS_ADDRESS) throw new Error("run inside dbus-run-session");
    // Xvfb picks a free display and writes its number to fd 3.
    const xvfb = this.track(
      spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
        stdio: ["ignore", "ignore", "ignore", "pipe"],
      }),
    );
    const [chunk] = await once(xvfb.stdio[3], "data");
    this.env.DISPLAY = `:${chunk.toString().trim()}`;
    if (windowManager) {
      const wm = this.track(spawn("openbox", ["--sm-disable"], { env: this.env, stdio: "ignore" }));
      wm.on("error", () => {}); // reported by the check below
      await waitFor(() => this.windowManagerRunning(), "openbox (scripts/setup installs it)");
    }

    if (secretService) {
      const keyring = this.track(
        spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
          env: this.env,
          stdio: ["pipe", "ignore", "ignore"],
        }),
      );
      keyring.stdin.end("quorvex-e2e\n");
      await sleep(300);
    } else {
      const config = join(this.home, "bus.conf");
      writeFileSync(
        config,
        `<busconfig><type>session</type><listen>unix:tmpdir=${tmpdir()}</listen>` +
          `<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>` +
          `<allow own="*"/></policy></busconfig>\n`,
      );
      const bus = this.track(spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] }));
      const [address] = await once(bus.stdout, "data");
      this.env.DBUS_SESSION_BUS_ADDRESS = address.toString().trim();
    }

    this.port = await freePort();
    this.track(spawn("WebKitWebDriver", [`--port=${this.port}`], { env: this.env, stdio: "ignore" }));
    await waitFor(
      () => fetch(`http://127.0.0.1:${this.port}/status`).then((r) => r.ok, () => false),
      "WebKitWebDriver",
    );
  }

  // The application's window on the screen: { x, y, width, height, viewable }.
  windowGeometry(name = "Quorvex") {
    const text = execFileSync("xwininfo", ["-name", name], { env: this.env, encoding: "utf8" });
    const field = (label) => Number(text.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
    return {
      x: field("Absolute upper-left X"),
      y: field("Absolute upper-left Y"),
      width: field("Width"),
      height: field("Height"),
      viewable: /IsViewable/.test(text),
    };
  }

  // Runs the screen reader tool built beside the application (a PNG file, or pixel colours).
  screenCapture(args) {
    return execFileSync(join(dirname(this.binary), "screen-capture"), args.map(String), { env: this.env, encoding: "utf8" });
  }

  // Colours (RRGGBB) of the screen at the given [x, y] points.
  pixels(points) {
    return this.screenCapture(["--pixels", ...points.map(([x, y]) => `${Math.round(x)},${Math.round(y)}`)]).trim().split("\n");
  }

  // Real X pointer and key events (XTEST), as a person's hand would give them.
  xdotool(...args) {
    return execFileSync("xdotool", args.map(String), { env: this.env, encoding: "utf8" });
  }

  // The window manager has claimed the screen once it names itself on the root window.
  windowManagerRunning() {
    return new Promise((resolve) => {
      const xprop = spawn("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: this.env, stdio: ["ignore", "pipe", "ignore"] });
      let out = "";
      xprop.stdout.on("data", (d) => (out += d));
      xprop.on("error", () => resolve(false));
      xprop.on("close", () => resolve(/window id # 0x/.test(out)));
    });
  }

  async stop() {
    for (const child of this.children.reverse()) {
      if (!child.exited) child.kill("SIGTERM");
    }
    // Wait for what we started to be gone (killing what ignores SIGTERM), and
    // retry the removal: a web process of the application may still be
    // writing its caches under the home for a moment after its parent left.
    const end = Date.now() + 3000;
    while (this.children.some((c) => !c.exited) && Date.now() < end) await sleep(50);
    for (const child of this.children) if (!child.exited) child.kill("SIGKILL");
    rmSync(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }

  // A wrapper that runs the application and records its exit status and standard error.
  // closeStreams: the application starts with its three standard streams closed.
  wrapper(name, { closeStreams = false } = {}) {
    const dir = mkdtempSync(join(this.home, `${name}-`));
    const script = join(dir, "quorvex.sh");
    const status = join(dir, "status");
    const stderr = join(dir, "stderr");
    const pid = join(dir, "pid");
    const started = join(dir, "started");
    writeFileSync(
      script,
      `#!/bin/sh\ndate +%s%N >"${started}"\n` +
        `"${this.binary}" ${closeStreams ? "0<&- 1>&- 2>&-" : `2>>"${stderr}"`} &\necho $! >"${pid}"\n` +
        `wait $!\necho $? >"${status}"\n`,
    );
    chmodSync(script, 0o755);
    return { script, status, stderr, pid, started };
  }

  async launch(name = "app", options = {}) {
    const files = this.wrapper(name, options);
    const response = await this.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: files.script, args: [] } } },
    });
    const app = new App(this, response.sessionId, files);
    await waitFor(() => app.script("return !!window.__QUORVEX__").then((v) => v, () => false), "the page bridge");
    return app;
  }

  async request(method, path, body) {
    const res = await fetch(`http://127.0.0.1:${this.port}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }
}

export class App {
  constructor(harness, session, files) {
    this.harness = harness;
    this.session = session;
    this.files = files;
  }

  script(source, args = []) {
    return this.harness.request("POST", `/session/${this.session}/execute/sync`, { script: source, args });
  }

  // Runs an invocation through the page's bridge; settles to {ok, value}.
  async invoke(cmd, args, timeoutMs = 5000) {
    return this.harness.request("POST", `/session/${this.session}/execute/async`, {
      script: `const [cmd, args, ms, done] = arguments;
        const timer = setTimeout(() => done({ pending: true }), ms);
        window.__QUORVEX__.invoke(cmd, args).then(
          (value) => { clearTimeout(timer); done({ ok: true, value }); },
          (value) => { clearTimeout(timer); done({ ok: false, value }); });`,
      args: [cmd, args, timeoutMs],
    });
  }

  // Clicks the first element an XPath names through WebDriver, as a pointer would.
  async click(xpath) {
    const element = await this.harness.request("POST", `/session/${this.session}/element`, { using: "xpath", value: xpath });
    const id = Object.values(element)[0];
    await this.harness.request("POST", `/session/${this.session}/element/${id}/click`, {});
  }

  // Loads the page again and waits for the bridge in the new document.
  async refresh() {
    await this.harness.request("POST", `/session/${this.session}/refresh`, {});
    await waitFor(() => this.script("return !!window.__QUORVEX__").then((v) => v, () => false), "the page bridge");
  }

  // Writes what the window shows on the screen to a PNG file, menu bar
  // included, once a frame has been painted. (The web view draws on the
  // processor, and WebDriver's own screenshot never answers for such a view.)
  async screenshot(file) {
    await this.asyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
    const { x, y, width, height } = this.harness.windowGeometry();
    this.harness.screenCapture([file, x, y, width, height]);
  }

  async asyncScript(source, args = []) {
    return this.harness.request("POST", `/session/${this.session}/execute/async`, { script: source, args });
  }

  pid() {
    return Number(readFileSync(this.files.pid, "utf8").trim());
  }

  stderr() {
    return existsSync(this.files.stderr) ? readFileSync(this.files.stderr, "utf8") : "";
  }

  // The application's exit status once it has ended.
  async exitStatus(ms = 10000) {
    await waitFor(() => existsSync(this.files.status) && readFileSync(this.files.status, "utf8").trim() !== "", "exit", ms);
    return Number(readFileSync(this.files.status, "utf8").trim());
  }

  async close() {
    await this.harness.request("DELETE", `/session/${this.session}`).catch(() => {});
  }
}
