// The main road in the real application, on a fresh home: sign in through the
// device flow against a loopback GitHub, open a working copy through the
// menu's "打开目录" whose origin is served by git http-backend behind Basic
// authentication, sync, quit and start again. A screenshot at every step goes
// to build/e2e-artifacts/main_road/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { Harness } from "./harness.mjs";
import { startGithub } from "./fakes/github.mjs";
import { TOKEN_USER } from "./fakes/gitHttp.mjs";
import {
  bodyText,
  git,
  localStorageRecord,
  notesRepository,
  openFolder,
  recordOpenedUrls,
  shotsDir,
  until,
} from "./workspace_helpers.mjs";

const harness = new Harness(process.env.QUORVEX_BIN);
const shots = shotsDir("main_road");
let github;
let repo;
let app;
let openedUrls;

const NOTES = {
  "README.md": "# Notes\n",
  "Daily/2026-05-01.md": "# 五月一日\n\n散步。\n",
};

before(async () => {
  await harness.start({ windowManager: true });
  openedUrls = recordOpenedUrls(harness);
  github = await startGithub({ projectRoot: join(harness.home, "remote") });
  const root = join(harness.home, "remote");
  repo = await notesRepository(join(harness.home, "work"), NOTES, `${github.base}/notes.git`);
  // The bare origin lives where the stand-in serves repositories from.
  await git(["clone", "-q", "--bare", repo.bare, join(root, "notes.git")]);
  await git(["config", "http.receivepack", "true"], { cwd: join(root, "notes.git") });
  repo.origin = join(root, "notes.git");
});

after(async () => {
  await app?.close();
  await github?.close();
  await harness.stop();
});

async function launch(name) {
  const started = Date.now();
  const launched = await harness.launch(name);
  const hosts = await launched.invoke("plugin:automation|set_github_hosts", github.hosts);
  assert.equal(hosts.ok, true, JSON.stringify(hosts));
  return { app: launched, started };
}

const shot = (name) => app.screenshot(join(shots, `${name}.png`));

test("sign in through the device flow", async () => {
  ({ app } = await launch("first"));
  await until(() => app.script("return location.hash === '#/login/github'"), "the sign-in page");
  await shot("01-sign-in");
  await app.click("//button[normalize-space()='使用 GitHub 登录']");
  await until(async () => (await bodyText(app)).includes(github.userCode), "the user code on the card");
  await shot("02-device-code");
  // The card opened the verification page in the browser.
  await until(() => existsSync(openedUrls) && readFileSync(openedUrls, "utf8").includes(`${github.base}/login/device`), "the verification page opened");
  github.approve();
  await until(() => app.script("return location.hash === '#/workspace'"), "the workspace after sign-in", 15000);
  const start = github.requests.find((r) => r.path === "/login/device/code");
  assert.equal(start.form.scope, "repo read:user");
  // The token went to the credential store, never to page storage.
  assert.deepEqual(await app.invoke("plugin:secrets|get", { name: "github-token" }), { ok: true, value: github.token });
  assert.ok(!(await app.script("return JSON.stringify(localStorage)")).includes(github.token));
  await until(async () => (await localStorageRecord(app, "quorvex.user"))?.state?.user?.login === github.user.login, "the signed-in user cached");
  await until(async () => (await bodyText(app)).includes(github.user.name), "the user's name in the header");
  await shot("03-signed-in");
});

test("open the working copy through the menu's 打开目录", async () => {
  await openFolder(app, repo.work);
  await until(async () => (await bodyText(app)).includes(repo.work), "the folder's path as the title");
  await until(async () => (await bodyText(app)).includes("main"), "the branch in the status bar");
  await shot("04-folder-open");
});

test("sync commits and pushes to the origin with the signed-in user's token", async () => {
  const before = (await git(["rev-parse", "main"], { cwd: repo.origin })).trim();
  await app.click("//button[@aria-label='同步到 GitHub']");
  await until(async () => (await bodyText(app)).includes("已同步到 GitHub"), "the sync toast", 20000);
  await shot("05-synced");
  const pushes = github.gitRequests.filter((r) => r.path.endsWith("git-receive-pack") && r.method === "POST");
  assert.ok(pushes.length >= 1, "a push reached the origin");
  assert.ok(pushes.every((r) => r.user === TOKEN_USER));
  const after = (await git(["rev-parse", "main"], { cwd: repo.origin })).trim();
  // Nothing was changed yet, so the push sends the branch as it was.
  assert.equal(after, before);
});

test("quit from the menu ends the application", async () => {
  await app.invoke("plugin:automation|activate_menu", { id: "quit" });
  assert.equal(await app.exitStatus(), 0);
  await app.close();
  app = null;
});

test("started again, the workspace opens on the same folder, signed in", async () => {
  let started;
  ({ app, started } = await launch("second"));
  await until(() => app.script("return location.hash === '#/workspace'"), "straight to the workspace");
  await until(async () => (await bodyText(app)).includes(repo.work), "the same folder");
  console.log(`launch to workspace shown: ${Date.now() - started} ms`);
  await shot("06-restarted");
});
