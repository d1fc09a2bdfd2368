import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../../test/fakeShell";
import { useRepoStore } from "../../state/repoStore";
import { useTabsStore } from "../../state/tabsStore";
import { StatusBar } from "./StatusBar";

vi.mock("../../shell", async () => (await import("../../test/fakeShell")).shellModule);

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const STATUS = { branch: "main", ahead: 3, behind: 0, dirty: false, modified: 0, untracked: 0 };
let root: Root;
let host: HTMLDivElement;
const statusCalls = () => shell.calls.filter((c) => c.cmd === "repo_status").length;
const text = () => host.textContent ?? "";

async function mount(repo: string | null) {
  useRepoStore.setState({ activePath: repo });
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root.render(<StatusBar />));
}

beforeEach(() => {
  vi.useFakeTimers();
  shell.reset();
  shell.handlers.repo_status = () => STATUS;
  useTabsStore.getState().reset();
});
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.useRealTimers();
});

describe("status bar", () => {
  it("without a repository shows the placeholder and asks nothing", async () => {
    await mount(null);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(text()).toContain("未打开仓库");
    expect(shell.calls).toEqual([]);
  });

  it("refreshes at once, every 2.5 s and on the refresh event; keeps the last status on failure", async () => {
    await mount("/r");
    expect(statusCalls()).toBe(1);
    expect(text()).toContain("main");
    expect(host.querySelector('[title="工作区干净"]')).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(2500));
    expect(statusCalls()).toBe(2);
    await act(async () => void window.dispatchEvent(new Event("quorvex:refresh-repo-status")));
    expect(statusCalls()).toBe(3);
    shell.handlers.repo_status = () => {
      throw "git: not a repository";
    };
    await act(() => vi.advanceTimersByTimeAsync(2500));
    expect(text()).toContain("main");
    expect(host.querySelector('[title="git: not a repository"]')).not.toBeNull();
  });

  it("after another folder is opened shows the placeholders, not the last folder's status, until it answers", async () => {
    await mount("/r");
    expect(text()).toContain("main");
    shell.handlers.repo_status = () => {
      throw "git: could not find repository at '/plain'";
    };
    await act(async () => useRepoStore.setState({ activePath: "/plain" }));
    expect(text()).not.toContain("main");
    expect(host.querySelector(`[title="git: could not find repository at '/plain'"]`)?.textContent).toBe("…");
  });

  it("asks again 120 ms after the last dirty tab is saved, and when the page comes into view", async () => {
    const tabs = useTabsStore.getState();
    tabs.openDoc({ relPath: "a.md", title: "a.md", buffer: "", dirty: false, diskText: "" });
    await act(async () => tabs.updateBuffer("a.md", "x"));
    await mount("/r");
    const before = statusCalls();
    await act(async () => useTabsStore.getState().markClean("a.md"));
    await act(() => vi.advanceTimersByTimeAsync(119));
    expect(statusCalls()).toBe(before);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(statusCalls()).toBe(before + 1);

    vi.spyOn(document, "visibilityState", "get").mockReturnValue("visible");
    await act(async () => void document.dispatchEvent(new Event("visibilitychange")));
    expect(statusCalls()).toBe(before + 2);
  });

  it("stops asking once unmounted", async () => {
    await mount("/r");
    await act(async () => root.unmount());
    root = createRoot(host);
    const n = statusCalls();
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(statusCalls()).toBe(n);
  });
});
