// The tree's actions: create (popover), the row context menu with delete,
// inline rename and moves by drag and drop, one module each over one state
// (treeActionsState.ts). Every change goes through the notes commands, then
// reloads the tree and tells the workspace, which fixes its open tabs.
// Nothing here is persisted; every action is off while no repository is open.
import { useCallback, useLayoutEffect, useReducer, useRef } from "react";
import { renamePath } from "../../bridge/desktop";
import { errorText } from "../../lib/errorText";
import { isRepoOpen } from "../../state/repoStore";
import { inTurn, type KeyHold } from "../../workspace";
import { useCreateAction } from "./createAction";
import { useDeleteAction } from "./deleteAction";
import { useDragAction } from "./dragAction";
import { useRenameAction, type MoveEntry } from "./renameAction";
import type { EntryKind } from "./treePaths";
import {
  initialTreeActionsState,
  reduceTreeActions,
  relocatedCreateTargets,
  type TreeActionContext,
} from "./treeActionsState";

export type { ContextMenuState, CreateUi, PickedFolder } from "./treeActionsState";
export { CONTEXT_MENU_WIDTH, contextMenuHeight } from "./deleteAction";

export interface TreeActionsInput {
  active?: string | null;
  repoPath: string | null;
  noRepositoryOpen: boolean;
  refresh: () => Promise<void>;
  /** `typed` holds the keys typed since the note was asked for, for its editor to take. */
  onFileCreated?: (path: string, typed: KeyHold) => void;
  onPathDeleted?: (path: string, kind: EntryKind) => void;
  onPathRenamed?: (from: string, to: string, kind: EntryKind) => void;
}

export function useTreeActions({
  active = null,
  repoPath,
  noRepositoryOpen,
  refresh,
  onFileCreated,
  onPathDeleted,
  onPathRenamed,
}: TreeActionsInput) {
  const [state, update] = useReducer(reduceTreeActions, initialTreeActionsState);

  // A menu left open among one folder's entries would delete the entry of
  // the same path in the folder opened since.
  const shownRepo = useRef(repoPath);
  useLayoutEffect(() => {
    if (shownRepo.current === repoPath) return;
    shownRepo.current = repoPath;
    update("folderChanged");
  }, [repoPath]);

  // A rename or move with the tabs following it, in turn with the writes of
  // notes (a write on its way is answered first; one asked for meanwhile no
  // longer finds its note at the old path).
  const move = useCallback<MoveEntry>(
    (repo, source, to) =>
      inTurn(repo, async () => {
        try {
          await renamePath(repo, source.path, to);
        } catch (e) {
          return errorText(e);
        }
        if (!isRepoOpen(repo)) return null;
        update((s) => relocatedCreateTargets(s, source.path, to, source.kind));
        onPathRenamed?.(source.path, to, source.kind);
        return null;
      }),
    [onPathRenamed],
  );

  const context: TreeActionContext = {
    state,
    update,
    enabled: !noRepositoryOpen && repoPath !== null,
    repoPath,
    refresh,
  };
  const create = useCreateAction(context, active, onFileCreated);
  const menuAndDelete = useDeleteAction(context, onPathDeleted);
  const rename = useRenameAction(context, move);
  const drag = useDragAction(context, move);

  return {
    pickedFolder: state.pickedFolder,
    inlineCreateParent: state.inlineCreateParent,
    pickedFolderExists: state.pickedFolder !== null,
    ctxMenu: state.ctxMenu,
    renameTarget: state.renameTarget,
    renameDraft: state.renameDraft,
    renameError: state.renameError,
    popoverPos: state.popoverPos,
    createUi: state.createUi,
    nameDraft: state.nameDraft,
    createError: state.createError,
    createBusy: state.createBusy,
    dropTarget: state.dropTarget,
    ...create,
    ...menuAndDelete,
    ...rename,
    ...drag,
  };
}

export type TreeActions = ReturnType<typeof useTreeActions>;
