import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../../test/fakeShell";
import { useRepoStore } from "../../state/repoStore";
import { useTabsStore } from "../../state/tabsStore";
import { useToastStore } from "../../state/toastStore";
import { createSyncTrigger, syncCommitMessage, syncRepository } from "./syncSequence";

vi.mock("../../shell", async () => (await import("../../test/fakeShell")).shellModule);

const REPO = "/home/u/notes";

function openTabs(...specs: [string, string, boolean][]) {
  const s = useTabsStore.getState();
  s.reset();
  for (const [relPath, buffer, dirty] of specs) {
    s.openDoc({ relPath, title: relPath, buffer, dirty: false, diskText: buffer });
    if (dirty) s.updateBuffer(relPath, buffer);
  }
}
const dirtyPaths = () =>
  useTabsStore
    .getState()
    .tabs.filter((t) => t.dirty)
    .map((t) => t.relPath);

beforeEach(() => {
  shell.reset();
  localStorage.clear();
  useRepoStore.setState({ activePath: REPO });
  useToastStore.setState({ message: null });
});
afterEach(() => vi.useRealTimers());

it.each([
  ["2026-01-01T23:30:00Z", "同步 2026-01-02 07:30:00"],
  ["2026-01-02T03:04:05Z", "同步 2026-01-02 11:04:05"],
  ["2025-12-31T16:00:00Z", "同步 2026-01-01 00:00:00"],
])("a sync at %s is committed as %s", (iso, message) => {
  expect(syncCommitMessage(new Date(iso))).toBe(message);
});

describe("sync sequence", () => {
  it("writes the dirty tabs in order, then commits with the stored token", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    shell.secrets.set("github-token", "gho_t");
    openTabs(["a.md", "A", true], ["b.md", "B", false], ["c.md", "C", true]);
    expect(await syncRepository(REPO)).toBeNull();
    // Each note's file is read first; none is there here, so each is written.
    expect(shell.commands()).toEqual(["read_note", "write_note", "read_note", "write_note", "commit_and_push"]);
    expect(shell.calls[3].args).toEqual({ repoPath: REPO, relPath: "c.md", content: "C" });
    expect(shell.calls[4].args).toMatchObject({
      repoPath: REPO,
      authorName: "Quorvex User",
      authorEmail: "user@quorvex.invalid",
      token: "gho_t",
    });
    expect(dirtyPaths()).toEqual([]);
    expect(useToastStore.getState()).toMatchObject({ message: "已同步到 GitHub", type: "success" });
    vi.advanceTimersByTime(4000);
    expect(useToastStore.getState().message).toBeNull();
  });

  it("a failed second write stops before the commit and keeps that tab dirty", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    openTabs(["a.md", "A", true], ["b.md", "B", true]);
    shell.handlers.write_note = (args) => {
      if (args.relPath === "b.md") throw "io: 磁盘已满";
    };
    expect(await syncRepository(REPO)).toBe("io: 磁盘已满");
    // After the failed write its note is read again, for what that write left there.
    expect(shell.commands()).toEqual(["read_note", "write_note", "read_note", "write_note", "read_note"]);
    expect(dirtyPaths()).toEqual(["b.md"]);
    expect(useToastStore.getState()).toMatchObject({ message: "同步失败：io: 磁盘已满", type: "error" });
    vi.advanceTimersByTime(7999);
    expect(useToastStore.getState().message).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(useToastStore.getState().message).toBeNull();
  });

  it("sends a null token when none is stored and reports the command's failure", async () => {
    openTabs();
    shell.handlers.commit_and_push = () => {
      throw "推送到远端失败：网络不可用";
    };
    expect(await syncRepository(REPO)).toBe("推送到远端失败：网络不可用");
    expect(shell.calls[0].args.token).toBeNull();
  });

  it("writes nothing of another folder opened while its writes were on the way", async () => {
    openTabs(["a.md", "A", true], ["b.md", "B", true]);
    shell.handlers.write_note = (args) => {
      if (args.relPath !== "a.md") return;
      // Before the switch b.md's text was written by it; the other folder has its own b.md.
      useRepoStore.setState({ activePath: "/home/u/other" });
      openTabs(["b.md", "the other folder's b", true]);
    };
    await syncRepository(REPO);
    expect(shell.calls.filter((c) => c.cmd === "write_note").map((c) => c.args.content)).toEqual(["A"]);
  });

  it("leaves a tab dirty when it was edited while its write was on the way", async () => {
    openTabs(["a.md", "old", true]);
    shell.handlers.write_note = () => useTabsStore.getState().updateBuffer("a.md", "newer");
    await syncRepository(REPO);
    expect(dirtyPaths()).toEqual(["a.md"]);
  });
});

describe("sync trigger", () => {
  function harness(ready = true) {
    const frames: (() => void)[] = [];
    const pending: boolean[] = [];
    let finish!: () => void;
    const run = vi.fn(() => new Promise<void>((r) => (finish = r)));
    const trigger = createSyncTrigger({
      ready: () => ready,
      setPending: (p) => pending.push(p),
      run,
      nextFrame: (cb) => frames.push(cb),
    });
    const flushFrame = () => frames.shift()!();
    return { trigger, run, pending, frames, flushFrame, finish: () => finish() };
  }

  it("shows the busy look first and runs after two frames, once for two presses", async () => {
    const h = harness();
    h.trigger();
    h.trigger();
    expect(h.pending).toEqual([true]);
    h.flushFrame();
    expect(h.run).not.toHaveBeenCalled();
    h.flushFrame();
    expect(h.run).toHaveBeenCalledTimes(1);
    h.trigger();
    expect(h.frames).toHaveLength(0);
    h.finish();
    await vi.waitFor(() => expect(h.pending).toEqual([true, false]));
    h.trigger();
    expect(h.pending).toEqual([true, false, true]);
  });

  it("does nothing while not ready", () => {
    const h = harness(false);
    h.trigger();
    expect([h.pending, h.frames.length]).toEqual([[], 0]);
  });
});
