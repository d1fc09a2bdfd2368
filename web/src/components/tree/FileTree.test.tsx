import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../../test/fakeShell";
import { useSearchStore } from "../../state/searchStore";
import { FileTree, type FileTreeProps } from "./FileTree";

vi.mock("../../shell", async () => (await import("../../test/fakeShell")).shellModule);
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const REPO = "/notes";
// One listing per folder, in the back end's byte order (the tree sorts again).
const DISK: Record<string, [string, boolean][]> = {
  "": [
    ["Daily", true],
    ["Projects", true],
    ["10.md", false],
    ["2.md", false],
  ],
  Daily: [
    ["Daily/Sub", true],
    ["Daily/a.md", false],
  ],
  "Daily/Sub": [
    ["Daily/Sub/deep.md", false],
    ["Daily/Sub/other.md", false],
  ],
  Projects: [["Projects/计划.md", false]],
};

let root: Root;
let host: HTMLDivElement;
const onSelect = vi.fn();
const onOpenNewTab = vi.fn();

function listing(args: Record<string, unknown>) {
  const level = DISK[(args.sub as string | null) ?? ""];
  if (!level) throw `io: No such file or directory: ${args.sub}`;
  return level.map(([path, is_dir]) => ({ path, name: path.split("/").pop(), is_dir }));
}
const listed = () => shell.calls.filter((c) => c.cmd === "list_notes").map((c) => c.args.sub);
const rowNames = () => [...host.querySelectorAll("[data-path]")].map((r) => r.getAttribute("data-path"));
const row = (path: string) => host.querySelector(`[data-path="${path}"]`) as HTMLElement;
const chevron = (path: string) => row(path).querySelector("button") as HTMLButtonElement;
const text = () => host.textContent ?? "";

async function mount(props: Partial<FileTreeProps> = {}) {
  await act(async () =>
    root.render(<FileTree repoPath={REPO} onSelect={onSelect} onOpenNewTab={onOpenNewTab} {...props} />),
  );
}
const click = (el: Element, init: MouseEventInit = {}) =>
  act(async () => void el.dispatchEvent(new MouseEvent("click", { bubbles: true, ...init })));

beforeEach(() => {
  shell.reset();
  shell.handlers.list_notes = listing;
  vi.clearAllMocks();
  useSearchStore.getState().clearSearch();
  localStorage.clear();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.useRealTimers();
});

describe("FileTree listing", () => {
  it("lists the root and each top-level folder, deeper folders when opened; a refresh keeps the top level open", async () => {
    await mount();
    expect(listed()).toEqual([null, "Daily", "Projects"]);
    expect(rowNames()).toEqual(["Daily", "Daily/Sub", "Daily/a.md", "Projects", "Projects/计划.md", "2.md", "10.md"]);

    await click(chevron("Daily/Sub"));
    expect(listed().at(-1)).toBe("Daily/Sub");
    expect(rowNames()).toContain("Daily/Sub/deep.md");

    shell.calls = [];
    await click(host.querySelector('[aria-label="刷新文件树"]')!);
    expect(listed()).toEqual([null, "Daily", "Projects"]);
    // Top-level folders open again with fresh contents; the deeper one shows closed.
    expect(rowNames()).toEqual(["Daily", "Daily/Sub", "Daily/a.md", "Projects", "Projects/计划.md", "2.md", "10.md"]);
    const closed = chevron("Daily/Sub");
    expect([closed.title, closed.getAttribute("aria-label")]).toEqual(["展开文件夹", "展开文件夹"]);
  });

  it("lands listings that finish out of order on their own folders", async () => {
    const waiting: Record<string, () => void> = {};
    shell.handlers.list_notes = (args) =>
      args.sub === null ? listing(args) : new Promise((ok) => (waiting[args.sub as string] = () => ok(listing(args))));
    await mount();
    await act(async () => waiting.Projects());
    await act(async () => waiting.Daily());
    expect(rowNames()).toEqual(["Daily", "Daily/Sub", "Daily/a.md", "Projects", "Projects/计划.md", "2.md", "10.md"]);
  });

  it("shows a failed folder listing above the rest of the tree, which stays usable", async () => {
    shell.handlers.list_notes = (args) => {
      if (args.sub === "Projects") throw "io: Permission denied (os error 13)";
      return listing(args);
    };
    await mount();
    expect(text()).toContain("读取失败：io: Permission denied (os error 13)");
    expect(rowNames()).toEqual(["Daily", "Daily/Sub", "Daily/a.md", "Projects", "2.md", "10.md"]);
    await click(chevron("Daily/Sub"));
    expect(rowNames()).toContain("Daily/Sub/other.md");
  });

  it("a failed root listing shows the error and no rows", async () => {
    shell.handlers.list_notes = () => {
      throw "io: No such file or directory (os error 2)";
    };
    await mount();
    expect(text()).toContain("读取失败：io: No such file or directory (os error 2)");
    expect(rowNames()).toEqual([]);
  });
});

describe("FileTree search", () => {
  it("keeps an unlisted folder holding a match, then only the matches inside it once opened", async () => {
    await mount();
    await act(async () => {
      useSearchStore.getState().setQuery("deep");
      useSearchStore.getState().setMatchedPaths(new Set(["Daily/Sub/deep.md"]));
    });
    expect(rowNames()).toEqual(["Daily", "Daily/Sub"]);
    await click(chevron("Daily/Sub"));
    expect(rowNames()).toEqual(["Daily", "Daily/Sub", "Daily/Sub/deep.md"]);

    await act(async () => {
      useSearchStore.getState().setQuery("d");
      useSearchStore.getState().setMatchedPaths(new Set());
    });
    expect(rowNames()).toEqual([]);
    expect(text()).toContain("未找到匹配的笔记。");
  });

  it("shows a note the search found in a folder listed before the note was moved into it, and opens it", async () => {
    await mount();
    await act(async () => {
      useSearchStore.getState().setQuery("he");
      useSearchStore.getState().setMatchedPaths(new Set(["Daily/x.md"]));
    });
    expect(rowNames()).toEqual(["Daily", "Daily/x.md"]);
    vi.useFakeTimers();
    await click(row("Daily/x.md"));
    await act(async () => void vi.advanceTimersByTime(200));
    expect(onSelect).toHaveBeenCalledWith("Daily/x.md");
  });
});

describe("FileTree plus button", () => {
  it("has no tooltip over the popover it opened", async () => {
    await mount();
    const plus = host.querySelector<HTMLButtonElement>('button[aria-label="新建文件或文件夹"]')!;
    expect(plus.title).toBe("新建文件或文件夹");
    await click(plus);
    expect(document.querySelector('[role="dialog"][aria-label="新建"]')).not.toBeNull();
    expect(plus.hasAttribute("title")).toBe(false);
    await click(plus);
    expect(plus.title).toBe("新建文件或文件夹");
  });
});

describe("FileTree note gestures", () => {
  it("opens after 200 ms, at once when already open, and a double click opens a new tab only", async () => {
    vi.useFakeTimers();
    await mount({ openPaths: new Set(["2.md"]) });
    await click(row("10.md"));
    expect(onSelect).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(199));
    expect(onSelect).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(onSelect).toHaveBeenCalledWith("10.md");

    await click(row("2.md"));
    expect(onSelect).toHaveBeenLastCalledWith("2.md");

    onSelect.mockClear();
    await click(row("10.md"), { detail: 1 });
    await click(row("10.md"), { detail: 2 });
    await act(async () => void row("10.md").dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    await act(async () => vi.advanceTimersByTime(500));
    expect(onSelect).not.toHaveBeenCalled();
    expect(onOpenNewTab).toHaveBeenCalledTimes(1);
    expect(onOpenNewTab).toHaveBeenCalledWith("10.md");
  });

  it("marks the active note and unsaved notes, and keeps the mark while renaming", async () => {
    await mount({ active: "2.md", dirtyPaths: new Set(["2.md"]) });
    expect(row("2.md").className).toContain("bg-active");
    expect(row("2.md").querySelector('[title="未保存"]')).not.toBeNull();
    expect(row("10.md").querySelector('[title="未保存"]')).toBeNull();
    await act(
      async () =>
        void row("2.md").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 })),
    );
    const rename = [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === "重命名")!;
    await click(rename);
    await act(async () => new Promise<void>((r) => requestAnimationFrame(() => r())));
    const field = row("2.md").querySelector("input")!;
    expect([field.value, field.getAttribute("aria-label"), document.activeElement === field]).toEqual([
      "2.md",
      "文件名",
      true,
    ]);
    expect(row("2.md").querySelector('[title="未保存"]')).not.toBeNull();
  });

  it("leaves to an input method the Enter and Escape it composes with; the next plain Enter renames", async () => {
    await mount();
    await act(
      async () =>
        void row("2.md").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 })),
    );
    await click([...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === "重命名")!);
    const field = row("2.md").querySelector("input")!;
    const press = (key: string, init: KeyboardEventInit = {}) =>
      act(async () => void field.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, ...init })));
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, "riji");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    // Committing the typed letters, choosing a candidate, dropping the composition.
    await press("Enter", { isComposing: true });
    await press("Enter", { keyCode: 229 });
    await press("Escape", { isComposing: true });
    expect(shell.calls.filter((c) => c.cmd === "rename_path")).toEqual([]);
    expect(row("2.md").querySelector("input")?.value).toBe("riji");
    await press("Enter");
    expect(shell.calls.filter((c) => c.cmd === "rename_path").map((c) => c.args.toRel)).toEqual(["riji.md"]);
  });
});
