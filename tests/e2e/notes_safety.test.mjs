// The notes commands as any script in the page reaches them, in the real
// application: whatever it asks, nothing in the repository's git directory
// and nothing outside the repository is read, written or listed, and a path
// beyond the system's limit is refused at once. A screenshot of the window
// afterwards goes to build/e2e-artifacts/notes_safety/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Harness } from "./harness.mjs";
import { git, shotsDir } from "./workspace_helpers.mjs";

const harness = new Harness(process.env.QUORVEX_BIN);
const shots = shotsDir("notes_safety");
const GIT_REFUSAL = "invalid path: 仓库的 .git 目录不是笔记：";
let app;
let repo;
let outside;
let config;

before(async () => {
  await harness.start();
  repo = join(harness.home, "notes");
  outside = join(harness.home, "private");
  mkdirSync(outside, { recursive: true });
  writeFileSync(join(outside, "secret.md"), "CANARY private text\n");
  await git(["init", "-q", "-b", "main", repo]);
  writeFileSync(join(repo, "a.md"), "# A\n");
  symlinkSync(outside, join(repo, "out"));
  symlinkSync(".git/config", join(repo, "cfg.md"));
  symlinkSync("/", join(repo, "machine"));
  config = readFileSync(join(repo, ".git", "config"), "utf8");
  app = await harness.launch("notes");
});

after(async () => {
  await app?.screenshot(join(shots, "after.png")).catch(() => {});
  await app?.close();
  await harness.stop();
});

const invoke = (cmd, args) => app.invoke(cmd, { repoPath: repo, ...args });

// Written there, that line would make the user's next `git status` run the page's program.
test("the git directory cannot be written, so git later runs nothing of the page's", async () => {
  const marker = join(harness.home, "fsmonitor-ran");
  const hostile = `[core]\n\tfsmonitor = "touch ${marker}"\n`;
  const cases = [
    ["write_note", { relPath: ".git/config", content: hostile }, ".git/config"],
    ["write_note", { relPath: "cfg.md", content: hostile }, "cfg.md"],
    ["write_note", { relPath: `${repo}/.GIT/config`, content: hostile }, `${repo}/.GIT/config`],
    ["create_note", { relPath: ".git/hooks/x.md", content: "x" }, ".git/hooks/x.md"],
    ["rename_path", { fromRel: "a.md", toRel: ".git/a.md" }, ".git/a.md"],
    ["delete_path", { relPath: ".git" }, ".git"],
    ["read_note", { relPath: "cfg.md" }, "cfg.md"],
  ];
  for (const [cmd, args, named] of cases) {
    assert.deepEqual(await invoke(cmd, args), { ok: false, value: GIT_REFUSAL + named }, `${cmd} ${JSON.stringify(args)}`);
  }
  assert.equal(readFileSync(join(repo, ".git", "config"), "utf8"), config);
  const status = await invoke("repo_status", {});
  assert.equal(status.ok, true, JSON.stringify(status));
  await git(["status", "--short"], { cwd: repo });
  assert.equal(existsSync(marker), false);
});

test("links out of the repository are neither followed nor read", async () => {
  assert.deepEqual(await invoke("read_note", { relPath: "out/secret.md" }), {
    ok: false,
    value: `invalid path: ${outside}/secret.md`,
  });
  const top = await invoke("list_notes", { sub: null });
  assert.deepEqual(top.value.map((e) => e.path), ["a.md"]);
  assert.deepEqual(await invoke("list_all_notes", {}), { ok: true, value: [{ path: "a.md", name: "a.md", is_dir: false }] });
  assert.deepEqual(await invoke("search_notes", { query: "CANARY" }), { ok: true, value: [] });
  assert.equal(readFileSync(join(outside, "secret.md"), "utf8"), "CANARY private text\n");
});

test("a path beyond the system's limit is refused at once and the window goes on answering", async () => {
  const started = Date.now();
  const reply = await invoke("write_note", { relPath: "a/".repeat(50000), content: "x" });
  assert.deepEqual(reply, { ok: false, value: "invalid path: 路径过长：超过 4095 字节" });
  assert.deepEqual(await invoke("read_note", { relPath: "a.md" }), { ok: true, value: "# A\n" });
  // Measured for the record, not held to a figure: the old check took seconds.
  console.log(`long path refused and the next command answered in ${Date.now() - started} ms`);
});
