// Inline rename in the row: Enter or leaving the field commits, Escape
// cancels; a name the paths refuse stays in the field with its error.
import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import { isInputMethodKey } from "../../lib/inputMethodKey";
import { isRepoOpen } from "../../state/repoStore";
import type { TreeNode } from "./treeModel";
import { lastSegment, parentDir, validateRenameName, withMdSuffix } from "./treePaths";
import { kindOf, nextFrame, type Entry, type TreeActionContext } from "./treeActionsState";

/** Renames or moves an entry; resolves with the failure's text, or null. */
export type MoveEntry = (repo: string, source: Entry, to: string) => Promise<string | null>;

const newNameOf = (target: Entry, draft: string) => {
  const name = draft.trim();
  return target.kind === "file" ? withMdSuffix(name) : name;
};

export function useRenameAction({ state, update, enabled, repoPath, refresh }: TreeActionContext, move: MoveEntry) {
  const { renameTarget, renameDraft } = state;
  const renameInputRef = useRef<HTMLInputElement>(null);
  const renaming = useRef<Promise<boolean> | null>(null);
  // A rename on its way in the folder left behind does not hold back the next folder's.
  useLayoutEffect(
    () => () => {
      renaming.current = null;
    },
    [repoPath],
  );

  const cancelRename = useCallback(() => update({ renameTarget: null, renameDraft: "", renameError: null }), [update]);

  const beginRename = useCallback(
    (node: TreeNode) => {
      if (!enabled) return;
      update({
        ctxMenu: null,
        renameTarget: { path: node.path, kind: kindOf(node) },
        renameDraft: node.name,
        renameError: null,
      });
      nextFrame(() => {
        renameInputRef.current?.focus();
        renameInputRef.current?.select();
      });
    },
    [enabled, update],
  );

  useEffect(() => {
    if (!renameTarget) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && !isInputMethodKey(e) && cancelRename();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [renameTarget, cancelRename]);

  const runRename = useCallback(async (): Promise<boolean> => {
    const target = renameTarget;
    if (!repoPath || !target) return true;
    const invalid = validateRenameName(renameDraft);
    if (invalid) {
      update({ renameError: invalid });
      return false;
    }
    const name = newNameOf(target, renameDraft);
    const dir = parentDir(target.path);
    const to = dir === "" ? name : `${dir}/${name}`;
    if (name === lastSegment(target.path) || to === target.path) {
      cancelRename();
      return true;
    }
    update({ renameError: null });
    const failure = await move(repoPath, target, to);
    // The rename field shown now, if any, is another folder's.
    if (!isRepoOpen(repoPath)) return true;
    if (failure !== null) {
      update({ renameError: failure });
      return false;
    }
    await refresh();
    cancelRename();
    return true;
  }, [renameTarget, repoPath, renameDraft, update, cancelRename, move, refresh]);

  // Enter and leaving the field may both commit: the second waits for the first.
  const commitRename = useCallback((): Promise<boolean> => {
    if (renaming.current) return renaming.current;
    const run = runRename().finally(() => {
      if (renaming.current === run) renaming.current = null;
    });
    renaming.current = run;
    return run;
  }, [runRename]);

  const handleRenameInputBlur = useCallback(async () => {
    const target = renameTarget;
    if (!target) return;
    const refocus = () => nextFrame(() => renameInputRef.current?.focus());
    if (renameDraft.trim() === "") {
      update({ renameError: "名称不能为空" });
      return refocus();
    }
    if (newNameOf(target, renameDraft) === lastSegment(target.path)) return cancelRename();
    if (!(await commitRename())) refocus();
  }, [renameTarget, renameDraft, update, cancelRename, commitRename]);

  return {
    renameInputRef,
    setRenameDraft: useCallback((text: string) => update({ renameDraft: text }), [update]),
    beginRename,
    commitRename,
    cancelRename,
    handleRenameInputBlur,
  };
}
