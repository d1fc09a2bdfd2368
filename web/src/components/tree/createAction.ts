// Create from the plus button's popover or a folder's context menu: a note
// (with its heading) or a folder, in the folder the user pointed at. What is
// typed while the note is being made is held for its editor.
import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import { createNote, mkdirNote } from "../../bridge/desktop";
import { errorText } from "../../lib/errorText";
import { isRepoOpen } from "../../state/repoStore";
import { holdKeys, type KeyHold } from "../../workspace";
import { activeFolder, joinRelPath, noteTitle, validateCreateName, withMdSuffix, type EntryKind } from "./treePaths";
import { clampTo, EDGE, type CreateUi, type TreeActionContext } from "./treeActionsState";

const POPOVER_MIN_WIDTH = 96;

export function useCreateAction(
  { state, update, enabled, repoPath, refresh }: TreeActionContext,
  active: string | null,
  onFileCreated: ((path: string, typed: KeyHold) => void) | undefined,
) {
  const { pickedFolder, inlineCreateParent, createUi, nameDraft, createError } = state;
  const plusButtonRef = useRef<HTMLButtonElement>(null);
  const popoverPanelRef = useRef<HTMLDivElement>(null);
  // The folder of the create on its way, set before the busy state renders:
  // a second Enter meanwhile must not create again.
  const creating = useRef<string | null>(null);

  const pickCounts = pickedFolder !== null && pickedFolder.whenActive === active;
  const folderHighlightPath = pickCounts ? pickedFolder.dir : null;
  const createParentBase = inlineCreateParent ?? (pickCounts ? pickedFolder.dir : activeFolder(active));

  const handleFolderPick = useCallback(
    (dir: string) => enabled && update({ pickedFolder: { whenActive: active, dir } }),
    [enabled, active, update],
  );

  const closePopover = useCallback(
    () => update({ createUi: "closed", createError: null, inlineCreateParent: null }),
    [update],
  );

  const toggleCreateMenu = useCallback(() => {
    if (createUi === "closed") update({ createError: null, createUi: "menu" });
    else update({ createError: null, createUi: "closed", inlineCreateParent: null });
  }, [createUi, update]);

  const startCreateUnder = useCallback(
    (dir: string, kind: EntryKind) =>
      update({
        ctxMenu: null,
        createError: null,
        inlineCreateParent: dir,
        nameDraft: kind === "file" ? "未命名.md" : "新建文件夹",
        createUi: kind,
      }),
    [update],
  );

  const createNow = useCallback(async () => {
    if (!enabled || !repoPath || (createUi !== "file" && createUi !== "dir")) return;
    update({ createError: null });
    const invalid = validateCreateName(nameDraft);
    if (invalid) return update({ createError: invalid });
    let name = nameDraft.trim().replaceAll("\\", "/");
    if (createUi === "file") name = withMdSuffix(name);
    const path = joinRelPath(createParentBase, name);
    update({ createBusy: true });
    // What is typed from here on is meant for the new note.
    const typed = createUi === "file" && onFileCreated ? holdKeys() : null;
    // Another folder opened meanwhile has a form of its own, or none: neither
    // this answer nor the keys held for this note belong there.
    const leftBehind = () => {
      if (isRepoOpen(repoPath)) return false;
      typed?.release();
      update({ createBusy: false });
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
      if (kept) update((s) => ({ nameDraft: s.nameDraft + kept }));
      update({ createError: errorText(e), createBusy: false });
      return;
    }
    if (leftBehind()) return;
    await refresh();
    // Another folder opened meanwhile may hold a note at the same path: the
    // keys typed for this one must not land there.
    if (typed && isRepoOpen(repoPath)) onFileCreated?.(path, typed);
    else typed?.release();
    update({ createUi: "closed", inlineCreateParent: null, createBusy: false });
  }, [enabled, repoPath, createUi, nameDraft, createParentBase, refresh, onFileCreated, update]);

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
    if (createUi === "closed" || !button) return update({ popoverPos: null });
    const b = button.getBoundingClientRect();
    const measured = popoverPanelRef.current?.getBoundingClientRect().width ?? 0;
    const width = Math.max(POPOVER_MIN_WIDTH, Math.ceil(measured));
    const left = clampTo(b.right - width, EDGE, window.innerWidth - width - EDGE);
    const top = Math.min(b.bottom + 4, window.innerHeight - EDGE);
    update((s) =>
      s.popoverPos && s.popoverPos.left === left && s.popoverPos.top === top ? {} : { popoverPos: { top, left } },
    );
  }, [createUi, update]);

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

  return {
    createParentBase,
    folderHighlightPath,
    pickedFolderActiveMatch: pickCounts,
    plusButtonRef,
    popoverPanelRef,
    setInlineCreateParent: useCallback((dir: string | null) => update({ inlineCreateParent: dir }), [update]),
    setCreateError: useCallback((text: string | null) => update({ createError: text }), [update]),
    setNameDraft: useCallback((text: string) => update({ nameDraft: text }), [update]),
    setCreateUi: useCallback((ui: CreateUi) => update({ createUi: ui }), [update]),
    handleFolderPick,
    toggleCreateMenu,
    startCreateUnder,
    submitCreate,
  };
}
