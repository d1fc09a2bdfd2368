// No keystroke is lost, and a failure is shown rather than reported as saved:
// the workspace's data-safety cases in the real application, each checked on
// disk. Typing is real X key input (xdotool) into the editor. Screenshots go
// to build/e2e-artifacts/data_safety/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, closeSync, mkdirSync, openSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { Harness } from "./harness.mjs";
import {
  caretAtEnd,
  editorText,
  errorLine,
  git,
  notesRepository,
  openFolder,
  openFolderOnNote,
  pointerClick,
  shotsDir,
  skipSignIn,
  sleep,
  tabStrip,
  typeIntoEditor,
  typeKeys,
  until,
  xdotool,
} from "./workspace_helpers.mjs";

const harness = new Harness(process.env.QUORVEX_BIN);
const shots = shotsDir("data_safety");
let app;
let count = 0;

before(async () => {
  await harness.start({ windowManager: true });
  app = await harness.launch("safety");
  await skipSignIn(app);
});

after(async () => {
  await app?.close();
  await harness.stop();
});

// A fresh folder of notes for one case.
function folder(files) {
  const dir = join(harness.home, `notes-${++count}`);
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(join(dir, path, ".."), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
  return dir;
}

const read = (dir, path) => readFileSync(join(dir, path), "utf8");
const shot = (name) => app.screenshot(join(shots, `${name}.png`));

// With a.md and b.md open, a.md shown: types `text(round)` into a.md and
// chooses b.md soon after, so that a.md stays unsaved behind it, its autosave
// given up. A loaded machine may let the autosave win; then it types again.
// Answers all that was typed.
async function leaveUnsavedBehind(text) {
  let typed = "";
  for (let round = 0; ; round++) {
    await pointerClick(harness, app, '[role=tab][data-tab-id="a.md"]');
    await until(async () => (await tabStrip(app)).find((t) => t.active)?.id === "a.md", "a.md shown again");
    await caretAtEnd(harness, app);
    await typeIntoEditor(harness, app, text(round));
    typed += text(round);
    // Not right after the last key: the tab switch would wait for a long quiet.
    await sleep(200);
    await pointerClick(harness, app, '[role=tab][data-tab-id="b.md"]');
    const tabs = await until(async () => {
      const tabs = await tabStrip(app);
      return tabs.find((t) => t.active)?.id === "b.md" && tabs;
    }, "b.md shown");
    if (tabs.find((t) => t.id === "a.md")?.dirty) return typed;
    assert.ok(round < 2, "a.md was saved before b.md was shown, three times");
  }
}

// A file even root cannot write: read-only, and immutable where the file
// system allows it. Null when neither holds for this user here.
function makeUnwritable(file) {
  chmodSync(file, 0o444);
  const writable = () => {
    try {
      closeSync(openSync(file, "r+"));
      return true;
    } catch {
      return false;
    }
  };
  if (!writable()) return () => chmodSync(file, 0o644);
  try {
    execFileSync("chattr", ["+i", file], { stdio: "ignore" });
  } catch {
    return null;
  }
  return writable()
    ? null
    : () => {
        execFileSync("chattr", ["-i", file]);
        chmodSync(file, 0o644);
      };
}

test("typing, then choosing another note in the tree at once: the first note is written before its tab is replaced", async () => {
  const dir = folder({ "one.md": "one\n", "two.md": "two\n" });
  await openFolderOnNote(app, dir, "one.md");
  await until(() => app.script(`return !!document.querySelector('[data-tree-list] [data-path="two.md"]')`), "the tree listed");
  await caretAtEnd(harness, app);
  // The click follows the keys straight away, through the same X server.
  await typeKeys(harness, "typed then switched", 10);
  await pointerClick(harness, app, '[data-tree-list] [data-path="two.md"]');
  await until(async () => (await tabStrip(app)).map((t) => t.id).join() === "two.md", "two.md in the tab");
  assert.equal(read(dir, "one.md"), "one\ntyped then switched");
  await sleep(1000);
  assert.equal(read(dir, "two.md"), "two\n", "no keystroke went to the other note");
  assert.equal(await editorText(app), "two\n");
  assert.deepEqual(await tabStrip(app), [{ id: "two.md", active: true, dirty: false }]);
});

test("typing, then opening another folder at once: the text is on disk and the other folder's note is shown", async () => {
  const first = folder({ "a.md": "alpha\n" });
  const second = folder({ "b.md": "beta\n" });
  await openFolderOnNote(app, first, "a.md");
  await caretAtEnd(harness, app);
  await typeIntoEditor(harness, app, "typed before leaving");
  await openFolderOnNote(app, second, "b.md");
  assert.equal(read(first, "a.md"), "alpha\ntyped before leaving");
  assert.deepEqual(await tabStrip(app), [{ id: "b.md", active: true, dirty: false }]);
  await shot("01-other-folder");
});

test("typing, then quitting at once: the guard writes the text before the application ends", async () => {
  const dir = folder({ "q.md": "quit\n" });
  await openFolderOnNote(app, dir, "q.md");
  await caretAtEnd(harness, app);
  await typeIntoEditor(harness, app, "last words", 10);
  await app.invoke("plugin:automation|activate_menu", { id: "quit" });
  assert.equal(await app.exitStatus(), 0);
  assert.equal(read(dir, "q.md"), "quit\nlast words");
  await app.close();

  // The window's own close, from the window manager (Alt+F4 under openbox).
  app = await harness.launch("safety-close");
  await skipSignIn(app);
  await until(() => app.script("return !!document.querySelector('.cm-content')"), "the restored note");
  await caretAtEnd(harness, app);
  await typeKeys(harness, " and more", 10);
  await xdotool(harness, "key", "alt+F4");
  assert.equal(await app.exitStatus(), 0);
  assert.equal(read(dir, "q.md"), "quit\nlast words and more");
  await app.close();
  app = await harness.launch("safety-after");
  await skipSignIn(app);
});

test("a save that fails is shown and the text stays in its tab; quitting asks first", async (t) => {
  const dir = folder({ "ro.md": "read only\n", "other.md": "other\n" });
  const restore = makeUnwritable(join(dir, "ro.md"));
  if (!restore) return t.skip("no way to make a file unwritable for this user on this file system");
  try {
    await openFolderOnNote(app, dir, "ro.md");
    await caretAtEnd(harness, app);
    await typeIntoEditor(harness, app, " typed");
    const failure = await until(() => errorLine(app), "the error line", 5000);
    assert.match(failure, /^io: /);
    assert.deepEqual(await tabStrip(app), [{ id: "ro.md", active: true, dirty: true }]);
    assert.equal(read(dir, "ro.md"), "read only\n");
    await shot("02-save-failed");

    // Another folder is not opened over the unsaved text.
    const elsewhere = folder({ "x.md": "x\n" });
    await app.invoke("plugin:automation|activate_menu", { id: "open_directory" });
    await until(async () => (await app.invoke("plugin:automation|answer_dialog", { folder: elsewhere, button: "选择" })).ok, "the folder dialog");
    await sleep(1500);
    const repo = await app.script("return JSON.parse(localStorage.getItem('quorvex.repo')).state.activePath");
    assert.equal(repo, dir);
    assert.deepEqual(await tabStrip(app), [{ id: "ro.md", active: true, dirty: true }]);

    // Quitting asks whether to quit anyway; "取消" keeps the application and the text.
    await app.invoke("plugin:automation|activate_menu", { id: "quit" });
    await until(async () => (await app.invoke("plugin:automation|answer_dialog", { button: "取消" })).ok, "the quit question");
    await sleep(2500); // longer than the shell waits for an answer
    assert.equal((await app.invoke("plugin:window|is_visible", {})).value, true);
    assert.deepEqual(await tabStrip(app), [{ id: "ro.md", active: true, dirty: true }]);

    // Once the file can be written, Ctrl+S saves it; the error line stays until a note is opened.
    restore();
    await xdotool(harness, "key", "ctrl+s");
    await until(() => read(dir, "ro.md") === "read only\n typed", "the note written");
    await until(async () => !(await tabStrip(app))[0].dirty, "the tab clean");
    assert.match(await errorLine(app), /^io: /);
  } finally {
    try {
      restore();
    } catch {
      // already writable
    }
  }
});

test("a note deleted outside the application while it has unsaved text is written back", async () => {
  const dir = folder({ "gone.md": "doomed\n" });
  await openFolderOnNote(app, dir, "gone.md");
  await caretAtEnd(harness, app);
  await typeIntoEditor(harness, app, "kept");
  rmSync(join(dir, "gone.md"));
  await typeKeys(harness, " anyway");
  await until(() => existsSync(join(dir, "gone.md")) && read(dir, "gone.md") === "doomed\nkept anyway", "the note written again");
  await until(async () => !(await tabStrip(app))[0].dirty, "the tab clean");
});

test("a note another program changes while its tab has unsaved text: the autosave leaves the program's text and says so; Ctrl+S then writes the editor's", async () => {
  const dir = folder({ "both.md": "shared\n" });
  await openFolderOnNote(app, dir, "both.md");
  await caretAtEnd(harness, app);
  await typeIntoEditor(harness, app, "mine");
  await until(async () => !(await tabStrip(app))[0].dirty, "the first words saved");
  // A script writes the note while the window keeps the focus; the tab goes on with more typing.
  writeFileSync(join(dir, "both.md"), "shared\nwritten by a script\n");
  await typeIntoEditor(harness, app, " and more");
  const refusal = "「both.md」已被其他程序修改，编辑器中的改动未保存。再按 Ctrl+S 用编辑器中的内容覆盖磁盘上的版本。";
  await until(async () => (await errorLine(app)) === refusal, "the refusal on the error line", 5000);
  assert.equal(read(dir, "both.md"), "shared\nwritten by a script\n");
  assert.deepEqual(await tabStrip(app), [{ id: "both.md", active: true, dirty: true }]);
  await shot("06-changed-elsewhere-refused");

  await xdotool(harness, "key", "ctrl+s");
  await until(() => read(dir, "both.md") === "shared\nmine and more", "the editor's text written");
  await until(async () => !(await tabStrip(app))[0].dirty, "the tab clean");
  // The line that said the changes were not saved goes with them written.
  await until(async () => (await errorLine(app)) === null, "the refusal's line gone");
  await shot("07-overwritten-on-request");
});

test("a note another program changes while the user is in its window: coming back shows it, and typing keeps it", async () => {
  const dir = folder({ "shared.md": "mine\n" });
  await openFolderOnNote(app, dir, "shared.md");
  const other = spawn("xmessage", ["-geometry", "240x80+40+40", "another program"], { env: harness.env, stdio: "ignore" });
  try {
    const id = await until(() => {
      try {
        return execFileSync("xdotool", ["search", "--class", "Xmessage"], { env: harness.env, encoding: "utf8" }).trim();
      } catch {
        return null;
      }
    }, "the other program's window");
    await xdotool(harness, "windowactivate", "--sync", id);
    await until(() => app.script("return !document.hasFocus()"), "the focus in the other window");
    writeFileSync(join(dir, "shared.md"), "mine\nwritten elsewhere\n");
    await caretAtEnd(harness, app);
    await until(async () => (await editorText(app)) === "mine\nwritten elsewhere\n", "the other program's line in the tab");
    await xdotool(harness, "key", "ctrl+End");
    await typeIntoEditor(harness, app, "and mine");
    await until(() => read(dir, "shared.md") === "mine\nwritten elsewhere\nand mine", "both programs' lines on disk", 5000);
    await shot("05-changed-elsewhere");
  } finally {
    other.kill();
  }
});

test("typing while a sync runs: every keystroke reaches the disk, the sync's commit reaches the origin", async () => {
  const root = join(harness.home, `synced-${++count}`);
  const { bare, work } = await notesRepository(root, { "s.md": "sync\n" });
  // The origin takes two seconds to accept the push, so the typing overlaps it.
  writeFileSync(join(bare, "hooks", "pre-receive"), "#!/bin/sh\nsleep 2\n");
  chmodSync(join(bare, "hooks", "pre-receive"), 0o755);
  await openFolderOnNote(app, work, "s.md");
  await caretAtEnd(harness, app);
  await typeIntoEditor(harness, app, "before ");
  await until(async () => !(await tabStrip(app))[0].dirty, "the first words saved");
  await pointerClick(harness, app, 'button[aria-label="同步到 GitHub"]');
  await sleep(300);
  await caretAtEnd(harness, app);
  await typeKeys(harness, "during");
  await until(() => app.script("return document.body.innerText.includes('已同步到 GitHub')"), "the sync's end", 20000);
  await until(() => read(work, "s.md") === "sync\nbefore during", "every keystroke on disk", 5000);
  await until(async () => !(await tabStrip(app))[0].dirty, "the tab clean");
  const pushed = await git(["show", "main:s.md"], { cwd: bare });
  assert.ok(pushed.startsWith("sync\nbefore"), pushed);
  await shot("03-typed-during-sync");
});

test("a sync that brings another device's change to an open note shows it, and typing afterwards keeps it", async () => {
  const root = join(harness.home, `remote-change-${++count}`);
  const { bare, work } = await notesRepository(root, { "shared.md": "line one\n" });
  await openFolderOnNote(app, work, "shared.md");
  // Another device pushes a second line to the origin.
  const other = join(root, "other");
  await git(["clone", "-q", bare, other]);
  writeFileSync(join(other, "shared.md"), "line one\nfrom the laptop\n");
  await git(["commit", "-q", "-am", "laptop"], { cwd: other });
  await git(["push", "-q", "origin", "main"], { cwd: other });

  await pointerClick(harness, app, 'button[aria-label="同步到 GitHub"]');
  await until(() => app.script("return document.body.innerText.includes('已同步到 GitHub')"), "the sync's end", 20000);
  await until(async () => (await editorText(app)) === "line one\nfrom the laptop\n", "the pulled line in the tab");
  assert.deepEqual(await tabStrip(app), [{ id: "shared.md", active: true, dirty: false }]);
  await caretAtEnd(harness, app);
  // The pulled text is where the note's undo starts: taking it back would
  // write the older text over the laptop's line at the next save.
  await xdotool(harness, "key", "ctrl+z");
  await sleep(1200);
  assert.equal(await editorText(app), "line one\nfrom the laptop\n");
  assert.equal(read(work, "shared.md"), "line one\nfrom the laptop\n");
  await typeIntoEditor(harness, app, "and the desktop");
  await until(() => read(work, "shared.md") === "line one\nfrom the laptop\nand the desktop", "both devices' lines on disk", 5000);
  await shot("04-pulled-change");
});

test("signing out with a tab left unsaved behind another: its text is written before the sign-in page shows", async () => {
  const dir = folder({ "a.md": "A\n", "b.md": "B\n" });
  await openFolderOnNote(app, dir, "a.md");
  await pointerClick(harness, app, '[data-path="b.md"]', { double: true });
  await until(async () => (await tabStrip(app)).length === 2, "b.md in a second tab");
  const typed = await leaveUnsavedBehind((round) => (round ? " more" : "typed in a"));
  await pointerClick(harness, app, "summary");
  await pointerClick(harness, app, "details button");
  await until(() => app.script("return location.hash === '#/login/github'"), "the sign-in page");
  assert.equal(read(dir, "a.md"), `A\n${typed}`);
  await skipSignIn(app);
  // Back in the workspace, the note left shown is shown again, in its one tab.
  await until(async () => {
    const tabs = await tabStrip(app);
    return tabs.length === 1 && tabs[0].id === "b.md" && tabs[0].active && (await editorText(app)) === "B\n";
  }, "b.md shown again in the one tab");
  assert.equal(read(dir, "a.md"), `A\n${typed}`);
  await shot("05-signed-out-and-back");
});

// Last in this file: the menu's one item left opens the inspector beside the page.
test("the web view's own menu offers no reload: a tab left unsaved behind another keeps its text", async () => {
  const dir = folder({ "a.md": "A\n", "b.md": "B\n" });
  await openFolderOnNote(app, dir, "a.md");
  await pointerClick(harness, app, '[data-path="b.md"]', { double: true });
  await until(async () => (await tabStrip(app)).length === 2, "b.md in a second tab");
  await leaveUnsavedBehind(() => " unsaved");
  const loaded = await app.script("return performance.timeOrigin");
  // A right-click beside the text, then the menu's first item from the keyboard.
  await pointerClick(harness, app, ".prose-qx", { button: 3 });
  await sleep(600);
  await xdotool(harness, "key", "Down", "Return");
  await sleep(1500);
  assert.equal(await app.script("return performance.timeOrigin"), loaded, "the page was loaded again");
  assert.deepEqual(
    (await tabStrip(app)).map((t) => [t.id, t.dirty]),
    [
      ["a.md", true],
      ["b.md", false],
    ],
  );
});
