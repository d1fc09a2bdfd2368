import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../test/fakeShell";
import { useRepoStore } from "../state/repoStore";
import { getLastActiveNote, setLastActiveNote } from "../state/storage";
import { useTabsStore, type EditorTab } from "../state/tabsStore";
import { useToastStore } from "../state/toastStore";
import { openNote } from "./openNote";
import { createQuitHandler } from "./quitGuard";
import { watchInput } from "./inputSettle";
import { closeTab, selectTab } from "./tabActions";
import { useRepositorySession, writeBeforeRepositoryChange } from "./repositorySession";
import { closeTabsOfDeletedPath } from "./treeChanges";
import { saveTab, writeUntilClean } from "./saveTab";
import { syncRepository } from "../components/header/syncSequence";
import { signOut } from "../components/header/signOut";
import { useUserStore } from "../state/userStore";
import { insertIntoCurrentText } from "./insertText";
import { reloadCleanTabs, useFollowDiskOnReturn } from "./followDisk";
import { useAutosave } from "./useAutosave";
import { useDebouncedEffect } from "./useDebouncedEffect";
import { useWorkspaceStore } from "./workspaceStore";

vi.mock("../shell", async () => (await import("../test/fakeShell")).shellModule);

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const REPO = "/home/u/notes";
const OTHER = "/home/u/other";
let root: Root | null = null;
let host: HTMLDivElement;

// The notes on "disk": read_note and write_note answer from here; a path in
// `failing` refuses with its text.
let disk: Map<string, string>;
let failing: Map<string, string>;
const key = (args: Record<string, unknown>) => `${args.repoPath}:${args.relPath}`;

// `diskText` is the text the tab last knew on disk; the buffer unless given.
function tab(relPath: string, buffer: string, dirty = false, diskText = buffer): EditorTab {
  return { relPath, title: relPath.split("/").pop()!, buffer, dirty, diskText };
}
function openTabs(active: string | null, ...tabs: EditorTab[]) {
  useTabsStore.setState({ tabs, activeId: active });
}
const state = () => useTabsStore.getState();
const paths = () => state().tabs.map((t) => `${t.relPath}${t.dirty ? "*" : ""}`);
const errorLine = () => useWorkspaceStore.getState().errorLine;
const commands = () => shell.calls.map((c) => `${c.cmd} ${c.args.relPath ?? ""}`.trim());
const writes = () => commands().filter((c) => c.startsWith("write_note"));

async function render(node: React.ReactNode) {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root!.render(node));
}

beforeEach(() => {
  shell.reset();
  localStorage.clear();
  disk = new Map();
  failing = new Map();
  shell.handlers.read_note = (args) => {
    const text = disk.get(key(args));
    if (text === undefined) throw `io: No such file or directory (os error 2)`;
    return text;
  };
  shell.handlers.write_note = (args) => {
    const refusal = failing.get(key(args));
    if (refusal) throw refusal;
    disk.set(key(args), args.content as string);
    return null;
  };
  useRepoStore.setState({ activePath: REPO });
  useTabsStore.setState({ tabs: [], activeId: null });
  useWorkspaceStore.setState({ errorLine: null, scratch: "" });
});

afterEach(async () => {
  if (root) await act(async () => root!.unmount());
  root = null;
  host?.remove();
  vi.useRealTimers();
});

describe("useDebouncedEffect", () => {
  function Probe({ value, log }: { value: string; log: string[] }) {
    useDebouncedEffect(
      () => {
        log.push(`run ${value}`);
        return () => log.push(`clean ${value}`);
      },
      [value],
      800,
    );
    return null;
  }

  it("runs once the value has been quiet for the delay, cleaning up the previous run first", async () => {
    vi.useFakeTimers();
    const log: string[] = [];
    await render(<Probe value="a" log={log} />);
    await act(async () => vi.advanceTimersByTime(500));
    await act(async () => root!.render(<Probe value="b" log={log} />));
    await act(async () => vi.advanceTimersByTime(799));
    expect(log).toEqual([]);
    await act(async () => vi.advanceTimersByTime(1));
    expect(log).toEqual(["run b"]);
    await act(async () => root!.render(<Probe value="c" log={log} />));
    expect(log).toEqual(["run b", "clean b"]);
    await act(async () => root!.unmount());
    root = null;
    await act(async () => vi.advanceTimersByTime(2000));
    expect(log).toEqual(["run b", "clean b"]);
  });
});

describe("autosave and the save shortcut", () => {
  function Probe() {
    useAutosave();
    return null;
  }
  const pressSave = (key = "s") =>
    act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key, ctrlKey: true, cancelable: true })));

  it("writes the active tab 800 ms after the last change and marks it clean", async () => {
    vi.useFakeTimers();
    openTabs("a.md", tab("a.md", "A"));
    await render(<Probe />);
    for (const text of ["A1", "A12", "A123"]) {
      await act(async () => state().updateBuffer("a.md", text));
      await act(async () => vi.advanceTimersByTime(500));
    }
    expect(commands()).toEqual([]);
    await act(async () => vi.advanceTimersByTime(300));
    expect(commands()).toEqual(["read_note a.md", "write_note a.md"]);
    expect(disk.get(`${REPO}:a.md`)).toBe("A123");
    expect(paths()).toEqual(["a.md"]);
  });

  it("another tab becoming active cancels the wait; that tab stays dirty", async () => {
    vi.useFakeTimers();
    openTabs("a.md", tab("a.md", "A"), tab("b.md", "B"));
    await render(<Probe />);
    await act(async () => state().updateBuffer("a.md", "A!"));
    await act(async () => vi.advanceTimersByTime(400));
    await act(async () => state().setActive("b.md"));
    await act(async () => vi.advanceTimersByTime(2000));
    expect(commands()).toEqual([]);
    expect(paths()).toEqual(["a.md*", "b.md"]);
  });

  it("a failed write shows its text and leaves the tab dirty", async () => {
    vi.useFakeTimers();
    failing.set(`${REPO}:a.md`, "io: Permission denied (os error 13)");
    openTabs("a.md", tab("a.md", "A"));
    await render(<Probe />);
    await act(async () => state().updateBuffer("a.md", "A!"));
    await act(async () => vi.advanceTimersByTime(800));
    expect(errorLine()).toBe("io: Permission denied (os error 13)");
    expect(paths()).toEqual(["a.md*"]);
  });

  it("Ctrl+S writes the active tab even when it is clean, and takes the key from the view", async () => {
    // On disk as shown, and then deleted by another program: written again both times.
    disk.set(`${REPO}:a.md`, "A");
    openTabs("a.md", tab("a.md", "A"));
    await render(<Probe />);
    const event = new KeyboardEvent("keydown", { key: "S", ctrlKey: true, cancelable: true });
    await act(async () => void window.dispatchEvent(event));
    expect(event.defaultPrevented).toBe(true);
    disk.delete(`${REPO}:a.md`);
    await pressSave();
    expect(commands()).toEqual(["read_note a.md", "write_note a.md", "read_note a.md", "write_note a.md"]);
    expect(disk.get(`${REPO}:a.md`)).toBe("A");
  });

  it("Ctrl+S with no active tab or no repository writes nothing", async () => {
    await render(<Probe />);
    await pressSave();
    await act(async () => {
      openTabs("a.md", tab("a.md", "A"));
      useRepoStore.setState({ activePath: null });
    });
    await pressSave();
    expect(commands()).toEqual([]);
  });
});

describe("opening a note", () => {
  it.each([
    // mode, tabs before (active first), note, tabs after, commands
    ["replace", ["a.md"], "b.md", ["b.md"], ["read_note b.md"]],
    ["newTab", ["a.md"], "b.md", ["a.md", "b.md"], ["read_note b.md"]],
    ["replace", [], "b.md", ["b.md"], ["read_note b.md"]],
    ["replace", ["a.md", "b.md"], "b.md", ["a.md", "b.md"], []],
    ["newTab", ["a.md", "b.md"], "b.md", ["a.md", "b.md"], []],
  ] as const)("%s with %j open, opening %s leaves %j", async (mode, before, note, after, calls) => {
    disk.set(`${REPO}:b.md`, "B");
    openTabs(before[0] ?? null, ...before.map((p) => tab(p, p.toUpperCase())));
    await openNote(REPO, note, mode);
    expect(paths()).toEqual(after);
    expect(state().activeId).toBe(note);
    expect(commands()).toEqual(calls);
  });

  it("a note that cannot be read shows the text and changes no tab; the next open clears it", async () => {
    openTabs("a.md", tab("a.md", "A"));
    await openNote(REPO, "gone.md", "replace");
    expect(errorLine()).toBe("io: No such file or directory (os error 2)");
    expect(paths()).toEqual(["a.md"]);
    disk.set(`${REPO}:b.md`, "B");
    await openNote(REPO, "b.md", "newTab");
    expect(errorLine()).toBeNull();
  });

  it("a replace first writes the unsaved text of the tab it drops", async () => {
    disk.set(`${REPO}:b.md`, "B");
    openTabs("a.md", tab("a.md", "typed", true));
    await openNote(REPO, "b.md", "replace");
    expect(disk.get(`${REPO}:a.md`)).toBe("typed");
    expect(paths()).toEqual(["b.md"]);
  });

  it("text typed while that write is on its way is written too before the tab goes", async () => {
    disk.set(`${REPO}:b.md`, "B");
    openTabs("a.md", tab("a.md", "typed", true));
    const write = shell.handlers.write_note;
    let first = true;
    shell.handlers.write_note = (args) => {
      // a keystroke lands between the write and its answer
      if (first) state().updateBuffer("a.md", "typed more");
      first = false;
      return write(args);
    };
    await openNote(REPO, "b.md", "replace");
    expect(disk.get(`${REPO}:a.md`)).toBe("typed more");
    expect(paths()).toEqual(["b.md"]);
  });

  it("when that write fails the dirty tab stays, the text is shown and nothing is replaced", async () => {
    disk.set(`${REPO}:b.md`, "B");
    failing.set(`${REPO}:a.md`, "io: Read-only file system (os error 30)");
    openTabs("a.md", tab("a.md", "typed", true));
    await openNote(REPO, "b.md", "replace");
    expect(paths()).toEqual(["a.md*"]);
    expect(state().activeId).toBe("a.md");
    expect(errorLine()).toBe("io: Read-only file system (os error 30)");
  });

  it("waits for keys still on their way: they land in the note they were typed into", async () => {
    vi.useFakeTimers();
    disk.set(`${REPO}:b.md`, "B");
    openTabs("a.md", tab("a.md", "typ", true));
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "e" }));
    const opening = openNote(REPO, "b.md", "replace");
    await vi.advanceTimersByTimeAsync(100);
    expect(commands()).toEqual([]);
    // the key's text arrives after the click that opens b.md
    window.dispatchEvent(new Event("input"));
    state().updateBuffer("a.md", "type");
    await vi.advanceTimersByTimeAsync(250);
    await opening;
    expect(disk.get(`${REPO}:a.md`)).toBe("type");
    expect(paths()).toEqual(["b.md"]);
  });

  it("a note just created opens at once, even while keys keep coming", async () => {
    vi.useFakeTimers();
    disk.set(`${REPO}:b.md`, "B");
    openTabs("a.md", tab("a.md", "A"));
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "e" }));
    await openNote(REPO, "b.md", "newTab", { settle: false });
    expect(paths()).toEqual(["a.md", "b.md"]);
    expect(state().activeId).toBe("b.md");
  });

  it("the tab strip shows another tab, or closes one, only after pending keys have landed", async () => {
    vi.useFakeTimers();
    openTabs("a.md", tab("a.md", "A"), tab("b.md", "B"));
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "x" }));
    const choosing = selectTab("b.md");
    const closing = closeTab("a.md");
    state().updateBuffer("a.md", "Ax");
    expect(state().activeId).toBe("a.md");
    await vi.advanceTimersByTimeAsync(250);
    await Promise.all([choosing, closing]);
    expect(state().activeId).toBe("b.md");
    expect(paths()).toEqual(["a.md*", "b.md"]);
    await closeTab("b.md");
    expect(paths()).toEqual(["a.md*"]);
  });

  it("a choice still waiting for keys when the tabs are closed (signing out) leaves the next session's tabs alone", async () => {
    vi.useFakeTimers();
    disk.set(`${REPO}:c.md`, "C");
    openTabs("a.md", tab("a.md", "A"), tab("b.md", "B"));
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "x" }));
    const waiting = [selectTab("b.md"), closeTab("a.md"), openNote(REPO, "c.md", "newTab")];
    state().reset();
    // Signed in again: the same folder, the same notes restored.
    openTabs("a.md", tab("a.md", "A"), tab("b.md", "B"));
    await vi.advanceTimersByTimeAsync(250);
    await Promise.all(waiting);
    expect(paths()).toEqual(["a.md", "b.md"]);
    expect(state().activeId).toBe("a.md");
    expect(commands()).toEqual([]);
  });

  it("a tab typed into just before its close is not closed", async () => {
    openTabs("a.md", tab("a.md", "A"), tab("b.md", "B"));
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "x" }));
    const closing = closeTab("a.md");
    state().takeEdit("a.md", "Ax");
    await closing;
    expect(paths()).toEqual(["a.md*", "b.md"]);
    expect(state().tabs[0].buffer).toBe("Ax");
  });

  it("without a repository nothing is read; an answer that arrives after a folder change opens nothing", async () => {
    await openNote(null, "b.md", "replace");
    expect(commands()).toEqual([]);
    disk.set(`${REPO}:b.md`, "B");
    shell.handlers.read_note = async () => {
      useRepoStore.setState({ activePath: OTHER });
      return "B";
    };
    await openNote(REPO, "b.md", "newTab");
    expect(paths()).toEqual([]);
  });
});

describe("repository change and session restore", () => {
  function Probe() {
    useRepositorySession(useRepoStore((s) => s.activePath));
    return null;
  }
  const settle = () => act(async () => {});

  it("a launch opens the last active note as one clean, active tab", async () => {
    disk.set(`${REPO}:Daily/x.md`, "# X");
    setLastActiveNote(REPO, "Daily/x.md");
    await render(<Probe />);
    await settle();
    expect(state().tabs).toEqual([tab("Daily/x.md", "# X")]);
    expect(state().activeId).toBe("Daily/x.md");
  });

  it("a last note that has vanished opens no tab and its entry is removed silently", async () => {
    setLastActiveNote(REPO, "Daily/x.md");
    await render(<Probe />);
    await settle();
    expect(state().tabs).toEqual([]);
    expect(getLastActiveNote(REPO)).toBeNull();
    expect(errorLine()).toBeNull();
  });

  it("another folder closes every tab and restores its own note; the first keeps its entry", async () => {
    disk.set(`${REPO}:a.md`, "A");
    disk.set(`${OTHER}:o.md`, "O");
    setLastActiveNote(REPO, "a.md");
    setLastActiveNote(OTHER, "o.md");
    await render(<Probe />);
    await settle();
    await act(async () => state().openDoc(tab("b.md", "B")));
    expect(getLastActiveNote(REPO)).toBe("b.md");
    await act(async () => useRepoStore.setState({ activePath: OTHER }));
    await settle();
    expect(paths()).toEqual(["o.md"]);
    expect(getLastActiveNote(REPO)).toBe("b.md");
    expect(getLastActiveNote(OTHER)).toBe("o.md");
  });

  it("a read still on its way when the folder changes again opens nothing and removes nothing", async () => {
    setLastActiveNote(REPO, "late.md");
    let answer!: (value: unknown) => void;
    shell.handlers.read_note = () => new Promise((resolve) => (answer = resolve));
    await render(<Probe />);
    await act(async () => useRepoStore.setState({ activePath: OTHER }));
    await act(async () => answer("LATE"));
    expect(state().tabs).toEqual([]);
    expect(getLastActiveNote(REPO)).toBe("late.md");
  });

  it("a read that fails after the folder changed keeps the entry too", async () => {
    setLastActiveNote(REPO, "late.md");
    let refuse!: (reason: unknown) => void;
    shell.handlers.read_note = () => new Promise((_, reject) => (refuse = reject));
    await render(<Probe />);
    await act(async () => root!.unmount());
    root = null;
    await act(async () => refuse("io: gone"));
    expect(getLastActiveNote(REPO)).toBe("late.md");
  });

  it("a note the user opens while the restore reads is not replaced by it", async () => {
    setLastActiveNote(REPO, "old.md");
    let answer!: (value: unknown) => void;
    shell.handlers.read_note = () => new Promise((resolve) => (answer = resolve));
    await render(<Probe />);
    await act(async () => state().openDoc(tab("mine.md", "typed", true)));
    await act(async () => answer("OLD"));
    expect(paths()).toEqual(["mine.md*"]);
    expect(getLastActiveNote(REPO)).toBe("mine.md");
  });

  it("closing the last tab forgets the repository's entry", async () => {
    disk.set(`${REPO}:a.md`, "A");
    setLastActiveNote(REPO, "a.md");
    await render(<Probe />);
    await settle();
    await act(async () => state().closeDoc("a.md"));
    expect(getLastActiveNote(REPO)).toBeNull();
  });

  it("before another folder is opened the dirty tabs are written; a failed write keeps the folder", async () => {
    openTabs("a.md", tab("a.md", "A", true), tab("b.md", "B", true), tab("c.md", "C"));
    expect(await writeBeforeRepositoryChange(OTHER)).toBe(true);
    expect(writes()).toEqual(["write_note a.md", "write_note b.md"]);
    expect(paths()).toEqual(["a.md", "b.md", "c.md"]);
    state().updateBuffer("c.md", "C!");
    failing.set(`${REPO}:c.md`, "io: No space left on device (os error 28)");
    expect(await writeBeforeRepositoryChange(OTHER)).toBe(false);
    expect(errorLine()).toBe("io: No space left on device (os error 28)");
    expect(paths()).toEqual(["a.md", "b.md", "c.md*"]);
  });
});

describe("quitting", () => {
  function quitter(confirm: boolean) {
    const log: string[] = [];
    const handler = createQuitHandler({
      repo: () => useRepoStore.getState().activePath,
      settle: async () => void log.push("settle"),
      hold: async () => void log.push("hold"),
      exit: async () => void log.push("exit"),
      confirmQuit: async (failure) => {
        log.push(`ask ${failure.relPath}: ${failure.text}`);
        return confirm;
      },
    });
    return { log, handler };
  }

  it("writes every dirty tab, then ends the application", async () => {
    openTabs("b.md", tab("a.md", "A", true), tab("b.md", "B", true));
    const { log, handler } = quitter(true);
    await handler();
    expect(writes()).toEqual(["write_note a.md", "write_note b.md"]);
    expect(log).toEqual(["hold", "settle", "exit"]);
  });

  it("keystrokes still arriving when the request comes are written too", async () => {
    openTabs("a.md", tab("a.md", "typ", true));
    const handler = createQuitHandler({
      repo: () => REPO,
      settle: async () => state().updateBuffer("a.md", "typed"),
      hold: async () => {},
      exit: async () => {},
      confirmQuit: async () => true,
    });
    await handler();
    expect(disk.get(`${REPO}:a.md`)).toBe("typed");
  });

  it("a key typed before a press that moved the focus goes back to where it was typed; a key after it stays", () => {
    vi.useFakeTimers();
    const editor = document.createElement("div");
    editor.contentEditable = "true";
    editor.tabIndex = 0;
    const row = document.createElement("div");
    row.tabIndex = 0;
    const rowKeys: string[] = [];
    row.addEventListener("keydown", (e) => rowKeys.push(e.key));
    document.body.append(editor, row);
    editor.focus();
    const typed = new KeyboardEvent("keydown", { key: " ", bubbles: true, cancelable: true });
    vi.advanceTimersByTime(5);
    row.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    row.focus(); // what the press does before the older key is handed over
    row.dispatchEvent(typed);
    expect([rowKeys, document.activeElement]).toEqual([[], editor]);
    vi.advanceTimersByTime(5);
    row.focus();
    row.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    expect([rowKeys, document.activeElement]).toEqual([["Enter"], row]);
    editor.remove();
    row.remove();
  });

  it("input counts as settled after 250 ms without an event, 1 s when keys were typed just before the press, or 5 s at most", async () => {
    vi.useFakeTimers();
    const target = new EventTarget();
    const input = watchInput(target);
    const fire = (type: string, stamp: number) => {
      const e = new Event(type);
      Object.defineProperty(e, "timeStamp", { value: stamp });
      target.dispatchEvent(e);
    };
    // A key typed at `typed` and a press at `pressed` (times the events carry),
    // both handed over when the request arrives; then input at each time listed.
    const settledAt = async (keys: number[], typed = 0, pressed = -1000) => {
      fire("mousedown", pressed);
      fire("keydown", typed);
      const start = Date.now();
      let done = -1;
      void input.settled().then(() => (done = Date.now() - start));
      for (let t = 10; t <= 6000 && done < 0; t += 10) {
        await vi.advanceTimersByTimeAsync(10);
        if (keys.includes(t)) fire("input", t);
      }
      return done;
    };
    expect(await settledAt([])).toBe(250);
    expect(await settledAt([100, 200])).toBe(450);
    // The key was typed 20 ms before the press: keys behind it may come slowly.
    expect(await settledAt([], 1000, 1020)).toBe(1000);
    expect(await settledAt([400, 800], 1000, 1020)).toBe(1800);
    // Typed long before the press, or after it: the short quiet.
    expect(await settledAt([], 1000, 1400)).toBe(250);
    expect(await settledAt([], 1000, 990)).toBe(250);
    expect(await settledAt(Array.from({ length: 600 }, (_, i) => i * 10))).toBe(5000);
    input.stop();
  });

  it.each([
    [true, ["hold", "settle", "ask a.md: io: Permission denied (os error 13)", "exit"]],
    [false, ["hold", "settle", "ask a.md: io: Permission denied (os error 13)"]],
  ])("a failed write asks first; quitting anyway %s", async (confirm, expected) => {
    failing.set(`${REPO}:a.md`, "io: Permission denied (os error 13)");
    openTabs("a.md", tab("a.md", "A", true));
    const { log, handler } = quitter(confirm);
    await handler();
    expect(log).toEqual(expected);
    expect(paths()).toEqual(["a.md*"]);
    expect(errorLine()).toBe("io: Permission denied (os error 13)");
  });

  it("a request that arrives while the user is being asked is acknowledged and adds nothing", async () => {
    failing.set(`${REPO}:a.md`, "io: x");
    openTabs("a.md", tab("a.md", "A", true));
    let decide!: (quit: boolean) => void;
    const log: string[] = [];
    const handler = createQuitHandler({
      repo: () => REPO,
      settle: async () => {},
      hold: async () => void log.push("hold"),
      exit: async () => void log.push("exit"),
      confirmQuit: () => new Promise((resolve) => (decide = resolve)),
    });
    const first = handler();
    await act(async () => {});
    await handler();
    decide(true);
    await first;
    expect(log).toEqual(["hold", "hold", "exit"]);
  });

  it("without a repository nothing is written", async () => {
    useRepoStore.setState({ activePath: null });
    const { log, handler } = quitter(true);
    await handler();
    expect(commands()).toEqual([]);
    expect(log).toEqual(["hold", "settle", "exit"]);
  });
});

describe("after a sync", () => {
  it("clean tabs take the text the sync left on disk; unsaved typing and vanished notes stay", async () => {
    disk.set(`${REPO}:a.md`, "A from the remote");
    disk.set(`${REPO}:b.md`, "B on disk");
    disk.set(`${REPO}:c.md`, "C");
    openTabs("a.md", tab("a.md", "A"), tab("b.md", "typed", true), tab("c.md", "C"), tab("gone.md", "G"));
    await reloadCleanTabs(REPO);
    expect(state().tabs).toEqual([
      { ...tab("a.md", "A from the remote"), diskLoads: 1 },
      tab("b.md", "typed", true),
      tab("c.md", "C"),
      tab("gone.md", "G"),
    ]);
  });

  it.each<[string, () => void]>([
    ["a key the editor takes in", () => state().takeEdit("a.md", "A!")],
    ["inserted text", () => state().updateBuffer("a.md", "A!")],
  ])("a tab given %s while its text was being read keeps it", async (_, typed) => {
    disk.set(`${REPO}:a.md`, "remote");
    openTabs("a.md", tab("a.md", "A"));
    const read = shell.handlers.read_note;
    shell.handlers.read_note = (args) => {
      typed();
      return read(args);
    };
    await reloadCleanTabs(REPO);
    expect(state().tabs).toEqual([tab("a.md", "A!", true, "A")]);
  });
});

describe("coming back to the window", () => {
  function Follow({ repo }: { repo: string | null }) {
    useFollowDiskOnReturn(repo);
    return null;
  }
  const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

  it("on focus a clean tab takes the text another program wrote; unsaved typing stays", async () => {
    openTabs("a.md", tab("a.md", "A"), tab("b.md", "typed", true));
    disk.set(`${REPO}:a.md`, "A changed elsewhere");
    disk.set(`${REPO}:b.md`, "B changed elsewhere");
    await render(<Follow repo={REPO} />);
    expect(commands()).toEqual([]);
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(state().tabs).toEqual([{ ...tab("a.md", "A changed elsewhere"), diskLoads: 1 }, tab("b.md", "typed", true)]);
  });

  it("becoming visible reads too; without a repository, or once unmounted, nothing is read", async () => {
    openTabs("a.md", tab("a.md", "A"));
    disk.set(`${REPO}:a.md`, "elsewhere");
    await render(<Follow repo={null} />);
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(commands()).toEqual([]);
    await act(async () => root!.render(<Follow repo={REPO} />));
    document.dispatchEvent(new Event("visibilitychange"));
    await settle();
    expect(state().tabs).toEqual([{ ...tab("a.md", "elsewhere"), diskLoads: 1 }]);
    await act(async () => root!.unmount());
    root = null;
    shell.calls.length = 0;
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(commands()).toEqual([]);
  });
});

describe("changes made in the tree and inserted text", () => {
  it("deleting the folder Daily closes the tabs below it and no other", () => {
    openTabs("Daily/a.md", tab("Daily/a.md", ""), tab("Daily/sub/b.md", ""), tab("Daily2/c.md", ""), tab("Daily", ""));
    closeTabsOfDeletedPath("Daily/", "dir");
    expect(paths()).toEqual(["Daily2/c.md"]);
    closeTabsOfDeletedPath("Daily2/c.md", "file");
    expect(paths()).toEqual([]);
  });

  it("inserted text goes into the active tab, without a repository into the scratch text, and nowhere unseen", () => {
    openTabs("a.md", tab("a.md", "A"));
    insertIntoCurrentText("answer");
    expect(state().tabs[0]).toMatchObject({ buffer: "A\n\nanswer\n", dirty: true });
    // With the repository but no note shown, nothing would show the text: it is refused with a word.
    useTabsStore.setState({ activeId: null });
    insertIntoCurrentText("hidden");
    expect(useWorkspaceStore.getState().scratch).toBe("");
    expect(state().tabs[0].buffer).toBe("A\n\nanswer\n");
    expect(useToastStore.getState().message).toBe("未插入：没有打开的笔记");
    useRepoStore.setState({ activePath: null });
    insertIntoCurrentText("x");
    expect(useWorkspaceStore.getState().scratch).toBe("\n\nx\n");
  });
});

describe("keys typed while the tabs are being written", () => {
  // The tab holds "typ", unsaved; "typed" is typed while the write reads the file first.
  beforeEach(() => {
    openTabs("a.md", tab("a.md", "typ", true));
    disk.set(`${REPO}:a.md`, "typ");
    const read = shell.handlers.read_note;
    shell.handlers.read_note = (args) => {
      if (state().tabs[0]?.buffer === "typ") state().takeEdit("a.md", "typed");
      return read(args);
    };
  });

  it.each<[string, () => Promise<unknown>]>([
    ["the autosave's or Ctrl+S's write of a tab taken before them", () => saveTab(REPO, tab("a.md", "typ", true))],
    ["a quit's or a folder change's writes", () => writeUntilClean(REPO)],
    ["a sync's writes", () => syncRepository(REPO)],
  ])("%s take them, and the tab ends clean", async (_, run) => {
    await run();
    expect(disk.get(`${REPO}:a.md`)).toBe("typed");
    expect(paths()).toEqual(["a.md"]);
  });

  it("inserted text goes after them, and a reload after a sync leaves them alone", async () => {
    state().takeEdit("a.md", "typed");
    insertIntoCurrentText("answer");
    expect(state().tabs[0].buffer).toBe("typed\n\nanswer\n");
    disk.set(`${REPO}:a.md`, "remote");
    await reloadCleanTabs(REPO);
    expect(state().tabs[0]).toMatchObject({ buffer: "typed\n\nanswer\n", dirty: true });
  });
});

describe("a note another program changed while its tab was open", () => {
  // a.md was "A" when opened; the user typed "mine"; another program then wrote "theirs".
  const REFUSED = "「a.md」已被其他程序修改，编辑器中的改动未保存。再按 Ctrl+S 用编辑器中的内容覆盖磁盘上的版本。";
  beforeEach(() => {
    disk.set(`${REPO}:a.md`, "theirs");
    disk.set(`${REPO}:b.md`, "B");
    openTabs("a.md", tab("a.md", "mine", true, "A"));
  });
  function Autosave() {
    useAutosave();
    return null;
  }
  const pressSave = () =>
    act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", ctrlKey: true })));
  const expectTheirsKept = (buffer = "mine", onDisk = "theirs") => {
    expect(disk.get(`${REPO}:a.md`)).toBe(onDisk);
    expect(writes()).toEqual([]);
    expect(state().tabs.find((t) => t.relPath === "a.md")).toMatchObject({ buffer, dirty: true });
    expect(errorLine()).toBe(REFUSED);
  };

  it.each<[string, () => Promise<unknown>, unknown]>([
    [
      "a sync stops before its commit",
      async () => [await syncRepository(REPO), useToastStore.getState().message, commands().at(-1)],
      [REFUSED, `同步失败：${REFUSED}`, "read_note a.md"],
    ],
    [
      "a quit asks whether to quit anyway",
      async () => {
        const log: string[] = [];
        await createQuitHandler({
          repo: () => REPO,
          settle: async () => {},
          hold: async () => {},
          exit: async () => void log.push("exit"),
          confirmQuit: async (failure) => {
            log.push(`ask ${failure.relPath}: ${failure.text}`);
            return false;
          },
        })();
        return log;
      },
      [`ask a.md: ${REFUSED}`],
    ],
    ["another folder is not opened", () => writeBeforeRepositoryChange(OTHER), false],
    [
      "a replace keeps the tab",
      async () => {
        await openNote(REPO, "b.md", "replace");
        return paths();
      },
      ["a.md*"],
    ],
    [
      "signing out keeps the user signed in",
      async () => {
        useUserStore.getState().setUser({ login: "octo", name: null, avatar_url: null });
        const failure = await signOut(() => {}).catch((e: Error) => e.message);
        return [failure, useUserStore.getState().user?.login];
      },
      [`笔记「a.md」未能保存：${REFUSED}`, "octo"],
    ],
  ])("is not written over when %s", async (_, run, outcome) => {
    expect(await run()).toEqual(outcome);
    expectTheirsKept();
  });

  it("autosave refuses each time; Ctrl+S after the refusal writes the editor's text", async () => {
    vi.useFakeTimers();
    await render(<Autosave />);
    for (const typed of ["mine!", "mine!!"]) {
      await act(async () => state().updateBuffer("a.md", typed));
      await act(async () => vi.advanceTimersByTime(800));
      expectTheirsKept(typed);
    }
    await pressSave();
    expect(disk.get(`${REPO}:a.md`)).toBe("mine!!");
    expect(paths()).toEqual(["a.md"]);
    // The line that said the changes were not saved goes with the refusal.
    expect(errorLine()).toBeNull();
    // The disk now holds the tab's text: the next key is saved as usual.
    await act(async () => state().updateBuffer("a.md", "mine!!!"));
    await act(async () => vi.advanceTimersByTime(800));
    expect(disk.get(`${REPO}:a.md`)).toBe("mine!!!");
  });

  it("Ctrl+S checks first as well, and text changed again since the refusal is refused again", async () => {
    await render(<Autosave />);
    await pressSave();
    expectTheirsKept();
    disk.set(`${REPO}:a.md`, "theirs, again");
    await pressSave();
    expectTheirsKept("mine", "theirs, again");
    await pressSave();
    expect(disk.get(`${REPO}:a.md`)).toBe("mine");
    expect(paths()).toEqual(["a.md"]);
  });

  it.each<[string, () => Promise<unknown>, string[]]>([
    ["the writes of every unsaved tab leave it as it is", () => writeUntilClean(REPO), ["read_note a.md"]],
    [
      "Ctrl+S writes it again",
      () => saveTab(REPO, { relPath: "a.md" }, { explicit: true }),
      ["read_note a.md", "write_note a.md"],
    ],
  ])("a file that already holds the editor's text is no conflict: %s, and the tab is clean", async (_, run, sent) => {
    disk.set(`${REPO}:a.md`, "mine");
    await run();
    expect(commands()).toEqual(sent);
    expect(paths()).toEqual(["a.md"]);
    expect(errorLine()).toBeNull();
  });

  it("a file that cannot be read is not written: the read's failure is shown and the tab stays unsaved", async () => {
    failing.set(`${REPO}:a.md`, "io: Permission denied (os error 13)");
    const read = shell.handlers.read_note;
    shell.handlers.read_note = (args) => {
      const refusal = failing.get(key(args));
      if (refusal) throw refusal;
      return read(args);
    };
    expect(await saveTab(REPO, { relPath: "a.md" }, { explicit: true })).toBe(false);
    expect(writes()).toEqual([]);
    expect(paths()).toEqual(["a.md*"]);
    expect(errorLine()).toBe("io: Permission denied (os error 13)");
  });
});

describe("the text a tab last knew on disk", () => {
  it("a write that failed part way is no other program's change: the next save writes", async () => {
    disk.set(`${REPO}:a.md`, "A");
    openTabs("a.md", tab("a.md", "A and more", true, "A"));
    shell.handlers.write_note = (args) => {
      disk.set(key(args), "A an");
      throw "io: No space left on device (os error 28)";
    };
    expect(await saveTab(REPO, { relPath: "a.md" })).toBe(false);
    expect(errorLine()).toBe("io: No space left on device (os error 28)");
    shell.handlers.write_note = (args) => void disk.set(key(args), args.content as string);
    expect(await saveTab(REPO, { relPath: "a.md" })).toBe(true);
    expect(disk.get(`${REPO}:a.md`)).toBe("A and more");
    // Only a refusal's line goes with a later write; another failure's stays until a note is opened.
    expect(errorLine()).toBe("io: No space left on device (os error 28)");
  });

  // Whatever brought the tab's text from disk or put it there, the next save
  // is no refusal.
  it.each<[string, () => Promise<unknown>]>([
    [
      "written by its last save",
      async () => {
        disk.set(`${REPO}:a.md`, "A");
        openTabs("a.md", tab("a.md", "A1", true, "A"));
        await saveTab(REPO, { relPath: "a.md" });
      },
    ],
    [
      "found holding its text",
      async () => {
        disk.set(`${REPO}:a.md`, "A1");
        openTabs("a.md", tab("a.md", "A1", true, "A"));
        await saveTab(REPO, { relPath: "a.md" });
      },
    ],
    [
      "taken from disk by a reload",
      async () => {
        disk.set(`${REPO}:a.md`, "theirs");
        openTabs("a.md", tab("a.md", "A"));
        await reloadCleanTabs(REPO);
      },
    ],
    [
      "read when it was opened",
      async () => {
        disk.set(`${REPO}:a.md`, "A");
        await openNote(REPO, "a.md", "newTab", { settle: false });
      },
    ],
  ])("%s", async (_, arrive) => {
    await arrive();
    state().updateBuffer("a.md", "typed");
    expect(await saveTab(REPO, { relPath: "a.md" })).toBe(true);
    expect(disk.get(`${REPO}:a.md`)).toBe("typed");
    expect(errorLine()).toBeNull();
  });
});
