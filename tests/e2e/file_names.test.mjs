// Names on disk that are not UTF-8 (a folder made on another system) reach the
// page as text, U+FFFD standing in for each bad part: shown in the folder
// dialog, chosen there, listed by the notes commands and by the file system
// module, and the application goes on answering. A screenshot of the dialog
// goes to QUORVEX_E2E_SHOTS, or build/e2e-artifacts/file_names/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { Harness } from "./harness.mjs";
import { until } from "./lib/wait.mjs";

const binary = process.env.QUORVEX_BIN;
const harness = new Harness(binary);
const shots = process.env.QUORVEX_E2E_SHOTS || join(dirname(binary), "e2e-artifacts", "file_names");
let app;

// "notes-" then E9 (a lead byte cut short) and FF (never UTF-8): two bad parts.
const badName = Buffer.from([...Buffer.from("notes-"), 0xe9, 0xff]);
const shownName = "notes-\uFFFD\uFFFD";
const title = "打开笔记目录";

before(async () => {
  mkdirSync(shots, { recursive: true });
  await harness.start({ windowManager: true });
  app = await harness.launch("file-names");
});

after(async () => {
  await app?.close();
  await harness.stop();
});

const value = async (cmd, args = {}) => {
  const reply = await app.invoke(cmd, args);
  assert.equal(reply.ok, true, `${cmd}: ${JSON.stringify(reply)}`);
  return reply.value;
};

test("a folder whose name is not UTF-8 is shown, chosen and listed, never fatal", async () => {
  const parent = mkdtempSync(join(tmpdir(), "quorvex-names-"));
  mkdirSync(Buffer.concat([Buffer.from(`${parent}/`), badName]));
  writeFileSync(join(parent, "a.md"), "# A\n");

  // The page asks for a folder; the chooser is moved into the one with the bad name.
  await app.script(
    `window.__pick = window.__QUORVEX__.invoke("plugin:dialog|open", arguments[0])
       .then((v) => ({ ok: true, value: v }), (v) => ({ ok: false, value: v }));`,
    [{ directory: true, multiple: false, title, defaultPath: parent }],
  );
  await until(async () => (await value("plugin:automation|dialog_folder")) === parent, "the dialog at the parent");
  const uri = `file://${encodeURI(parent)}/notes-%E9%FF`;
  await value("plugin:automation|answer_dialog", { folderUri: uri, button: "" }).catch(() => {});
  await until(
    async () => (await value("plugin:automation|dialog_folder")) === `${parent}/${shownName}`,
    "the chooser inside the folder with the bad name",
  );
  await new Promise((r) => setTimeout(r, 500));
  const { x, y, width, height } = harness.windowGeometry(title);
  harness.screenCapture([join(shots, "dialog-in-non-utf8-folder.png"), x, y, width, height]);

  await value("plugin:automation|answer_dialog", { button: "选择" });
  const picked = await app.asyncScript("const done = arguments[0]; window.__pick.then(done);");
  assert.deepEqual(picked, { ok: true, value: `${parent}/${shownName}` });

  // Listed by the notes commands: the path shown lossily, the name left empty.
  const listed = await value("list_notes", { repoPath: parent, sub: null });
  assert.deepEqual(listed, [
    { path: shownName, name: "", is_dir: true },
    { path: "a.md", name: "a.md", is_dir: false },
  ]);

  // Listed by the file system module, inside the application's own folders.
  const data = join(harness.home, "data", "dev.quorvex.notes");
  mkdirSync(data, { recursive: true });
  writeFileSync(Buffer.concat([Buffer.from(`${data}/`), badName]), "x");
  const entries = await value("plugin:fs|read_dir", { path: data });
  assert.deepEqual(
    entries.map((e) => e.name),
    [shownName],
  );

  // Still alive and answering.
  assert.equal((await value("list_notes", { repoPath: parent, sub: null })).length, 2);
});
