// Prepares the signed-in start of bench/shell/startup.sh as an earlier
// session would have left it: a GitHub token in the Secret Service of the
// current D-Bus session and, in HOME's local storage, a notes folder with one
// note open. Drives the application once through WebKitWebDriver, so the
// build must be an automation build. The display and the bus are the caller's.
//   node signed_in_home.mjs QUORVEX HOME NOTES_FOLDER NOTE
import { spawn } from "node:child_process";
import { existsSync, readdirSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { Harness } from "../../tests/e2e/harness.mjs";
import { sleep } from "../../tests/e2e/lib/wait.mjs";

const [binary, home, folder, note] = process.argv.slice(2);
const port = await new Promise((resolve, reject) => {
  const server = createServer();
  server.listen(0, "127.0.0.1", () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
  server.on("error", reject);
});

// The harness's session and page helpers, on the caller's display and bus.
const harness = new Harness(binary);
const scratch = harness.home;
harness.env = { ...process.env, HOME: home, NO_AT_BRIDGE: "1" };
harness.port = port;
const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
  env: harness.env,
  stdio: "ignore",
});
try {
  for (let i = 0; ; i++) {
    if (
      await fetch(`http://127.0.0.1:${port}/status`).then(
        (r) => r.ok,
        () => false,
      )
    )
      break;
    if (i === 200) throw new Error("WebKitWebDriver did not start");
    await sleep(50);
  }
  const app = await harness.launch("seed");
  const stored = await app.invoke("plugin:secrets|set", {
    name: "github-token",
    value: "gho_startup_bench",
  });
  if (!stored.ok)
    throw new Error(
      `storing the token failed: ${JSON.stringify(stored.value)}`,
    );
  await app.script(
    `const [repo, note] = arguments;
     localStorage.setItem("quorvex.repo", JSON.stringify({ state: { activePath: repo, recents: [] }, version: 1 }));
     localStorage.setItem("quorvex.workspaceSession", JSON.stringify({ lastActiveByRepo: { [repo]: note } }));
     localStorage.setItem("quorvex.user", JSON.stringify({ state: { user: { login: "bench", name: "Bench", avatar_url: null } }, version: 1 }));`,
    [folder, note],
  );
  // Local storage reaches its database on disk a moment after the writes.
  const data = join(home, ".local/share/quorvex");
  const written = () =>
    existsSync(data) &&
    readdirSync(data, { recursive: true }).some((p) =>
      /localstorage$|\.sqlite3$/i.test(String(p)),
    );
  for (let i = 0; !written(); i++) {
    if (i === 100) throw new Error("local storage was never written to disk");
    await sleep(50);
  }
  await sleep(1000);
  const pid = app.pid();
  await app.close();
  // The timed launches must not find this window on the screen.
  const alive = () => {
    try {
      process.kill(pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  for (let i = 0; alive() && i < 100; i++) await sleep(50);
  if (alive()) process.kill(pid, "SIGKILL");
} finally {
  driver.kill();
  rmSync(scratch, { recursive: true, force: true });
}
