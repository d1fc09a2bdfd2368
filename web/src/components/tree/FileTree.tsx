// The workspace's left panel: the notes folder as a tree listed one level at
// a time, narrowed to the header search's matches, with the create, rename,
// move and delete actions and, at its bottom, the outline of the open note.
// Without a repository (or outside the desktop shell) it shows a fixed
// demonstration tree and offers no action.
import { useMemo, useRef, useState, type DragEvent } from "react";
import { ListTree, LoaderCircle, Plus, RefreshCw } from "lucide-react";
import { isDesktop } from "../../bridge/desktop";
import { cn } from "../../lib/cn";
import { useLatestCallback } from "../../lib/useLatest";
import { extractOutline } from "../../lib/outline";
import { useSearchStore } from "../../state/searchStore";
import { WarningBanner } from "../WarningBanner";
import { usePersistedToggle, useResizablePanel } from "../layout/panels";
import { OutlinePanel } from "../outline/OutlinePanel";
import { CreatePopover } from "./CreatePopover";
import { PanelHeader } from "./PanelHeader";
import { TreeContextMenu } from "./TreeContextMenu";
import { TreeLevel, TreeScrollContext } from "./TreeLevel";
import type { TreeRowProps } from "./TreeRow";
import { demoTree, filterTreeByMatches, type TreeNode } from "./treeModel";
import type { EntryKind } from "./treePaths";
import { useNoteTree } from "./useNoteTree";
import { useTreeActions, type TreeActionsInput } from "./useTreeActions";

export const OUTLINE_HEIGHT_BOUNDS = { min: 100, max: 420 };

export interface FileTreeProps {
  repoPath: string | null;
  active?: string | null;
  outlineSource?: string;
  onSelect: (path: string) => void;
  onOpenNewTab: (path: string) => void;
  onFileCreated?: TreeActionsInput["onFileCreated"];
  onPathDeleted?: (path: string, kind: EntryKind) => void;
  onPathRenamed?: (from: string, to: string, kind: EntryKind) => void;
  dirtyPaths?: ReadonlySet<string>;
  openPaths?: ReadonlySet<string>;
  onJumpToLine?: (line: number) => void;
}

const NO_PATHS: ReadonlySet<string> = new Set();
const NO_NODES: TreeNode[] = [];
const notice = "px-2 pt-1 pb-3 text-[11.5px] leading-5 text-fg-muted";

/** The same set object for as long as its contents stay the same. */
function useSameSet(set: ReadonlySet<string>): ReadonlySet<string> {
  const [kept, setKept] = useState(set);
  if (kept === set || (kept.size === set.size && [...set].every((p) => kept.has(p)))) return kept;
  // Taken in this render already; React renders again at once with it kept.
  setKept(set);
  return set;
}

export function FileTree(props: FileTreeProps) {
  const repoPath = props.repoPath !== null && isDesktop() ? props.repoPath : null;
  const noRepositoryOpen = repoPath === null;
  const tree = useNoteTree(repoPath);
  const query = useSearchStore((s) => s.query);
  const matchedPaths = useSearchStore((s) => s.matchedPaths);
  const dirtyPaths = useSameSet(props.dirtyPaths ?? NO_PATHS);
  const openPaths = useSameSet(props.openPaths ?? NO_PATHS);
  const active = props.active ?? null;

  const actions = useTreeActions({
    active,
    repoPath,
    noRepositoryOpen,
    refresh: tree.refresh,
    onFileCreated: props.onFileCreated,
    onPathDeleted: props.onPathDeleted,
    onPathRenamed: props.onPathRenamed,
  });

  const shown: TreeNode[] = noRepositoryOpen ? demoTree : (tree.nodes ?? NO_NODES);
  const filtered = useMemo(() => filterTreeByMatches(shown, query, matchedPaths), [shown, query, matchedPaths]);
  const outline = useMemo(() => extractOutline(props.outlineSource), [props.outlineSource]);

  const outlineSize = useResizablePanel("outlineHeight", 200, OUTLINE_HEIGHT_BOUNDS, "height");
  const [outlineOpen, setOutlineOpen] = usePersistedToggle("outlineOpen", true);

  // Rows are memoised: everything they are handed keeps its identity unless it really changed.
  const onSelect = useLatestCallback(props.onSelect);
  const onOpenNewTab = useLatestCallback(props.onOpenNewTab);
  const beginRename = useLatestCallback(actions.beginRename);
  const commitRename = useLatestCallback(actions.commitRename);
  const onRenameInputBlur = useLatestCallback(actions.handleRenameInputBlur);
  const onRowContextMenu = useLatestCallback(actions.openRowContextMenu);
  const onFolderSelect = useLatestCallback(actions.handleFolderPick);
  const onNodeDragStart = useLatestCallback(actions.handleNodeDragStart);
  const onNodeDragOver = useLatestCallback(actions.handleNodeDragOver);
  const onNodeDrop = useLatestCallback(actions.handleNodeDrop);

  const rowInputs: Omit<TreeRowProps, "node" | "depth"> = {
    active,
    onSelect,
    onOpenNewTab,
    onExpand: tree.expand,
    noRepositoryOpen,
    dirtyPaths,
    openPaths,
    onFolderSelect,
    folderHighlightPath: actions.folderHighlightPath,
    onRowContextMenu,
    renameTargetPath: actions.renameTarget?.path ?? null,
    renameDraft: actions.renameDraft,
    setRenameDraft: actions.setRenameDraft,
    renameError: actions.renameError,
    renameInputRef: actions.renameInputRef,
    beginRename,
    commitRename,
    cancelRename: actions.cancelRename,
    onRenameInputBlur,
    dragSourcePath: actions.dragSourcePath,
    dropTarget: actions.dropTarget,
    onNodeDragStart,
    onNodeDragEnd: actions.handleNodeDragEnd,
    onNodeDragOver,
    onNodeDrop,
  };

  const onRootDragOver = (e: DragEvent) => actions.handleNodeDragOver("", e);
  const listRef = useRef<HTMLDivElement>(null);
  const plusOpen = actions.createUi !== "closed";

  return (
    <div className="flex h-full flex-col bg-app">
      <PanelHeader
        icon={ListTree}
        title="笔记"
        action={
          <>
            {!noRepositoryOpen && (
              <button
                type="button"
                title="刷新"
                aria-label="刷新文件树"
                onClick={() => void tree.refresh()}
                className="flex size-5 items-center justify-center rounded-sm text-fg-muted hover:bg-hover"
              >
                {tree.loading ? (
                  <LoaderCircle className="size-3 animate-spin" aria-hidden />
                ) : (
                  <RefreshCw className="size-3" aria-hidden />
                )}
              </button>
            )}
            <button
              ref={actions.plusButtonRef}
              type="button"
              // No tooltip over the popover it opened.
              title={noRepositoryOpen ? "连接仓库后可新建" : plusOpen ? undefined : "新建文件或文件夹"}
              aria-label="新建文件或文件夹"
              aria-expanded={plusOpen}
              disabled={noRepositoryOpen}
              onClick={actions.toggleCreateMenu}
              className={cn(
                "flex size-5 items-center justify-center rounded-sm text-fg-muted hover:bg-hover",
                plusOpen && "bg-hover",
                noRepositoryOpen && "text-fg-faint opacity-50 hover:bg-transparent",
              )}
            >
              <Plus className="size-3.5" aria-hidden />
            </button>
          </>
        }
      />
      <div
        ref={listRef}
        data-tree-list=""
        onDragEnter={onRootDragOver}
        onDragOver={onRootDragOver}
        onDrop={(e) => actions.handleNodeDrop("", e)}
        className={cn(
          "min-h-0 flex-1 overflow-y-auto px-2",
          actions.dropTarget === "" && "ring-2 ring-primary/55 ring-inset",
        )}
      >
        {noRepositoryOpen && (
          <div className={notice}>
            未连接仓库，正在使用示例数据。
            <br />
            到「选择仓库」页面克隆或打开本地目录即可看到真实笔记。
          </div>
        )}
        {tree.error !== null && !noRepositoryOpen && (
          <WarningBanner className="mx-2 mb-3 rounded-md p-2 leading-5 break-words">
            读取失败：{tree.error}
          </WarningBanner>
        )}
        {query.trim() !== "" && !noRepositoryOpen && filtered.length === 0 && (
          <div className={notice}>未找到匹配的笔记。</div>
        )}
        <TreeScrollContext.Provider value={listRef}>
          <TreeLevel nodes={filtered} depth={0} inherited={rowInputs} />
        </TreeScrollContext.Provider>
      </div>
      <OutlinePanel
        outlineOpen={outlineOpen}
        onToggle={setOutlineOpen}
        outline={outline}
        outlinePanelRef={outlineSize.panelRef}
        outlinePanelStyle={outlineSize.style}
        applyOutlineHeightDelta={outlineSize.applyDelta}
        syncOutlineHeightToState={outlineSize.syncToState}
        onJumpToLine={props.onJumpToLine}
      />
      <TreeContextMenu
        repoPath={repoPath}
        ctxMenu={actions.ctxMenu}
        ctxMenuRef={actions.ctxMenuRef}
        startCreateUnder={actions.startCreateUnder}
        beginRename={actions.beginRename}
        handleContextDelete={() => void actions.handleContextDelete()}
      />
      <CreatePopover
        repoPath={repoPath}
        createUi={actions.createUi}
        popoverPos={actions.popoverPos}
        popoverPanelRef={actions.popoverPanelRef}
        pickedFolderActiveMatch={actions.pickedFolderActiveMatch}
        pickedFolderExists={actions.pickedFolderExists}
        inlineCreateParent={actions.inlineCreateParent}
        createParentBase={actions.createParentBase}
        nameDraft={actions.nameDraft}
        createError={actions.createError}
        createBusy={actions.createBusy}
        setNameDraft={actions.setNameDraft}
        setCreateError={actions.setCreateError}
        setInlineCreateParent={actions.setInlineCreateParent}
        setCreateUi={actions.setCreateUi}
        submitCreate={() => void actions.submitCreate()}
      />
    </div>
  );
}
