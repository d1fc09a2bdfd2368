// Shared steps for the editor's end-to-end files: a notes folder that is a git
// working copy, the workspace opened on one of its notes (through the page's
// own session restore), the editor's view for setting a whole text at once,
// real X events through xdotool, and a trap on the page's road to the shell.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { sleep, until } from "./wait.mjs";

export { sleep, until };

/** A git working copy under the harness's home with the given notes. */
export function notesFolder(harness, name, notes) {
  const dir = join(harness.home, name);
  mkdirSync(dir, { recursive: true });
  execFileSync("git", ["init", "-q", "-b", "main", dir]);
  for (const [path, text] of Object.entries(notes)) {
    mkdirSync(join(dir, path, ".."), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
  return dir;
}

/** Opens the workspace on `note` of `repo`, as a launch that restores it would. */
export async function openWorkspace(app, repo, note, extraStorage = {}) {
  await app.script(
    `const [repo, note, extra] = arguments;
     localStorage.setItem("quorvex.repo", JSON.stringify({ state: { activePath: repo, recents: [] }, version: 1 }));
     localStorage.setItem("quorvex.workspaceSession", JSON.stringify({ lastActiveByRepo: { [repo]: note } }));
     localStorage.setItem("quorvex.user", JSON.stringify({ state: { user: { login: "e2e", name: "E2E", avatar_url: null } }, version: 1 }));
     for (const [k, v] of Object.entries(extra)) localStorage.setItem(k, JSON.stringify(v));
     location.hash = "#/workspace";`,
    [repo, note, extraStorage],
  );
  await app.refresh();
  await until(() => app.script("return location.hash === '#/workspace' && !!document.querySelector('.cm-content')"), "the note in the editor");
}

// The editor's view, reached through the element CodeMirror keeps it on.
const VIEW = `document.querySelector(".cm-content").cmTile.root.view`;

export const editorText = (app) => app.script(`return ${VIEW}.state.doc.toString()`);

/** Replaces the whole text as one edit (reported like typing), cursor at the end. */
export const setEditorText = (app, text) =>
  app.script(
    `const view = ${VIEW}; const text = arguments[0];
     view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, selection: { anchor: text.length }, userEvent: "input" });
     view.focus();`,
    [text],
  );

export const setCursor = (app, anchor, head = anchor) =>
  app.script(`${VIEW}.dispatch({ selection: { anchor: arguments[0], head: arguments[1] } }); ${VIEW}.focus();`, [anchor, head]);

/** Waits until the preview's body has caught up with the editor and painted. */
export const previewSettled = (app, check = "true") =>
  until(
    () =>
      app.asyncScript(
        `const done = arguments[0];
         requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => {
           const body = document.querySelector(".prose-qx");
           done(!!body && (${check}));
         }, 0)));`,
      ),
    "the preview",
  );

/** xdotool on the harness's display. */
export const xdo = (harness, ...args) => execFileSync("xdotool", args, { env: harness.env, encoding: "utf8" });

/** Moves the real pointer to the centre of the element and clicks it. */
export async function pointerClick(app, harness, selector) {
  const at = await app.script(
    `const el = document.querySelector(arguments[0]); if (!el) return null;
     const r = el.getBoundingClientRect();
     return { x: r.x + r.width / 2, y: r.y + r.height / 2, top: screen.height - innerHeight };`,
    [selector],
  );
  if (!at) throw new Error(`no element ${selector}`);
  // The window fills the screen; the web view sits below the in-window menu bar.
  const x = Math.round(at.x);
  const y = Math.round(at.y + at.top);
  // `--sync` waits for the pointer to arrive, which never happens (it gives up
  // after seconds) when it is there already, as for a second click in a row.
  const now = Object.fromEntries(
    xdo(harness, "getmouselocation", "--shell")
      .trim()
      .split("\n")
      .map((l) => l.split("=")),
  );
  if (Number(now.X) !== x || Number(now.Y) !== y) xdo(harness, "mousemove", "--sync", String(x), String(y));
  xdo(harness, "click", "1");
}

// Records every invocation the page makes (the shell's message handler is
// the one road), and answers the opener itself so no browser is started.
export const installInvocationTrap = (app) =>
  app.script(`
    if (window.__trap) { window.__trap.calls.length = 0; return; }
    const handler = window.webkit.messageHandlers.quorvex;
    const proto = Object.getPrototypeOf(handler);
    const post = proto.postMessage;
    const trap = (window.__trap = { calls: [] });
    proto.postMessage = function (body) {
      let call = {};
      try { const m = JSON.parse(body); call = { cmd: m.cmd, args: m.args }; } catch { call = { cmd: "?" }; }
      trap.calls.push(call);
      // An answer comes as the reply's rejection, its message the envelope (bridge.js).
      if (call.cmd === "plugin:opener|open_url") return Promise.reject(new Error(JSON.stringify({ ok: true, value: null })));
      return post.call(this, body);
    };`);

export const trappedCalls = (app) => app.script("return window.__trap.calls");
