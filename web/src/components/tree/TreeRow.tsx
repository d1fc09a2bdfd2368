// One row of the file tree and, for an open listed folder, its children.
// Rows are memoised and every path-valued input is narrowed to the row's own
// subtree before it is passed down, so a change (the active note, a drop
// target, a rename's text) re-renders only the rows it concerns, not every
// row of a large folder.
import {
  memo,
  useEffect,
  useRef,
  useState,
  type DragEvent,
  type KeyboardEvent,
  type MouseEvent,
  type RefObject,
} from "react";
import { ChevronRight, Folder, FolderOpen, LoaderCircle } from "lucide-react";
import { cn } from "../../lib/cn";
import { isInputMethodKey } from "../../lib/inputMethodKey";
import { FileTextGlyph } from "./treeIcons";
import { TreeLevel } from "./TreeLevel";
import type { TreeNode } from "./treeModel";
import { parentDir } from "./treePaths";

export const SINGLE_CLICK_MS = 200;

export interface TreeRowProps {
  node: TreeNode;
  depth: number;
  active: string | null;
  onSelect: (path: string) => void;
  onOpenNewTab: (path: string) => void;
  onExpand: (path: string) => void;
  noRepositoryOpen: boolean;
  dirtyPaths: ReadonlySet<string>;
  openPaths: ReadonlySet<string>;
  onFolderSelect: (dir: string) => void;
  folderHighlightPath: string | null;
  onRowContextMenu: (event: MouseEvent, node: TreeNode) => void;
  renameTargetPath: string | null;
  renameDraft: string;
  setRenameDraft: (text: string) => void;
  renameError: string | null;
  renameInputRef: RefObject<HTMLInputElement | null>;
  beginRename: (node: TreeNode) => void;
  commitRename: () => Promise<boolean>;
  cancelRename: () => void;
  onRenameInputBlur: () => void;
  dragSourcePath: string | null;
  dropTarget: string | null;
  onNodeDragStart: (node: TreeNode, event: DragEvent) => void;
  onNodeDragEnd: () => void;
  onNodeDragOver: (target: string, event: DragEvent) => void;
  onNodeDrop: (target: string, event: DragEvent) => void;
}

const within = (path: string | null, folder: string) =>
  path !== null && (path === folder || path.startsWith(`${folder}/`));

/** A path input as the row for `node` needs it: kept when it lies in the row's subtree, else null. */
export function scopedTo(value: string | null, node: TreeNode): string | null {
  return node.type === "dir" ? (within(value, node.path) ? value : null) : value === node.path ? value : null;
}

/** The inputs of a row for `node`, narrowed from its parent's. */
export function rowPropsFor(node: TreeNode, depth: number, from: Omit<TreeRowProps, "node" | "depth">): TreeRowProps {
  const renameTargetPath = scopedTo(from.renameTargetPath, node);
  return {
    ...from,
    node,
    depth,
    active: scopedTo(from.active, node),
    folderHighlightPath: scopedTo(from.folderHighlightPath, node),
    renameTargetPath,
    renameDraft: renameTargetPath === null ? "" : from.renameDraft,
    renameError: renameTargetPath === null ? null : from.renameError,
    dragSourcePath: scopedTo(from.dragSourcePath, node),
    dropTarget: node.type === "dir" ? scopedTo(from.dropTarget, node) : null,
  };
}

function RenameField(props: TreeRowProps & { label: string }) {
  const { renameInputRef, renameDraft, setRenameDraft, commitRename, cancelRename, onRenameInputBlur, label } = props;
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    // A name typed in Chinese: that Enter commits the input method's text, not the rename.
    if (isInputMethodKey(e.nativeEvent)) return;
    if (e.key === "Enter") {
      e.preventDefault();
      void commitRename();
    } else if (e.key === "Escape") {
      e.preventDefault();
      cancelRename();
    }
  };
  return (
    <input
      ref={renameInputRef}
      value={renameDraft}
      aria-label={label}
      onChange={(e) => setRenameDraft(e.target.value)}
      onKeyDown={onKeyDown}
      onBlur={onRenameInputBlur}
      draggable={false}
      className="min-w-0 flex-1 rounded-sm border border-primary/50 bg-app px-1.5 py-0.5 text-[12.5px] text-fg outline-none focus:ring-1 focus:ring-primary"
    />
  );
}

function RenameError({ text, indent }: { text: string | null; indent: number }) {
  if (!text) return null;
  return (
    <div style={{ paddingLeft: indent }} className="pt-0.5 pb-1 pr-2 text-[11px] break-words text-warning">
      {text}
    </div>
  );
}

function FileRow(props: TreeRowProps) {
  const { node, depth, active, onSelect, onOpenNewTab, noRepositoryOpen, dirtyPaths, openPaths, renameTargetPath } =
    props;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancelTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => cancelTimer, []);

  const renaming = renameTargetPath === node.path;
  const isActive = active === node.path;
  const dragged = props.dragSourcePath === node.path;

  const gestures = renaming
    ? { onContextMenu: (e: MouseEvent) => e.preventDefault() }
    : {
        role: "button",
        tabIndex: 0,
        onClick: () => {
          cancelTimer();
          if (openPaths.has(node.path)) return onSelect(node.path);
          timer.current = setTimeout(() => {
            timer.current = null;
            onSelect(node.path);
          }, SINGLE_CLICK_MS);
        },
        onDoubleClick: () => {
          cancelTimer();
          onOpenNewTab(node.path);
        },
        onKeyDown: (e: KeyboardEvent) => {
          if (e.key !== "Enter" && e.key !== " ") return;
          e.preventDefault();
          cancelTimer();
          onSelect(node.path);
        },
        onContextMenu: (e: MouseEvent) => props.onRowContextMenu(e, node),
      };

  return (
    <>
      <div
        {...gestures}
        data-path={node.path}
        draggable={!noRepositoryOpen && !renaming}
        onDragStart={(e) => props.onNodeDragStart(node, e)}
        onDragEnd={props.onNodeDragEnd}
        onDragEnter={(e) => props.onNodeDragOver(parentDir(node.path), e)}
        onDragOver={(e) => props.onNodeDragOver(parentDir(node.path), e)}
        onDrop={(e) => props.onNodeDrop(parentDir(node.path), e)}
        style={{ paddingLeft: 6 + depth * 12 }}
        className={cn(
          "flex cursor-default items-center gap-1.5 rounded-md py-1 pr-2 text-[12.5px] whitespace-nowrap select-none outline-none focus-visible:ring-1 focus-visible:ring-primary",
          isActive ? "bg-active text-primary-deep" : "text-fg-secondary hover:bg-hover",
          dragged && "opacity-50",
        )}
      >
        {depth > 0 && <span className="w-3 shrink-0" />}
        <FileTextGlyph className={cn("size-3.5 shrink-0", isActive ? "text-primary" : "text-fg-muted")} />
        {renaming ? (
          <RenameField {...props} label="文件名" />
        ) : (
          <span className="min-w-0 flex-1 truncate">{node.name}</span>
        )}
        {dirtyPaths.has(node.path) && (
          <span title="未保存" className="ml-auto size-1.5 shrink-0 rounded-full bg-warning" />
        )}
      </div>
      {renaming && <RenameError text={props.renameError} indent={depth === 0 ? 26 : 28 + depth * 12} />}
    </>
  );
}

function FolderRow(props: TreeRowProps) {
  const { node, depth, noRepositoryOpen, onExpand, renameTargetPath } = props;
  const dir = node.type === "dir" ? node : null;
  const [open, setOpen] = useState(depth === 0);
  const needsListing = !!dir && open && dir.children === null && !noRepositoryOpen && !dir.loading;
  useEffect(() => {
    if (needsListing) onExpand(node.path);
  }, [needsListing, onExpand, node.path]);
  if (!dir) return null;

  const renaming = renameTargetPath === node.path;
  const picked = props.folderHighlightPath === node.path;
  const isDropTarget = props.dropTarget === node.path;
  const dragged = props.dragSourcePath === node.path;
  const { node: _node, depth: _depth, ...inherited } = props;

  return (
    <>
      <div
        data-path={node.path}
        draggable={!noRepositoryOpen && !renaming}
        onDragStart={(e) => props.onNodeDragStart(node, e)}
        onDragEnd={props.onNodeDragEnd}
        onDragEnter={(e) => props.onNodeDragOver(node.path, e)}
        onDragOver={(e) => props.onNodeDragOver(node.path, e)}
        onDrop={(e) => props.onNodeDrop(node.path, e)}
        onContextMenu={(e) => (renaming ? e.preventDefault() : props.onRowContextMenu(e, node))}
        style={{ paddingLeft: 6 + depth * 12 }}
        className={cn(
          "flex cursor-default items-center gap-0.5 rounded-md py-1 pr-2 text-[12.5px] whitespace-nowrap text-fg-secondary select-none",
          // A picked or drop-target folder keeps its tint under the pointer that picked it.
          !renaming && !picked && !isDropTarget && "hover:bg-hover",
          picked && "bg-primary/14 font-medium text-fg ring-2 ring-primary/55 ring-inset",
          isDropTarget && "bg-primary/16 font-medium ring-1 ring-primary/60 ring-inset",
          dragged && "opacity-50",
        )}
      >
        <button
          type="button"
          title={open ? "收起文件夹" : "展开文件夹"}
          aria-label={open ? "收起文件夹" : "展开文件夹"}
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
          className="shrink-0 rounded-sm p-0.5"
        >
          <ChevronRight className={cn("size-3 transition-transform", open && "rotate-90")} aria-hidden />
        </button>
        {open ? (
          <FolderOpen className="size-3.5 shrink-0 text-primary" aria-hidden />
        ) : (
          <Folder className="size-3.5 shrink-0 text-fg-muted" aria-hidden />
        )}
        {renaming ? (
          <RenameField {...props} label="文件夹名称" />
        ) : (
          <button
            type="button"
            onClick={() => props.onFolderSelect(node.path)}
            onDoubleClick={(e) => {
              e.preventDefault();
              props.beginRename(node);
            }}
            className="min-w-0 truncate text-left font-medium"
          >
            {node.name}
          </button>
        )}
        {dir.loading && <LoaderCircle className="ml-auto size-3 shrink-0 animate-spin" aria-hidden />}
      </div>
      {renaming && <RenameError text={props.renameError} indent={28 + depth * 12} />}
      {open && dir.children && <TreeLevel nodes={dir.children} depth={depth + 1} inherited={inherited} />}
    </>
  );
}

export const TreeRow = memo(function TreeRow(props: TreeRowProps) {
  return props.node.type === "dir" ? <FolderRow {...props} /> : <FileRow {...props} />;
});
