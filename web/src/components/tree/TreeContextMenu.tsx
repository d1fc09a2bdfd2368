// The context menu of a tree row: create inside a folder, rename, delete.
// Drawn over the whole page at the viewport position the hook computed.
import { createPortal } from "react-dom";
import type { ReactNode, RefObject } from "react";
import { FileText, FolderPlus, Pencil, Trash2 } from "lucide-react";
import { cn } from "../../lib/cn";
import type { TreeNode } from "./treeModel";
import type { EntryKind } from "./treePaths";
import type { ContextMenuState } from "./useTreeActions";

export interface TreeContextMenuProps {
  repoPath: string | null;
  ctxMenu: ContextMenuState | null;
  ctxMenuRef: RefObject<HTMLDivElement | null>;
  startCreateUnder: (dir: string, kind: EntryKind) => void;
  beginRename: (node: TreeNode) => void;
  handleContextDelete: () => void;
}

function Item({
  icon,
  label,
  onClick,
  warning,
}: {
  icon: ReactNode;
  label: string;
  onClick: () => void;
  warning?: boolean;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      onClick={onClick}
      className={cn(
        "flex w-full items-center gap-2 px-3 py-2 text-left text-[12px] whitespace-nowrap hover:bg-hover",
        warning ? "text-warning" : "text-fg",
      )}
    >
      {icon}
      {label}
    </button>
  );
}

const Separator = () => <div role="separator" className="my-1 h-px bg-border-subtle" />;
const iconClass = "size-3.5 shrink-0 text-fg-muted";

export function TreeContextMenu({
  repoPath,
  ctxMenu,
  ctxMenuRef,
  startCreateUnder,
  beginRename,
  handleContextDelete,
}: TreeContextMenuProps) {
  if (!repoPath || !ctxMenu) return null;
  const { node } = ctxMenu;
  return createPortal(
    <div
      ref={ctxMenuRef}
      role="menu"
      aria-label="文件树操作"
      style={{ left: ctxMenu.left, top: ctxMenu.top }}
      onContextMenu={(e) => e.preventDefault()}
      className="fixed z-[220] min-w-[9.5rem] rounded-lg border border-border-subtle bg-surface py-1 shadow-[0_8px_24px_rgb(31_41_55/0.14)]"
    >
      {node.type === "dir" && (
        <>
          <Item
            icon={<FileText className={iconClass} aria-hidden />}
            label="新建笔记"
            onClick={() => startCreateUnder(node.path, "file")}
          />
          <Item
            icon={<FolderPlus className={iconClass} aria-hidden />}
            label="新建文件夹"
            onClick={() => startCreateUnder(node.path, "dir")}
          />
          <Separator />
        </>
      )}
      <Item icon={<Pencil className={iconClass} aria-hidden />} label="重命名" onClick={() => beginRename(node)} />
      <Separator />
      <Item
        icon={<Trash2 className="size-3.5 shrink-0 text-warning" aria-hidden />}
        label="删除"
        warning
        onClick={handleContextDelete}
      />
    </div>,
    document.body,
  );
}
