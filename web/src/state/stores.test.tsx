import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useShownTabs, useTabsStore, type EditorTab } from "./tabsStore";
import { useToastStore } from "./toastStore";

const tab = (relPath: string, buffer = ""): EditorTab => ({
  relPath,
  title: relPath.split("/").pop()!,
  buffer,
  dirty: false,
  diskText: buffer,
});
const paths = () => useTabsStore.getState().tabs.map((t) => t.relPath);
const active = () => useTabsStore.getState().activeId;

beforeEach(() => {
  localStorage.clear();
  useTabsStore.getState().reset();
});

// The persisted stores hydrate when their module loads, so each case loads a
// fresh copy after seeding storage.
async function freshRepoStore() {
  vi.resetModules();
  return (await import("./repoStore")).useRepoStore;
}

describe("repository store", () => {
  it("keeps recents newest first, without duplicates, at most eight", async () => {
    const store = await freshRepoStore();
    for (let i = 1; i <= 9; i++) store.getState().setActive(`/n/${i}`);
    const before = store.getState().recents.find((r) => r.path === "/n/5")!.openedAt;
    await new Promise((r) => setTimeout(r, 2));
    store.getState().setActive("/n/5/");
    store.getState().setActive("/n/5");
    const { recents, activePath } = store.getState();
    expect(activePath).toBe("/n/5");
    expect(recents.map((r) => r.path)).toEqual(["/n/5", "/n/5/", "/n/9", "/n/8", "/n/7", "/n/6", "/n/4", "/n/3"]);
    expect(recents[0]).toMatchObject({ name: "5" });
    expect(recents[0].openedAt > before).toBe(true);
    expect(recents[0].openedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    store.getState().setActive(null);
    expect(store.getState().activePath).toBeNull();
    expect(store.getState().recents).toHaveLength(8);
    const record = JSON.parse(localStorage.getItem("quorvex.repo")!);
    expect(record.version).toBe(1);
    expect(Object.keys(record.state)).toEqual(["activePath", "recents", "authorName", "authorEmail"]);
  });

  it("hydrates stored fields over the initial values", async () => {
    localStorage.setItem("quorvex.repo", JSON.stringify({ state: { activePath: "/r", authorName: "A" }, version: 1 }));
    const s = (await freshRepoStore()).getState();
    expect([s.activePath, s.authorName, s.authorEmail]).toEqual(["/r", "A", "user@quorvex.invalid"]);
  });

  it.each([
    ["another version", JSON.stringify({ state: { activePath: "/r" }, version: 2 }), 1],
    ["text that is not JSON", "{", 0],
  ])("ignores a record of %s", async (_, text, consoleErrors) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem("quorvex.repo", text);
    const store = await freshRepoStore();
    expect(store.getState().activePath).toBeNull();
    expect(error).toHaveBeenCalledTimes(consoleErrors);
    store.getState().setActive("/next");
    expect(JSON.parse(localStorage.getItem("quorvex.repo")!).state.activePath).toBe("/next");
  });

  it("persists the user store under its own key", async () => {
    vi.resetModules();
    const { useUserStore } = await import("./userStore");
    useUserStore.getState().setUser({ login: "octo", name: null, avatar_url: null });
    expect(JSON.parse(localStorage.getItem("quorvex.user")!)).toEqual({
      state: { user: { login: "octo", name: null, avatar_url: null } },
      version: 1,
    });
  });
});

describe("tabs store", () => {
  it("opening an open path activates it and keeps its unsaved buffer", () => {
    const s = useTabsStore.getState();
    s.openDoc(tab("a.md", "disk"));
    s.updateBuffer("a.md", "edited");
    s.openDoc(tab("b.md"));
    s.openDoc(tab("a.md", "disk again"));
    expect(paths()).toEqual(["a.md", "b.md"]);
    expect(active()).toBe("a.md");
    expect(useTabsStore.getState().tabs[0]).toMatchObject({ buffer: "edited", dirty: true });
  });

  it("replace puts the new tab in the active tab's place", () => {
    const s = useTabsStore.getState();
    s.replaceCurrentDoc(tab("a.md"));
    s.openDoc(tab("b.md"));
    s.openDoc(tab("c.md"));
    s.setActive("b.md");
    s.replaceCurrentDoc(tab("d.md"));
    expect(paths()).toEqual(["a.md", "d.md", "c.md"]);
    expect(active()).toBe("d.md");
    s.replaceCurrentDoc(tab("c.md"));
    expect(paths()).toEqual(["a.md", "d.md", "c.md"]);
    expect(active()).toBe("c.md");
  });

  it("closing the active tab activates the last one, not a neighbour", () => {
    const s = useTabsStore.getState();
    ["a.md", "b.md", "c.md"].forEach((p) => s.openDoc(tab(p)));
    s.setActive("b.md");
    s.closeDoc("b.md");
    expect(active()).toBe("c.md");
    s.closeDoc("a.md");
    expect(active()).toBe("c.md");
    s.closeDoc("c.md");
    expect([paths(), active()]).toEqual([[], null]);
  });

  it("shows only an open tab: a closed one chosen late leaves the shown tab shown", () => {
    const s = useTabsStore.getState();
    ["a.md", "b.md"].forEach((p) => s.openDoc(tab(p)));
    s.closeDoc("a.md");
    s.setActive("a.md");
    expect([paths(), active()]).toEqual([["b.md"], "b.md"]);
    s.setActive(null);
    expect(active()).toBeNull();
  });

  it("marks dirty on every update, even with the same text, and clean on request", () => {
    const s = useTabsStore.getState();
    s.openDoc(tab("a.md", "x"));
    s.updateBuffer("a.md", "x");
    expect(useTabsStore.getState().tabs[0].dirty).toBe(true);
    s.markClean("a.md");
    expect(useTabsStore.getState().tabs[0].dirty).toBe(false);
  });

  it.each([
    ["a", "b", "dir", ["b/x.md", "ab/x.md", "b/sub/y.md", "a.md"], "b/sub/y.md"],
    ["a.md", "b.md", "file", ["a/x.md", "ab/x.md", "a/sub/y.md", "b.md"], "a/sub/y.md"],
  ])("relocates %s to %s as a %s", (from, to, kind, expected, expectedActive) => {
    const s = useTabsStore.getState();
    const before = ["a/x.md", "ab/x.md", "a/sub/y.md", "a.md"];
    before.forEach((p) => s.openDoc(tab(p, `text of ${p}`)));
    s.setActive("a/sub/y.md");
    s.relocateOpenPaths(from, to, kind);
    const { tabs } = useTabsStore.getState();
    expect(tabs.map((t) => t.relPath)).toEqual(expected);
    // Each moved file holds what it held: the text its tab knew on disk goes with it.
    expect(tabs.map((t) => t.diskText)).toEqual(before.map((p) => `text of ${p}`));
    expect(tabs.map((t) => t.title)).toEqual(expected.map((p) => p.split("/").pop()));
    expect(active()).toBe(expectedActive);
  });
});

describe("the editor's edits in the tabs store", () => {
  beforeEach(() => {
    const s = useTabsStore.getState();
    s.openDoc(tab("a.md", "old"));
    s.openDoc(tab("b.md", "b"));
    s.setActive("a.md");
  });
  const a = () => useTabsStore.getState().tabs.find((t) => t.title === "a.md");

  it.each<[string, () => void, string | null]>([
    ["another tab shown", () => useTabsStore.getState().setActive("b.md"), "a.md"],
    ["a note opened", () => useTabsStore.getState().openDoc(tab("c.md")), "a.md"],
    ["the note replaced", () => useTabsStore.getState().replaceCurrentDoc(tab("c.md")), null],
    ["another tab closed", () => useTabsStore.getState().closeDoc("b.md"), "a.md"],
    ["its folder moved", () => useTabsStore.getState().relocateOpenPaths("a.md", "d/a.md", "file"), "d/a.md"],
  ])("%s right after a key: the key is in the note it was typed into", (_, act, path) => {
    useTabsStore.getState().takeEdit("a.md", "typed");
    act();
    if (path === null) expect(a()).toBeUndefined();
    else expect(a()).toMatchObject({ relPath: path, buffer: "typed", dirty: true });
  });

  // What a component draws from the tabs, and how often it rendered.
  async function drawn() {
    const seen: string[] = [];
    function Probe() {
      seen.push(useShownTabs((s) => `${s.activeId}:${s.tabs.map((t) => t.buffer + (t.dirty ? "*" : "")).join()}`));
      return null;
    }
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render(<Probe />));
    return { seen, unmount: () => act(async () => root.unmount()) };
  }
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));

  it("draws the editor's keys once, in a task after the frame that paints them; other changes at once", async () => {
    const { seen, unmount } = await drawn();
    try {
      useTabsStore.getState().takeEdit("a.md", "o");
      useTabsStore.getState().takeEdit("a.md", "ol");
      await Promise.resolve();
      // The store has the keys; the drawing waits for the frame.
      expect(a()).toMatchObject({ buffer: "ol", dirty: true });
      expect(seen).toEqual(["a.md:old,b"]);
      await act(painted);
      expect(seen).toEqual(["a.md:old,b", "a.md:ol*,b"]);
      // A key, then another tab chosen: drawn at once, the key with it.
      await act(async () => {
        useTabsStore.getState().takeEdit("a.md", "olé");
        useTabsStore.getState().setActive("b.md");
      });
      expect(seen.at(-1)).toBe("b.md:olé*,b");
      // Text from elsewhere (an insert, a reformat) is drawn at once too.
      await act(async () => useTabsStore.getState().updateBuffer("b.md", "B!"));
      expect(seen.at(-1)).toBe("b.md:olé*,B!*");
      const renders = seen.length;
      await act(painted);
      expect(seen.length).toBe(renders);
    } finally {
      await unmount();
    }
  });
});

describe("toast store", () => {
  afterEach(() => vi.useRealTimers());

  it("shows for the default 5 s when given 0 ms, and a newer toast restarts the clock", () => {
    vi.useFakeTimers();
    const { showToast } = useToastStore.getState();
    showToast("first", "info", 0);
    expect(useToastStore.getState()).toMatchObject({ message: "first", type: "info" });
    vi.advanceTimersByTime(1000);
    showToast("second");
    expect(useToastStore.getState()).toMatchObject({ message: "second", type: "error" });
    vi.advanceTimersByTime(4999);
    expect(useToastStore.getState().message).toBe("second");
    vi.advanceTimersByTime(1);
    expect(useToastStore.getState().message).toBeNull();
  });
});
