// The state and logic of the tree's actions: create (popover), the row
// context menu, inline rename, delete after confirmation and moves by drag
// and drop. Every change goes through the notes commands, then reloads the
// tree and tells the workspace, which fixes its open tabs. Nothing here is
// persisted; every action is off while no repository is open.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type DragEvent, type MouseEvent } from "react";
import { createNote, deletePath, message, mkdirNote, renamePath } from "../../bridge/desktop";
import { errorText } from "../../lib/errorText";
import { isInputMethodKey } from "../../lib/inputMethodKey";
import { isRepoOpen } from "../../state/repoStore";
import { holdKeys, type KeyHold } from "../../workspace/holdKeys";
import { inTurn } from "../../workspace/noteTurns";
import { createDragGhost } from "./createDragGhost";
import type { TreeNode } from "./treeModel";
import {
  activeFolder,
  isInvalidDrop,
  joinRelPath,
  lastSegment,
  noteTitle,
  parentDir,
  relocatePath,
  validateCreateName,
  validateRenameName,
  withMdSuffix,
  type EntryKind,
} from "./treePaths";

export type CreateUi = "closed" | "menu" | "file" | "dir";

export interface PickedFolder {
  /** The active note when the folder was picked: the pick counts only while it stays active. */
  whenActive: string | null;
  dir: string;
}

export interface ContextMenuState {
  left: number;
  top: number;
  node: TreeNode;
}

interface Entry {
  path: string;
  kind: EntryKind;
}

export interface TreeActionsInput {
  active?: string | null;
  repoPath: string | null;
  isMock: boolean;
  refresh: () => Promise<void>;
  /** `typed` holds the keys typed since the note was asked for, for its editor to take. */
  onFileCreated?: (path: string, typed: KeyHold) => void;
  onPathDeleted?: (path: string, kind: EntryKind) => void;
  onPathRenamed?: (from: string, to: string, kind: EntryKind) => void;
}

export const CONTEXT_MENU_WIDTH = 168;
export const contextMenuHeight = (node: TreeNode) => (node.type === "dir" ? 176 : 80);
const EDGE = 8;
const POPOVER_MIN_WIDTH = 96;

const kindOf = (node: TreeNode): EntryKind => (node.type === "dir" ? "dir" : "file");
const clampTo = (value: number, low: number, high: number) => Math.max(low, Math.min(high, value));
const nextFrame = (run: () => void) => requestAnimationFrame(() => run());

function showFailure(text: string) {
  return message(text, { kind: "error", buttons: "Ok" }).catch(() => {});
}

export function useTreeActions({
  active = null,
  repoPath,
  isMock,
  refresh,
  onFileCreated,
  onPathDeleted,
  onPathRenamed,
}: TreeActionsInput) {
  const [pickedFolder, setPickedFolder] = useState<PickedFolder | null>(null);
  const [inlineCreateParent, setInlineCreateParent] = useState<string | null>(null);
  const [createUi, setCreateUi] = useState<CreateUi>("closed");
  const [nameDraft, setNameDraft] = useState("");
  const [createError, setCreateError] = useState<string | null>(null);
  const [createBusy, setCreateBusy] = useState(false);
  const [popoverPos, setPopoverPos] = useState<{ top: number; left: number } | null>(null);
  const [ctxMenu, setCtxMenu] = useState<ContextMenuState | null>(null);
  const [renameTarget, setRenameTarget] = useState<Entry | null>(null);
  const [renameDraft, setRenameDraft] = useState("");
  const [renameError, setRenameError] = useState<string | null>(null);
  const [dragSource, setDragSource] = useState<Entry | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);

  const plusButtonRef = useRef<HTMLButtonElement>(null);
  const popoverPanelRef = useRef<HTMLDivElement>(null);
  const ctxMenuRef = useRef<HTMLDivElement>(null);
  const renameInputRef = useRef<HTMLInputElement>(null);
  // Drag events come fast and from handlers made in earlier renders.
  const dragRef = useRef<Entry | null>(null);
  const renaming = useRef<Promise<boolean> | null>(null);
  // The folder of the create on its way, set before the busy state renders:
  // a second Enter meanwhile must not create again.
  const creating = useRef<string | null>(null);

  // What was picked, opened or begun among one folder's entries means nothing
  // in the next: a menu left open there would delete the entry of the same
  // path in the folder opened since.
  const shownRepo = useRef(repoPath);
  useLayoutEffect(() => {
    if (shownRepo.current === repoPath) return;
    shownRepo.current = repoPath;
    dragRef.current = null;
    renaming.current = null;
    setPickedFolder(null);
    setInlineCreateParent(null);
    setCreateUi("closed");
    setCreateError(null);
    setCtxMenu(null);
    setRenameTarget(null);
    setRenameDraft("");
    setRenameError(null);
    setDragSource(null);
    setDropTarget(null);
  }, [repoPath]);

  const enabled = !isMock && repoPath !== null;
  const pickCounts = pickedFolder !== null && pickedFolder.whenActive === (active ?? null);
  const folderHighlightPath = pickCounts ? pickedFolder.dir : null;
  const createParentBase = inlineCreateParent ?? (pickCounts ? pickedFolder.dir : activeFolder(active));

  const handleFolderPick = useCallback(
    (dir: string) => enabled && setPickedFolder({ whenActive: active ?? null, dir }),
    [enabled, active],
  );

  const closePopover = useCallback(() => {
    setCreateUi("closed");
    setCreateError(null);
    setInlineCreateParent(null);
  }, []);

  const toggleCreateMenu = useCallback(() => {
    setCreateError(null);
    if (createUi === "closed") setCreateUi("menu");
    else {
      setCreateUi("closed");
      setInlineCreateParent(null);
    }
  }, [createUi]);

  // A rename or move carries a remembered folder (and the note it was picked with) along.
  const relocateCreateTargets = useCallback((from: string, to: string, kind: EntryKind) => {
    setPickedFolder((p) => {
      if (!p) return p;
      const whenActive =
        p.whenActive === null
          ? null
          : kind === "dir"
            ? relocatePath(p.whenActive, from, to)
            : p.whenActive === from
              ? to
              : p.whenActive;
      const dir = kind === "dir" ? relocatePath(p.dir, from, to) : p.dir;
      return whenActive === p.whenActive && dir === p.dir ? p : { whenActive, dir };
    });
    if (kind === "dir") setInlineCreateParent((d) => (d === null ? d : relocatePath(d, from, to)));
  }, []);

  const dropPickedFolder = useCallback((path: string, isDir: boolean) => {
    setPickedFolder((p) => (p && (p.dir === path || (isDir && p.dir.startsWith(`${path}/`))) ? null : p));
  }, []);

  // A rename or move with the tabs following it, in turn with the writes of
  // notes (a write on its way is answered first; one asked for meanwhile no
  // longer finds its note at the old path). Resolves with the failure's text, or null.
  const move = useCallback(
    (repo: string, source: Entry, to: string) =>
      inTurn(repo, async () => {
        try {
          await renamePath(repo, source.path, to);
        } catch (e) {
          return errorText(e);
        }
        if (!isRepoOpen(repo)) return null;
        relocateCreateTargets(source.path, to, source.kind);
        onPathRenamed?.(source.path, to, source.kind);
        return null;
      }),
    [relocateCreateTargets, onPathRenamed],
  );

  // ---- create ----

  const startCreateUnder = useCallback((dir: string, kind: EntryKind) => {
    setCtxMenu(null);
    setCreateError(null);
    setInlineCreateParent(dir);
    setNameDraft(kind === "file" ? "未命名.md" : "新建文件夹");
    setCreateUi(kind);
  }, []);

  const createNow = useCallback(async () => {
    if (!enabled || !repoPath || (createUi !== "file" && createUi !== "dir")) return;
    setCreateError(null);
    const invalid = validateCreateName(nameDraft);
    if (invalid) return setCreateError(invalid);
    let name = nameDraft.trim().replaceAll("\\", "/");
    if (createUi === "file") name = withMdSuffix(name);
    const path = joinRelPath(createParentBase, name);
    setCreateBusy(true);
    // What is typed from here on is meant for the new note.
    const typed = createUi === "file" && onFileCreated ? holdKeys() : null;
    // Another folder opened meanwhile has a form of its own, or none: neither
    // this answer nor the keys held for this note belong there.
    const leftBehind = () => {
      if (isRepoOpen(repoPath)) return false;
      typed?.release();
      setCreateBusy(false);
      return true;
    };
    try {
      if (createUi === "file") await createNote(repoPath, path, `# ${noteTitle(path)}\n\n`);
      else await mkdirNote(repoPath, path);
    } catch (e) {
      if (leftBehind()) return;
      // The form stays open: what was typed for the note goes back into its
      // field, where the user sees it, rather than nowhere. Line ends cannot
      // stand in a name.
      const kept = typed?.releaseKeys().replace(/\n+/g, " ") ?? "";
      if (kept) setNameDraft((draft) => draft + kept);
      setCreateError(errorText(e));
      setCreateBusy(false);
      return;
    }
    if (leftBehind()) return;
    await refresh();
    // Another folder opened meanwhile may hold a note at the same path: the
    // keys typed for this one must not land there.
    if (typed && isRepoOpen(repoPath)) onFileCreated?.(path, typed);
    else typed?.release();
    setCreateUi("closed");
    setInlineCreateParent(null);
    setCreateBusy(false);
  }, [enabled, repoPath, createUi, nameDraft, createParentBase, refresh, onFileCreated]);

  const submitCreate = useCallback(async () => {
    if (repoPath === null || creating.current === repoPath) return;
    creating.current = repoPath;
    try {
      await createNow();
    } finally {
      if (creating.current === repoPath) creating.current = null;
    }
  }, [repoPath, createNow]);

  // Placed under the plus button, right edges aligned, kept inside the viewport.
  const placePopover = useCallback(() => {
    const button = plusButtonRef.current;
    if (createUi === "closed" || !button) return setPopoverPos(null);
    const b = button.getBoundingClientRect();
    const measured = popoverPanelRef.current?.getBoundingClientRect().width ?? 0;
    const width = Math.max(POPOVER_MIN_WIDTH, Math.ceil(measured));
    const left = clampTo(b.right - width, EDGE, window.innerWidth - width - EDGE);
    const top = Math.min(b.bottom + 4, window.innerHeight - EDGE);
    setPopoverPos((p) => (p && p.left === left && p.top === top ? p : { top, left }));
  }, [createUi]);

  useLayoutEffect(() => {
    placePopover();
    const frame = requestAnimationFrame(placePopover);
    return () => cancelAnimationFrame(frame);
  }, [placePopover, nameDraft, createError]);

  useEffect(() => {
    if (createUi === "closed") return;
    const onPress = (e: globalThis.MouseEvent) => {
      const t = e.target as Node;
      if (plusButtonRef.current?.contains(t) || popoverPanelRef.current?.contains(t)) return;
      closePopover();
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [createUi, closePopover]);

  // ---- context menu ----

  const openRowContextMenu = useCallback(
    (event: MouseEvent, node: TreeNode) => {
      event.preventDefault();
      if (!enabled) return;
      const height = contextMenuHeight(node);
      const left = clampTo(event.clientX, EDGE, window.innerWidth - CONTEXT_MENU_WIDTH - EDGE);
      const top = clampTo(event.clientY, EDGE, window.innerHeight - height - EDGE);
      setCtxMenu({ left, top, node });
    },
    [enabled],
  );

  useEffect(() => {
    if (!ctxMenu) return;
    const onPress = (e: globalThis.MouseEvent) => {
      if (!ctxMenuRef.current?.contains(e.target as Node)) setCtxMenu(null);
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setCtxMenu(null);
    document.addEventListener("mousedown", onPress);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      window.removeEventListener("keydown", onKey);
    };
  }, [ctxMenu]);

  const handleContextDelete = useCallback(async () => {
    const node = ctxMenu?.node;
    if (!enabled || !repoPath || !node) return;
    const isDir = node.type === "dir";
    const question = isDir ? `确定删除文件夹「${node.name}」？将删除其中全部内容。` : `确定删除文件「${node.name}」？`;
    const answer = await message(question, { kind: "warning", buttons: "OkCancel" }).catch(() => null);
    if (answer !== "Ok") return; // the menu stays open
    setCtxMenu(null);
    // In turn with the writes of notes, so that a note's save cannot bring it back.
    const failure = await inTurn(repoPath, async () => {
      try {
        await deletePath(repoPath, node.path);
      } catch (e) {
        return errorText(e);
      }
      if (!isRepoOpen(repoPath)) return null;
      dropPickedFolder(node.path, isDir);
      onPathDeleted?.(node.path, kindOf(node));
      return null;
    });
    if (failure !== null) return void (await showFailure(failure));
    await refresh();
  }, [ctxMenu, enabled, repoPath, dropPickedFolder, onPathDeleted, refresh]);

  // ---- rename ----

  const cancelRename = useCallback(() => {
    setRenameTarget(null);
    setRenameDraft("");
    setRenameError(null);
  }, []);

  const beginRename = useCallback(
    (node: TreeNode) => {
      if (!enabled) return;
      setCtxMenu(null);
      setRenameTarget({ path: node.path, kind: kindOf(node) });
      setRenameDraft(node.name);
      setRenameError(null);
      nextFrame(() => {
        renameInputRef.current?.focus();
        renameInputRef.current?.select();
      });
    },
    [enabled],
  );

  useEffect(() => {
    if (!renameTarget) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && !isInputMethodKey(e) && cancelRename();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [renameTarget, cancelRename]);

  const newNameOf = (target: Entry, draft: string) => {
    const name = draft.trim();
    return target.kind === "file" ? withMdSuffix(name) : name;
  };

  const runRename = useCallback(async (): Promise<boolean> => {
    const target = renameTarget;
    if (!repoPath || !target) return true;
    const invalid = validateRenameName(renameDraft);
    if (invalid) {
      setRenameError(invalid);
      return false;
    }
    const name = newNameOf(target, renameDraft);
    const dir = parentDir(target.path);
    const to = dir === "" ? name : `${dir}/${name}`;
    if (name === lastSegment(target.path) || to === target.path) {
      cancelRename();
      return true;
    }
    setRenameError(null);
    const failure = await move(repoPath, target, to);
    // The rename field shown now, if any, is another folder's.
    if (!isRepoOpen(repoPath)) return true;
    if (failure !== null) {
      setRenameError(failure);
      return false;
    }
    await refresh();
    cancelRename();
    return true;
  }, [renameTarget, repoPath, renameDraft, cancelRename, move, refresh]);

  // Enter and leaving the field may both commit: the second waits for the first.
  const commitRename = useCallback((): Promise<boolean> => {
    if (renaming.current) return renaming.current;
    const run = runRename().finally(() => {
      if (renaming.current === run) renaming.current = null;
    });
    renaming.current = run;
    return run;
  }, [runRename]);

  const refocusRename = () => nextFrame(() => renameInputRef.current?.focus());

  const handleRenameInputBlur = useCallback(async () => {
    const target = renameTarget;
    if (!target) return;
    if (renameDraft.trim() === "") {
      setRenameError("名称不能为空");
      return refocusRename();
    }
    if (newNameOf(target, renameDraft) === lastSegment(target.path)) return cancelRename();
    if (!(await commitRename())) refocusRename();
  }, [renameTarget, renameDraft, cancelRename, commitRename]);

  // ---- drag and drop ----

  const handleNodeDragStart = useCallback(
    (node: TreeNode, event: DragEvent) => {
      event.stopPropagation();
      if (!enabled || renameTarget) {
        event.preventDefault();
        return;
      }
      const dt = event.dataTransfer;
      dt.effectAllowed = "move";
      try {
        dt.setData("text/plain", node.path);
      } catch {
        // some engines refuse data on a drag; the move needs none
      }
      const ghost = createDragGhost(node);
      dt.setDragImage(ghost, 12, 12);
      setTimeout(() => ghost.remove(), 0);
      dragRef.current = { path: node.path, kind: kindOf(node) };
      setDragSource(dragRef.current);
    },
    [enabled, renameTarget],
  );

  const handleNodeDragEnd = useCallback(() => {
    dragRef.current = null;
    setDragSource(null);
    setDropTarget(null);
  }, []);

  const handleNodeDragOver = useCallback(
    (target: string, event: DragEvent) => {
      const source = dragRef.current;
      if (!source || !enabled) return; // drags from outside the tree are never taken
      event.stopPropagation(); // a refused row must not pass the drag on to the root behind it
      if (isInvalidDrop(source.path, source.kind, target)) {
        event.dataTransfer.dropEffect = "none";
        setDropTarget(null);
        return;
      }
      event.preventDefault();
      event.dataTransfer.dropEffect = "move";
      setDropTarget(target);
    },
    [enabled],
  );

  const handleNodeDrop = useCallback(
    async (target: string, event: DragEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const source = dragRef.current;
      dragRef.current = null;
      setDragSource(null);
      setDropTarget(null);
      if (!repoPath || !enabled || !source || isInvalidDrop(source.path, source.kind, target)) return;
      const to = joinRelPath(target, lastSegment(source.path));
      if (to === source.path) return;
      const failure = await move(repoPath, source, to);
      if (failure !== null) return void (await showFailure(failure));
      await refresh();
    },
    [repoPath, enabled, move, refresh],
  );

  return {
    pickedFolder,
    inlineCreateParent,
    createParentBase,
    folderHighlightPath,
    pickedFolderActiveMatch: pickCounts,
    pickedFolderExists: pickedFolder !== null,
    ctxMenu,
    renameTarget,
    renameDraft,
    renameError,
    popoverPos,
    createUi,
    nameDraft,
    createError,
    createBusy,
    dragSourcePath: dragSource?.path ?? null,
    dropTarget,
    plusButtonRef,
    popoverPanelRef,
    ctxMenuRef,
    renameInputRef,
    setInlineCreateParent,
    setCreateError,
    setNameDraft,
    setCreateUi,
    setRenameDraft,
    handleFolderPick,
    toggleCreateMenu,
    openRowContextMenu,
    startCreateUnder,
    handleContextDelete,
    beginRename,
    commitRename,
    cancelRename,
    handleRenameInputBlur,
    submitCreate,
    handleNodeDragStart,
    handleNodeDragEnd,
    handleNodeDragOver,
    handleNodeDrop,
  };
}

export type TreeActions = ReturnType<typeof useTreeActions>;
