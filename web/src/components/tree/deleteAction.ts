// The row's context menu and delete after confirmation. The delete takes its
// turn with the writes of notes, so that a note's save cannot bring it back.
import { useCallback, useEffect, useRef, type MouseEvent } from "react";
import { deletePath, message } from "../../bridge/desktop";
import { errorText } from "../../lib/errorText";
import { isRepoOpen } from "../../state/repoStore";
import { inTurn } from "../../workspace";
import type { TreeNode } from "./treeModel";
import type { EntryKind } from "./treePaths";
import { clampTo, EDGE, kindOf, withoutPickedFolder, type TreeActionContext } from "./treeActionsState";

export const CONTEXT_MENU_WIDTH = 168;
export const contextMenuHeight = (node: TreeNode) => (node.type === "dir" ? 176 : 80);

export function showFailure(text: string) {
  return message(text, { kind: "error", buttons: "Ok" }).catch(() => {});
}

export function useDeleteAction(
  { state, update, enabled, repoPath, refresh }: TreeActionContext,
  onPathDeleted: ((path: string, kind: EntryKind) => void) | undefined,
) {
  const { ctxMenu } = state;
  const ctxMenuRef = useRef<HTMLDivElement>(null);

  const openRowContextMenu = useCallback(
    (event: MouseEvent, node: TreeNode) => {
      event.preventDefault();
      if (!enabled) return;
      const height = contextMenuHeight(node);
      const left = clampTo(event.clientX, EDGE, window.innerWidth - CONTEXT_MENU_WIDTH - EDGE);
      const top = clampTo(event.clientY, EDGE, window.innerHeight - height - EDGE);
      update({ ctxMenu: { left, top, node } });
    },
    [enabled, update],
  );

  useEffect(() => {
    if (!ctxMenu) return;
    const onPress = (e: globalThis.MouseEvent) => {
      if (!ctxMenuRef.current?.contains(e.target as Node)) update({ ctxMenu: null });
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && update({ ctxMenu: null });
    document.addEventListener("mousedown", onPress);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      window.removeEventListener("keydown", onKey);
    };
  }, [ctxMenu, update]);

  const handleContextDelete = useCallback(async () => {
    const node = ctxMenu?.node;
    if (!enabled || !repoPath || !node) return;
    const isDir = node.type === "dir";
    const question = isDir ? `确定删除文件夹「${node.name}」？将删除其中全部内容。` : `确定删除文件「${node.name}」？`;
    const answer = await message(question, { kind: "warning", buttons: "OkCancel" }).catch(() => null);
    if (answer !== "Ok") return; // the menu stays open
    update({ ctxMenu: null });
    const failure = await inTurn(repoPath, async () => {
      try {
        await deletePath(repoPath, node.path);
      } catch (e) {
        return errorText(e);
      }
      if (!isRepoOpen(repoPath)) return null;
      update((s) => withoutPickedFolder(s, node.path, isDir));
      onPathDeleted?.(node.path, kindOf(node));
      return null;
    });
    if (failure !== null) return void (await showFailure(failure));
    await refresh();
  }, [ctxMenu, enabled, repoPath, update, onPathDeleted, refresh]);

  return { ctxMenuRef, openRowContextMenu, handleContextDelete };
}
