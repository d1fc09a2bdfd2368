import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../../test/fakeShell";
import type { TreeNode } from "./treeModel";
import { isInvalidDrop } from "./treePaths";
import { useTreeActions, type TreeActions, type TreeActionsInput } from "./useTreeActions";
import { useRepoStore } from "../../state/repoStore";
import { useTabsStore } from "../../state/tabsStore";
import { saveTab, writeUntilClean } from "../../workspace/saveTab";
import { closeTabsOfDeletedPath, followMovedPath } from "../../workspace/treeChanges";

vi.mock("../../shell", async () => (await import("../../test/fakeShell")).shellModule);
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const REPO = "/notes";
const dir = (path: string): TreeNode => ({ type: "dir", name: path.split("/").pop()!, path, children: null });
const file = (path: string): TreeNode => ({ type: "file", name: path.split("/").pop()!, path });

let root: Root;
let host: HTMLDivElement;
let hook: TreeActions;
let input: TreeActionsInput;
const refresh = vi.fn(async () => {});
const onFileCreated = vi.fn();
const onPathDeleted = vi.fn();
const onPathRenamed = vi.fn();

function Probe(props: TreeActionsInput) {
  hook = useTreeActions(props);
  return null;
}

async function render(change: Partial<TreeActionsInput> = {}) {
  input = { ...input, ...change };
  await act(async () => root.render(<Probe {...input} />));
}

/** Runs one of the hook's operations and lets its promises settle. */
async function run<T>(fn: (h: TreeActions) => T): Promise<Awaited<T>> {
  let out!: Awaited<T>;
  await act(async () => {
    out = await fn(hook);
  });
  return out;
}

const sent = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

function dragEvent() {
  return {
    preventDefault: vi.fn(),
    stopPropagation: vi.fn(),
    dataTransfer: { effectAllowed: "", dropEffect: "", setData: vi.fn(), setDragImage: vi.fn() },
  } as unknown as React.DragEvent & { preventDefault: ReturnType<typeof vi.fn> };
}
const mouseAt = (clientX: number, clientY: number) =>
  ({ clientX, clientY, preventDefault: vi.fn() }) as unknown as React.MouseEvent & {
    preventDefault: ReturnType<typeof vi.fn>;
  };

beforeEach(async () => {
  shell.reset();
  vi.clearAllMocks();
  useRepoStore.setState({ activePath: REPO });
  input = {
    active: "Daily/2026-04-26.md",
    repoPath: REPO,
    noRepositoryOpen: false,
    refresh,
    onFileCreated,
    onPathDeleted,
    onPathRenamed,
  };
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await render();
});
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
});

async function create(kind: "file" | "dir", name: string) {
  await run((h) => h.setCreateUi(kind));
  await run((h) => h.setNameDraft(name));
  await run((h) => h.submitCreate());
}

describe("create", () => {
  it("creates a note with its heading in the active note's folder and opens it", async () => {
    await run((h) => h.toggleCreateMenu());
    expect(hook.createUi).toBe("menu");
    expect(hook.createParentBase).toBe("Daily");
    await create("file", " 日记 ");
    expect(sent("create_note")).toEqual([{ repoPath: REPO, relPath: "Daily/日记.md", content: "# 日记\n\n" }]);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(onFileCreated).toHaveBeenCalledWith(
      "Daily/日记.md",
      expect.objectContaining({ release: expect.any(Function) }),
    );
    expect(hook.createUi).toBe("closed");

    await create("file", "a\\b");
    await create("file", "c.MD");
    await create("dir", "x.md");
    expect(sent("create_note").slice(1)).toEqual([
      { repoPath: REPO, relPath: "Daily/a/b.md", content: "# b\n\n" },
      { repoPath: REPO, relPath: "Daily/c.MD", content: "# c\n\n" },
    ]);
    expect(sent("mkdir_note")).toEqual([{ repoPath: REPO, relPath: "Daily/x.md" }]);
  });

  it("creates where the user pointed: the picked folder while its note stays active, else the active note's folder", async () => {
    await run((h) => h.handleFolderPick("Projects"));
    expect([hook.createParentBase, hook.folderHighlightPath]).toEqual(["Projects", "Projects"]);
    await render({ active: "inbox.md" });
    expect([hook.createParentBase, hook.folderHighlightPath, hook.pickedFolderActiveMatch]).toEqual(["", null, false]);
    await render({ active: "Daily/2026-04-26.md" });
    expect(hook.createParentBase).toBe("Projects"); // the note it was picked with is active again
    await render({ active: "Daily/notes.txt" });
    expect(hook.createParentBase).toBe(""); // only a .md note gives its folder

    // The context menu's target wins over both, until the popover closes.
    await run((h) => h.startCreateUnder("Daily/Sub", "dir"));
    expect([hook.createUi, hook.nameDraft, hook.inlineCreateParent, hook.createParentBase]).toEqual([
      "dir",
      "新建文件夹",
      "Daily/Sub",
      "Daily/Sub",
    ]);
    await run((h) => h.toggleCreateMenu());
    expect([hook.createUi, hook.inlineCreateParent]).toEqual(["closed", null]);
  });

  it.each([
    ["", "请输入名称"],
    ["  ", "请输入名称"],
    ["a/../b", "名称不能包含 .."],
    ["/abs", "名称不合法"],
    ["\\abs", "名称不合法"],
    ["sub/", "名称不合法"],
    // the tree would list a/b.md, the new tab a//b.md: two tabs of one note
    ["a//b", "名称不合法"],
    ["a\\\\b", "名称不合法"],
    // hidden from the tree, search and the mention picker
    [".todo", "名称不能以 . 开头"],
    ["a/.b", "名称不能以 . 开头"],
    ["./a", "名称不能以 . 开头"],
  ])("refuses the name %j with %s and sends nothing", async (name, error) => {
    await create("file", name);
    expect(hook.createError).toBe(error);
    expect(shell.calls).toEqual([]);
    expect(hook.createUi).toBe("file");
  });

  it("keeps the form open with the typed name when the command fails", async () => {
    shell.handlers.create_note = () => {
      throw "文件已存在：Daily/日记.md";
    };
    await create("file", "日记");
    expect([hook.createError, hook.createUi, hook.nameDraft, hook.createBusy]).toEqual([
      "文件已存在：Daily/日记.md",
      "file",
      "日记",
      false,
    ]);
    expect(refresh).not.toHaveBeenCalled();
    expect(onFileCreated).not.toHaveBeenCalled();
  });

  it.each([
    ["file", "create_note"],
    ["dir", "mkdir_note"],
  ] as const)("a second submit of a %s while the first is on its way creates nothing more", async (kind, cmd) => {
    const answers: (() => void)[] = [];
    shell.handlers[cmd] = () => new Promise<void>((r) => answers.push(() => r()));
    await run((h) => h.setCreateUi(kind));
    await run((h) => h.setNameDraft("日记"));
    await act(async () => {
      const first = hook.submitCreate();
      await vi.waitFor(() => expect(sent(cmd)).toHaveLength(1));
      const second = hook.submitCreate();
      await Promise.resolve();
      for (const answer of answers) answer();
      await Promise.all([first, second]);
    });
    expect(sent(cmd)).toHaveLength(1);
    expect([hook.createUi, hook.createError, hook.createBusy]).toEqual(["closed", null, false]);
    // Once answered, the next create goes ahead.
    delete shell.handlers[cmd];
    await create(kind, "周记");
    expect(sent(cmd)).toHaveLength(2);
  });

  it("a note created after another folder was opened is not handed to that folder", async () => {
    let answer!: () => void;
    shell.handlers.create_note = () => new Promise<void>((r) => (answer = () => r()));
    await run((h) => h.setCreateUi("file"));
    await run((h) => h.setNameDraft("日记"));
    await act(async () => {
      const creating = hook.submitCreate();
      await vi.waitFor(() => expect(sent("create_note")).toHaveLength(1));
      useRepoStore.setState({ activePath: "/other" });
      answer();
      await creating;
    });
    expect(onFileCreated).not.toHaveBeenCalled();
  });

  it.each([
    ["answered", () => undefined],
    ["refused", () => Promise.reject("文件已存在：Daily/日记.md")],
  ])("a create %s after another folder was opened leaves the form begun there alone", async (_, outcome) => {
    let answer!: () => void;
    shell.handlers.create_note = () => new Promise<void>((r) => (answer = r)).then(outcome);
    await run((h) => h.setCreateUi("file"));
    await run((h) => h.setNameDraft("日记"));
    let creating!: Promise<void>;
    await act(async () => {
      creating = hook.submitCreate();
      await vi.waitFor(() => expect(sent("create_note")).toHaveLength(1));
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "x", cancelable: true }));
    });
    useRepoStore.setState({ activePath: "/other" });
    await render({ repoPath: "/other", active: null });
    await run((h) => h.setCreateUi("file"));
    await run((h) => h.setNameDraft("其他"));
    await act(async () => {
      answer();
      await creating;
    });
    expect([hook.createUi, hook.nameDraft, hook.createError]).toEqual(["file", "其他", null]);
    expect(onFileCreated).not.toHaveBeenCalled();
  });

  it("gives the keys typed while a create that fails was on its way back to the name field", async () => {
    let refuse!: () => void;
    shell.handlers.create_note = () => new Promise((_, reject) => (refuse = () => reject("文件已存在：Daily/日记.md")));
    await run((h) => h.setCreateUi("file"));
    await run((h) => h.setNameDraft("日记"));
    await act(async () => {
      const creating = hook.submitCreate();
      await vi.waitFor(() => expect(sent("create_note")).toHaveLength(1));
      for (const key of ["H", "i", "Enter", "!"])
        window.dispatchEvent(new KeyboardEvent("keydown", { key, cancelable: true }));
      refuse();
      await creating;
    });
    expect([hook.nameDraft, hook.createError, hook.createUi]).toEqual([
      "日记Hi !",
      "文件已存在：Daily/日记.md",
      "file",
    ]);
    expect(onFileCreated).not.toHaveBeenCalled();
  });
});

describe("rename", () => {
  it.each([
    ["a note gets .md", file("a.md"), "b", "b.md"],
    ["any case counts as .md", file("Daily/a.md"), "b.MD", "Daily/b.MD"],
    ["the same name changes nothing", file("a.md"), "a", null],
    ["the same name with .md changes nothing", file("a.md"), " a.md ", null],
    ["a folder name is taken as typed", dir("x"), "x.md", "x.md"],
  ])("%s", async (_, node, draft, target) => {
    await run((h) => h.beginRename(node));
    await run((h) => h.setRenameDraft(draft));
    expect(await run((h) => h.commitRename())).toBe(true);
    expect(sent("rename_path")).toEqual(target === null ? [] : [{ repoPath: REPO, fromRel: node.path, toRel: target }]);
    expect(hook.renameTarget).toBeNull();
    if (target) expect(onPathRenamed).toHaveBeenCalledWith(node.path, target, node.type);
    expect(refresh).toHaveBeenCalledTimes(target ? 1 : 0);
  });

  it.each([
    ["", "名称不能为空"],
    ["a/b", "名称不能含路径符号"],
    ["a\\b", "名称不能含路径符号"],
    ["..x", "名称不能含路径符号"],
    [".todo", "名称不能以 . 开头"],
    [" .md", "名称不能以 . 开头"],
  ])("refuses %j with %s and keeps the field", async (draft, error) => {
    await run((h) => h.beginRename(file("a.md")));
    await run((h) => h.setRenameDraft(draft));
    expect(await run((h) => h.commitRename())).toBe(false);
    expect([hook.renameError, hook.renameTarget?.path]).toEqual([error, "a.md"]);
    expect(shell.calls).toEqual([]);
  });

  it("shows the back end's refusal under the row and keeps the field", async () => {
    shell.handlers.rename_path = () => {
      throw "目标已存在：b.md";
    };
    await run((h) => h.beginRename(file("a.md")));
    await run((h) => h.setRenameDraft("b"));
    expect(await run((h) => h.commitRename())).toBe(false);
    expect([hook.renameError, hook.renameTarget?.path]).toEqual(["目标已存在：b.md", "a.md"]);
    expect(onPathRenamed).not.toHaveBeenCalled();
  });

  it.each([
    ["answered", () => undefined],
    ["refused", () => Promise.reject("目标已存在：b.md")],
  ])("a rename %s after another folder was opened leaves the renames begun there alone", async (_, outcome) => {
    let answer!: () => void;
    shell.handlers.rename_path = () => {
      shell.handlers.rename_path = () => null;
      return new Promise<void>((r) => (answer = r)).then(outcome);
    };
    await run((h) => h.beginRename(file("a.md")));
    await run((h) => h.setRenameDraft("b"));
    let renaming!: Promise<boolean>;
    await act(async () => {
      renaming = hook.commitRename();
      await vi.waitFor(() => expect(sent("rename_path")).toHaveLength(1));
    });
    useRepoStore.setState({ activePath: "/other" });
    await render({ repoPath: "/other", active: null });
    // One renamed there while the old folder's is still on its way, then one begun.
    await run((h) => h.beginRename(file("c.md")));
    await run((h) => h.setRenameDraft("d"));
    expect(await run((h) => h.commitRename())).toBe(true);
    expect(sent("rename_path").at(-1)).toEqual({ repoPath: "/other", fromRel: "c.md", toRel: "d.md" });
    await run((h) => h.beginRename(file("e.md")));
    await run((h) => h.setRenameDraft("f"));
    await act(async () => {
      answer();
      await renaming;
    });
    expect([hook.renameTarget?.path, hook.renameDraft, hook.renameError]).toEqual(["e.md", "f", null]);
  });

  it("on leaving the field: empty asks again, unchanged cancels, Enter and blur together rename once", async () => {
    await run((h) => h.beginRename(file("a.md")));
    await run((h) => h.setRenameDraft(" "));
    await run((h) => h.handleRenameInputBlur());
    expect([hook.renameError, hook.renameTarget?.path]).toEqual(["名称不能为空", "a.md"]);
    await run((h) => h.setRenameDraft("a"));
    await run((h) => h.handleRenameInputBlur());
    expect(hook.renameTarget).toBeNull();

    let finish!: () => void;
    shell.handlers.rename_path = () => new Promise<void>((r) => (finish = r));
    await run((h) => h.beginRename(file("a.md")));
    await run((h) => h.setRenameDraft("c"));
    await act(async () => {
      const enter = hook.commitRename();
      const blur = hook.handleRenameInputBlur();
      await Promise.resolve();
      finish();
      await Promise.all([enter, blur]);
    });
    expect(sent("rename_path")).toHaveLength(1);
    expect(hook.renameTarget).toBeNull();
  });
});

describe("drag and drop", () => {
  it.each([
    ["a note onto its own folder", "Daily/a.md", "file", "Daily", true],
    ["a note onto the root", "Daily/a.md", "file", "", false],
    ["a root note onto the root", "a.md", "file", "", true],
    ["a folder onto itself", "Daily", "dir", "Daily", true],
    ["a folder into its sub-folder", "Daily", "dir", "Daily/Sub", true],
    ["a folder onto a sibling sharing its prefix", "Daily", "dir", "Daily2", false],
    ["a note onto a folder named like it", "Daily", "file", "Daily/x", false],
  ] as const)("%s: refused %s", (_, source, kind, target, refused) => {
    expect(isInvalidDrop(source, kind, target)).toBe(refused);
  });

  it("accepts a valid target, refuses an invalid one, and moves on drop", async () => {
    const outside = dragEvent();
    await run((h) => h.handleNodeDragOver("", outside));
    expect(outside.preventDefault).not.toHaveBeenCalled(); // a drag from outside the tree

    const start = dragEvent();
    await run((h) => h.handleNodeDragStart(file("Daily/a.md"), start));
    expect(start.preventDefault).not.toHaveBeenCalled();
    expect(start.dataTransfer.effectAllowed).toBe("move");
    expect(start.dataTransfer.setData).toHaveBeenCalledWith("text/plain", "Daily/a.md");
    expect(hook.dragSourcePath).toBe("Daily/a.md");

    const own = dragEvent();
    await run((h) => h.handleNodeDragOver("Daily", own));
    expect([own.preventDefault.mock.calls.length, own.dataTransfer.dropEffect, hook.dropTarget]).toEqual([
      0,
      "none",
      null,
    ]);
    const rootOver = dragEvent();
    await run((h) => h.handleNodeDragOver("", rootOver));
    expect([rootOver.preventDefault.mock.calls.length, rootOver.dataTransfer.dropEffect, hook.dropTarget]).toEqual([
      1,
      "move",
      "",
    ]);

    await run((h) => h.handleNodeDrop("", dragEvent()));
    expect(sent("rename_path")).toEqual([{ repoPath: REPO, fromRel: "Daily/a.md", toRel: "a.md" }]);
    expect(onPathRenamed).toHaveBeenCalledWith("Daily/a.md", "a.md", "file");
    expect(refresh).toHaveBeenCalledTimes(1);
    expect([hook.dragSourcePath, hook.dropTarget]).toEqual([null, null]);
  });

  it("a drop onto the source's own folder moves nothing; a failed move is shown in a message box", async () => {
    await run((h) => h.handleNodeDragStart(file("Daily/a.md"), dragEvent()));
    await run((h) => h.handleNodeDrop("Daily", dragEvent()));
    expect(sent("rename_path")).toEqual([]);

    shell.handlers.rename_path = () => {
      throw "目标已存在：Projects/a.md";
    };
    await run((h) => h.handleNodeDragStart(file("Daily/a.md"), dragEvent()));
    await run((h) => h.handleNodeDrop("Projects", dragEvent()));
    expect(sent("message")).toEqual([{ text: "目标已存在：Projects/a.md", kind: "error", buttons: "Ok" }]);
    expect(refresh).not.toHaveBeenCalled();
  });

  it("no drag starts while a rename is open", async () => {
    await run((h) => h.beginRename(file("b.md")));
    const start = dragEvent();
    await run((h) => h.handleNodeDragStart(file("a.md"), start));
    expect(start.preventDefault).toHaveBeenCalled();
    expect(hook.dragSourcePath).toBeNull();
  });
});

describe("the picked folder", () => {
  it("is carried along by renames and moves and forgotten when deleted", async () => {
    // The workspace rewrites the active note's path after each move (onPathRenamed).
    onPathRenamed.mockImplementation((from: string, to: string) => {
      const a = input.active!;
      input = { ...input, active: a === from ? to : a.startsWith(`${from}/`) ? to + a.slice(from.length) : a };
    });
    await run((h) => h.handleFolderPick("Daily/Sub"));
    await run((h) => h.handleNodeDragStart(dir("Daily"), dragEvent()));
    await run((h) => h.handleNodeDrop("Projects", dragEvent()));
    await render();
    expect([input.active, hook.folderHighlightPath]).toEqual(["Projects/Daily/2026-04-26.md", "Projects/Daily/Sub"]);

    await run((h) => h.beginRename(dir("Projects/Daily")));
    await run((h) => h.setRenameDraft("D"));
    await run((h) => h.commitRename());
    await render();
    expect(hook.folderHighlightPath).toBe("Projects/D/Sub");
    // Renaming the note the pick was made with keeps the pick counting.
    await run((h) => h.beginRename(file("Projects/D/2026-04-26.md")));
    await run((h) => h.setRenameDraft("today"));
    await run((h) => h.commitRename());
    await render();
    expect([input.active, hook.folderHighlightPath]).toEqual(["Projects/D/today.md", "Projects/D/Sub"]);

    shell.handlers.message = () => "Ok";
    await run((h) => h.openRowContextMenu(mouseAt(10, 10), dir("Projects/D")));
    await run((h) => h.handleContextDelete());
    expect(sent("message")[0]).toMatchObject({
      text: "确定删除文件夹「D」？将删除其中全部内容。",
      buttons: "OkCancel",
    });
    expect(sent("delete_path")).toEqual([{ repoPath: REPO, relPath: "Projects/D" }]);
    expect(onPathDeleted).toHaveBeenCalledWith("Projects/D", "dir");
    expect([hook.pickedFolder, hook.ctxMenu]).toEqual([null, null]);
  });
});

describe("delete and the context menu", () => {
  it("asks first; a cancelled question deletes nothing and keeps the menu, a failure is shown", async () => {
    shell.handlers.message = () => "Cancel";
    await run((h) => h.openRowContextMenu(mouseAt(10, 10), file("Daily/a.md")));
    await run((h) => h.handleContextDelete());
    expect(sent("message")[0].text).toBe("确定删除文件「a.md」？");
    expect(sent("delete_path")).toEqual([]);
    expect(hook.ctxMenu?.node.path).toBe("Daily/a.md");

    shell.handlers.message = (args) => (args.buttons === "OkCancel" ? "Ok" : "Ok");
    shell.handlers.delete_path = () => {
      throw "不存在：Daily/a.md";
    };
    await run((h) => h.handleContextDelete());
    expect(sent("message").at(-1)).toEqual({ text: "不存在：Daily/a.md", kind: "error", buttons: "Ok" });
    expect([hook.ctxMenu, onPathDeleted.mock.calls.length, refresh.mock.calls.length]).toEqual([null, 0, 0]);
  });

  it("what was open or picked in one folder is gone once another folder is shown", async () => {
    await run((h) => h.handleFolderPick("Daily"));
    await run((h) => h.startCreateUnder("Daily", "file"));
    await run((h) => h.beginRename(file("a.md")));
    await run((h) => h.openRowContextMenu(mouseAt(10, 10), file("a.md")));
    await render({ repoPath: "/other" });
    expect([hook.pickedFolder, hook.inlineCreateParent, hook.createUi, hook.renameTarget, hook.ctxMenu]).toEqual([
      null,
      null,
      "closed",
      null,
      null,
    ]);
    shell.handlers.message = () => "Ok";
    await run((h) => h.handleContextDelete());
    expect(sent("delete_path")).toEqual([]);
  });

  it("stays inside the viewport by its assumed size", async () => {
    const { innerWidth: w, innerHeight: h } = window;
    await run((a) => a.openRowContextMenu(mouseAt(w - 1, h - 1), dir("Daily")));
    expect([hook.ctxMenu?.left, hook.ctxMenu?.top]).toEqual([w - 168 - 8, h - 176 - 8]);
    await run((a) => a.openRowContextMenu(mouseAt(w - 1, h - 1), file("a.md")));
    expect([hook.ctxMenu?.left, hook.ctxMenu?.top]).toEqual([w - 168 - 8, h - 80 - 8]);
    await run((a) => a.openRowContextMenu(mouseAt(0, 0), file("a.md")));
    expect([hook.ctxMenu?.left, hook.ctxMenu?.top]).toEqual([8, 8]);
  });

  it("Escape closes the menu and a rename but not the create popover", async () => {
    await run((h) => h.toggleCreateMenu());
    await run((h) => h.openRowContextMenu(mouseAt(10, 10), file("a.md")));
    await run(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect([hook.ctxMenu, hook.createUi]).toEqual([null, "menu"]);
    await run((h) => h.beginRename(file("a.md")));
    await run(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect([hook.renameTarget, hook.createUi]).toEqual([null, "menu"]);
  });

  it("without a repository nothing opens, renames or drags", async () => {
    await render({ repoPath: null, noRepositoryOpen: true });
    const click = mouseAt(10, 10);
    await run((h) => h.openRowContextMenu(click, file("a.md")));
    expect(click.preventDefault).toHaveBeenCalled(); // no browser menu either
    await run((h) => h.beginRename(file("a.md")));
    const start = dragEvent();
    await run((h) => h.handleNodeDragStart(file("a.md"), start));
    expect([hook.ctxMenu, hook.renameTarget, start.preventDefault.mock.calls.length]).toEqual([null, null, 1]);
  });
});

describe("saves and the tree's changes of one note take turns", () => {
  // The workspace's reactions, on the real tabs store; the write of the open tab a.md, dirty with "newest"
  // over "old", which its file holds wherever the tree puts it.
  beforeEach(async () => {
    onPathRenamed.mockImplementation(followMovedPath);
    onPathDeleted.mockImplementation(closeTabsOfDeletedPath);
    shell.handlers.message = () => "Ok";
    shell.handlers.read_note = () => "old";
    useTabsStore.setState({
      tabs: [{ relPath: "a.md", title: "a.md", buffer: "newest", dirty: true, diskText: "old" }],
      activeId: "a.md",
    });
  });
  const writes = () =>
    shell.calls.flatMap((c) => (c.cmd === "write_note" ? [`${c.args.relPath}:${c.args.content}`] : []));
  const paused = (cmd: string) => {
    let answer!: () => void;
    shell.handlers[cmd] = () => new Promise<void>((r) => (answer = () => r()));
    return () => answer();
  };

  // Each change: made ready, then started.
  const changes: [string, () => Promise<void>, () => Promise<unknown>, string, string[]][] = [
    [
      "rename",
      async () => {
        await run((h) => h.beginRename(file("a.md")));
        await run((h) => h.setRenameDraft("b"));
      },
      () => hook.commitRename(),
      "rename_path",
      ["b.md:newest"],
    ],
    [
      "move",
      () => run((h) => h.handleNodeDragStart(file("a.md"), dragEvent())),
      () => hook.handleNodeDrop("Daily", dragEvent()),
      "rename_path",
      ["Daily/a.md:newest"],
    ],
    [
      "delete",
      () => run((h) => h.openRowContextMenu(mouseAt(10, 10), file("a.md"))),
      () => hook.handleContextDelete(),
      "delete_path",
      [],
    ],
  ];
  it.each(changes)(
    "a save while the %s is on its way never writes the old path",
    async (_, ready, start, cmd, next) => {
      await ready();
      const answer = paused(cmd);
      await act(async () => {
        const changing = start();
        await vi.waitFor(() => expect(sent(cmd)).toHaveLength(1));
        const saving = saveTab(REPO, { relPath: "a.md" });
        await new Promise((r) => setTimeout(r, 0));
        answer();
        await Promise.all([changing, saving]);
      });
      expect(writes()).toEqual([]);
      // A moved tab keeps its newest text unsaved, for the next save at its new path.
      await act(async () => void (await writeUntilClean(REPO)));
      expect(writes()).toEqual(next);
    },
  );

  it.each(changes)(
    "a %s answered after another folder was opened leaves that folder's tab of the same path alone",
    async (_, ready, start, cmd) => {
      await ready();
      const answer = paused(cmd);
      const otherTab = {
        relPath: "a.md",
        title: "a.md",
        buffer: "other folder",
        dirty: false,
        diskText: "other folder",
      };
      await act(async () => {
        const changing = start();
        await vi.waitFor(() => expect(sent(cmd)).toHaveLength(1));
        useRepoStore.setState({ activePath: "/other" });
        useTabsStore.setState({ tabs: [otherTab], activeId: "a.md" });
        answer();
        await changing;
      });
      expect(useTabsStore.getState().tabs).toEqual([otherTab]);
    },
  );

  it("a change still on its way in the folder left behind holds up no write of the folder opened next", async () => {
    await run((h) => h.beginRename(file("a.md")));
    await run((h) => h.setRenameDraft("b"));
    const answer = paused("rename_path");
    await act(async () => {
      const renaming = hook.commitRename();
      await vi.waitFor(() => expect(sent("rename_path")).toHaveLength(1));
      useRepoStore.setState({ activePath: "/other" });
      useTabsStore.setState({
        tabs: [{ relPath: "c.md", title: "c.md", buffer: "there", dirty: true, diskText: "old" }],
        activeId: "c.md",
      });
      await Promise.race([saveTab("/other", { relPath: "c.md" }), new Promise((r) => setTimeout(r, 50))]);
      expect(writes()).toEqual(["c.md:there"]);
      answer();
      await renaming;
    });
  });

  it("a rename waits for the answer to a save already on its way", async () => {
    await run((h) => h.beginRename(file("a.md")));
    await run((h) => h.setRenameDraft("b"));
    const answerWrite = paused("write_note");
    await act(async () => {
      const saving = saveTab(REPO, { relPath: "a.md" });
      const renaming = hook.commitRename();
      await new Promise((r) => setTimeout(r, 0));
      expect(shell.commands()).toEqual(["read_note", "write_note"]);
      answerWrite();
      await Promise.all([saving, renaming]);
    });
    expect(shell.commands()).toEqual(["read_note", "write_note", "rename_path"]);
    expect(useTabsStore.getState().tabs).toEqual([
      { relPath: "b.md", title: "b.md", buffer: "newest", dirty: false, diskText: "newest" },
    ]);
  });
});
