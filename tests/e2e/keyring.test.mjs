// The real application on a desktop without a Secret Service: its session
// bus has no keyring and can start none. Reading the token counts as "no
// token" for the sync, the user is told once, and storing a secret fails
// with that text and leaves no copy anywhere.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { Harness } from "./harness.mjs";
import { sleep, until } from "./lib/wait.mjs";

const harness = new Harness(process.env.QUORVEX_BIN);
const UNAVAILABLE = /^此桌面没有可用的密钥服务（Secret Service），无法保存 GitHub 令牌和 AI 密钥/;
let app;
let server; // an origin that asks every request for credentials

const git = (cwd, ...args) =>
  execFileSync("git", args, {
    cwd,
    env: { ...harness.env, GIT_CONFIG_NOSYSTEM: "1", GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@t", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@t" },
    encoding: "utf8",
  });

// A repository with one pushed commit on main and the given origin URL.
function repository(origin) {
  const repo = mkdtempSync(join(harness.home, "notes-"));
  git(repo, "init", "-q", "-b", "main");
  writeFileSync(join(repo, "a.md"), "# A\n");
  git(repo, "add", ".");
  git(repo, "commit", "-q", "-m", "first");
  git(repo, "remote", "add", "origin", origin);
  return repo;
}

function filesUnder(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

before(async () => {
  server = createServer((req, res) => {
    res.writeHead(401, { "WWW-Authenticate": 'Basic realm="notes"' });
    res.end();
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  await harness.start({ windowManager: true, secretService: false });
  app = await harness.launch("no-keyring");
});

after(async () => {
  await app?.close();
  await harness.stop();
  server?.close();
});

async function syncWith(repo) {
  await app.script(
    `localStorage.setItem("quorvex.repo", JSON.stringify({ state: { activePath: arguments[0], recents: [],
      authorName: "Quorvex User", authorEmail: "user@quorvex.invalid" }, version: 1 }))`,
    [repo],
  );
  // Reloaded at the workspace's route, which it keeps.
  await app.refresh();
  await until(() => app.script("return !!document.querySelector('button[aria-label=\"同步到 GitHub\"]:not([disabled])')"), "the sync control");
  await app.click("//button[@aria-label='同步到 GitHub']");
  return until(async () => {
    const text = (await app.script("return document.querySelector('footer [role=status]')?.innerText ?? ''")).trim();
    return /^(已同步到 GitHub|同步失败：)/.test(text) && text;
  }, "the sync's outcome", 20000).catch(async (e) => {
    await app.screenshot(join(harness.home, "..", "keyring-sync.png"));
    throw e;
  });
}

// No token can be read: the root route leads to the sign-in card; skip it.
async function skipSignIn() {
  await until(() => app.script("return location.hash === '#/login/github' && document.body.innerText.includes('稍后配置')"), "the sign-in page");
  await app.click("//button[normalize-space()='稍后配置 / 直接使用本地仓库']");
  await until(() => app.script("return !!document.querySelector('footer')"), "the workspace");
}

test("the sign-in page is shown, and the workspace tells once that secrets cannot be stored here", async () => {
  await skipSignIn();
  const notice = await until(
    () => app.script("return document.querySelector('footer [role=status]')?.innerText ?? ''"),
    "the notice",
  );
  assert.match(notice, UNAVAILABLE);
  await app.screenshot(join(harness.home, "no-keyring.png"));
});

test("storing a secret fails with that text and leaves no copy anywhere", async () => {
  const secret = "gho_noKeyringE2eToken";
  const reply = await app.invoke("plugin:secrets|set", { name: "github-token", value: secret });
  assert.equal(reply.ok, false);
  assert.match(reply.value, UNAVAILABLE);
  assert.deepEqual(await app.invoke("plugin:secrets|get", { name: "github-token" }), reply);
  // Clearing has nothing to remove, and says so by succeeding (sign-out works).
  assert.deepEqual(await app.invoke("plugin:secrets|delete", { name: "github-token" }), { ok: true, value: null });
  const holders = filesUnder(harness.home).filter((f) => {
    try {
      return readFileSync(f).includes(secret);
    } catch {
      return false;
    }
  });
  assert.deepEqual(holders, []);
  assert.ok(!app.stderr().includes(secret));
});

test("an origin that needs no token syncs", async () => {
  const origin = mkdtempSync(join(harness.home, "origin-"));
  git(origin, "init", "-q", "--bare", "-b", "main");
  const repo = repository(origin);
  git(repo, "push", "-q", "origin", "main");
  writeFileSync(join(repo, "b.md"), "# B\n");
  assert.equal(await syncWith(repo), "已同步到 GitHub");
  assert.match(git(origin, "log", "-1", "--format=%s", "main"), /^同步 /);
});

test("an origin that needs one fails with the authentication text", async () => {
  const repo = repository(`http://127.0.0.1:${server.address().port}/notes.git`);
  const outcome = await syncWith(repo);
  // With no token there is nothing to offer: the credentials refusal, which points to signing in.
  assert.match(outcome, /^同步失败：git: 无可用凭据：HTTPS 请使用应用内 GitHub 登录/);
  // Once was enough: this page load said nothing more about the store.
  assert.doesNotMatch(outcome, UNAVAILABLE);
});
