// Moves by drag and drop: a row onto a folder's row or onto the list's empty
// space (the root). Only drags that began in the tree are taken.
import { useCallback, useLayoutEffect, useRef, type DragEvent } from "react";
import { createDragGhost } from "./createDragGhost";
import type { TreeNode } from "./treeModel";
import { isInvalidDrop, joinRelPath, lastSegment } from "./treePaths";
import { kindOf, type Entry, type TreeActionContext } from "./treeActionsState";
import { showFailure } from "./deleteAction";
import type { MoveEntry } from "./renameAction";

export function useDragAction({ state, update, enabled, repoPath, refresh }: TreeActionContext, move: MoveEntry) {
  const renaming = state.renameTarget !== null;
  // Drag events come fast and from handlers made in earlier renders.
  const dragRef = useRef<Entry | null>(null);
  // A drag begun among the folder left behind has nothing to drop in the next.
  useLayoutEffect(
    () => () => {
      dragRef.current = null;
    },
    [repoPath],
  );

  const handleNodeDragStart = useCallback(
    (node: TreeNode, event: DragEvent) => {
      event.stopPropagation();
      if (!enabled || renaming) {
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
      update({ dragSource: dragRef.current });
    },
    [enabled, renaming, update],
  );

  const handleNodeDragEnd = useCallback(() => {
    dragRef.current = null;
    update({ dragSource: null, dropTarget: null });
  }, [update]);

  const handleNodeDragOver = useCallback(
    (target: string, event: DragEvent) => {
      const source = dragRef.current;
      if (!source || !enabled) return; // drags from outside the tree are never taken
      event.stopPropagation(); // a refused row must not pass the drag on to the root behind it
      if (isInvalidDrop(source.path, source.kind, target)) {
        event.dataTransfer.dropEffect = "none";
        update({ dropTarget: null });
        return;
      }
      event.preventDefault();
      event.dataTransfer.dropEffect = "move";
      update({ dropTarget: target });
    },
    [enabled, update],
  );

  const handleNodeDrop = useCallback(
    async (target: string, event: DragEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const source = dragRef.current;
      dragRef.current = null;
      update({ dragSource: null, dropTarget: null });
      if (!repoPath || !enabled || !source || isInvalidDrop(source.path, source.kind, target)) return;
      const to = joinRelPath(target, lastSegment(source.path));
      if (to === source.path) return;
      const failure = await move(repoPath, source, to);
      if (failure !== null) return void (await showFailure(failure));
      await refresh();
    },
    [repoPath, enabled, update, move, refresh],
  );

  return {
    dragSourcePath: state.dragSource?.path ?? null,
    handleNodeDragStart,
    handleNodeDragEnd,
    handleNodeDragOver,
    handleNodeDrop,
  };
}
