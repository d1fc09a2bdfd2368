import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ComponentProps,
} from "react";
import { PanelRightOpen } from "lucide-react";
import { TitleBar } from "../components/TitleBar";
import { WarningBanner } from "../components/WarningBanner";
import { AppHeader } from "../components/header/AppHeader";
import { StatusBar } from "../components/status/StatusBar";
import { ResizePanel, VerticalSplitter } from "../components/layout/Splitter";
import { FileTree } from "../components/tree/FileTree";
import {
  splitRowMinWidth,
  useEditorPreviewSplit,
  usePersistedToggle,
  useResizablePanel,
} from "../components/layout/panels";
import { EditorPane, type EditorPaneHandle } from "../components/editor/EditorPane";
import { MarkdownPreview } from "../components/preview/MarkdownPreview";
import { PanelToggleButton } from "../components/preview/PanelToggleButton";
import { AiChatPanel } from "../components/ai/AiChatPanel";
import { useRepoStore } from "../state/repoStore";
import { useActiveBuffer, useActiveDiskLoads, useShownTabs, useTabSummaries, useTabsStore } from "../state/tabsStore";
import { afterFramePainted } from "../lib/frameJobs";
import { prepareWorkspaceWindow } from "../window/prepare";
import {
  openNote,
  closeTabsOfDeletedPath,
  followMovedPath,
  closeTab,
  selectTab,
  useAutosave,
  useQuitGuard,
  useRepositorySession,
  useWorkspaceStore,
  insertIntoCurrentText,
  useFollowDiskOnReturn,
  lineNow,
  outlineSourceKeeper,
  keysForCreatedNote,
  type KeyHold,
} from "../workspace";
import { createStreamSlot, StreamSlotContext } from "../lib/ai/streamSlot";

export const FILE_TREE_BOUNDS = { min: 180, max: 420 };
export const AI_PANEL_BOUNDS = { min: 280, max: 540 };
export const EMPTY_EDITOR_TEXT = "从左侧选择一篇笔记开始编辑";

const noteText = (relPath: string) => useTabsStore.getState().tabs.find((t) => t.relPath === relPath)?.buffer ?? null;

// The one text the editor, outline, preview and AI panel all receive: the
// active note's buffer as drawn (once a frame while keys come), or the
// scratch text without a repository.
function useCurrentText(repoPath: string | null): string {
  const buffer = useActiveBuffer();
  const scratch = useWorkspaceStore((s) => s.scratch);
  return repoPath ? (buffer ?? "") : scratch;
}

// The cursor offset, from the editor to the status bar without re-rendering
// the frame: drawn with the text, once a frame after the key's paint.
function createCursorSlot() {
  let offset = 0;
  let drawn = 0;
  const listeners = new Set<() => void>();
  const draw = () => {
    if (drawn === offset) return;
    drawn = offset;
    for (const l of listeners) l();
  };
  return {
    get: () => drawn,
    set: (next: number) => {
      offset = next;
      afterFramePainted(draw);
    },
    subscribe: (l: () => void) => {
      listeners.add(l);
      return () => void listeners.delete(l);
    },
  };
}
type CursorSlot = ReturnType<typeof createCursorSlot>;

// The frame renders again only when the tabs, the layout or the repository
// change; a new text re-renders only the leaves below that take it.
const MemoFileTree = memo(FileTree);
const MemoAiChatPanel = memo(AiChatPanel);

function WorkspaceEditor({
  repoPath,
  ...pane
}: Omit<ComponentProps<typeof EditorPane>, "value" | "textBase"> & { repoPath: string | null }) {
  return <EditorPane value={useCurrentText(repoPath)} textBase={useActiveDiskLoads()} {...pane} />;
}

function WorkspacePreview({ repoPath, onCollapse }: { repoPath: string | null; onCollapse: () => void }) {
  return <MarkdownPreview markdown={useCurrentText(repoPath)} onCollapse={onCollapse} />;
}

function WorkspaceFileTree({
  onJumpToLine,
  ...props
}: Omit<ComponentProps<typeof FileTree>, "outlineSource" | "onJumpToLine"> & {
  /** With the text the outline's lines count in. */
  onJumpToLine: (line: number, outlineText: string) => void;
}) {
  const [keep] = useState(outlineSourceKeeper);
  const text = useCurrentText(props.repoPath);
  const outlineSource = keep(text);
  // The newest text the outline on screen stands for (its lines are those of
  // `outlineSource`), once that render is committed.
  const shown = useRef({ text, onJumpToLine });
  useLayoutEffect(() => {
    shown.current = { text, onJumpToLine };
  });
  const jump = useCallback((line: number) => shown.current.onJumpToLine(line, shown.current.text), []);
  return <MemoFileTree {...props} outlineSource={outlineSource} onJumpToLine={jump} />;
}

function WorkspaceAiPanel(props: Omit<ComponentProps<typeof AiChatPanel>, "currentMarkdown">) {
  const currentMarkdown = useCurrentText(props.repoPath);
  return <MemoAiChatPanel {...props} currentMarkdown={currentMarkdown} />;
}

function WorkspaceStatusBar({ cursor }: { cursor: CursorSlot }) {
  return <StatusBar cursorOffset={useSyncExternalStore(cursor.subscribe, cursor.get)} />;
}

function Autosave() {
  useAutosave();
  return null;
}

// The workspace: the frame of panels, and the roads between them — notes
// opened into tabs, autosave and Ctrl/⌘+S, the tree's renames and deletions,
// the repository change with its restored note, the quit that writes first.
// The AI chat and the editor's AI actions share the one native cancel slot.
export function WorkspacePage() {
  const [aiSlot] = useState(createStreamSlot);
  return (
    <StreamSlotContext.Provider value={aiSlot}>
      <WorkspaceFrame />
    </StreamSlotContext.Provider>
  );
}

function WorkspaceFrame() {
  const repoPath = useRepoStore((s) => s.activePath);
  const errorLine = useWorkspaceStore((s) => s.errorLine);
  const tabs = useTabSummaries();
  const activeId = useShownTabs((s) => s.activeId);
  const [cursor] = useState(createCursorSlot);
  const editor = useRef<EditorPaneHandle>(null);

  const tree = useResizablePanel("fileTree", 200, FILE_TREE_BOUNDS);
  const ai = useResizablePanel("aiPanel", 280, AI_PANEL_BOUNDS);
  const split = useEditorPreviewSplit();
  const [previewCollapsed, setPreviewCollapsed] = usePersistedToggle("previewCollapsed", false);
  const [aiPanelCollapsed, , toggleAiPanel] = usePersistedToggle("aiPanelCollapsed", false);

  useRepositorySession(repoPath);
  useFollowDiskOnReturn(repoPath);
  useQuitGuard();

  useEffect(() => {
    prepareWorkspaceWindow().catch(() => {});
  }, []);

  const paneTabs = useMemo(
    () => (repoPath ? tabs.map((t) => ({ id: t.relPath, title: t.title, modified: t.dirty })) : []),
    [repoPath, tabs],
  );
  const openPaths = useMemo(() => new Set(tabs.map((t) => t.relPath)), [tabs]);
  const dirtyPaths = useMemo(() => new Set(tabs.filter((t) => t.dirty).map((t) => t.relPath)), [tabs]);
  // Bound to the note shown now: its keys go to it, and a reformat that ends
  // later lands in its own note (as text from elsewhere, drawn at once).
  const onEditorChange = useCallback(
    (text: string) => {
      if (activeId !== null) useTabsStore.getState().takeEdit(activeId, text);
    },
    [activeId],
  );
  const onReformatted = useCallback(
    (text: string) => {
      if (activeId !== null) useTabsStore.getState().updateBuffer(activeId, text);
    },
    [activeId],
  );

  // A note just created is written next: once the editor shows it (its own
  // effect runs before this one), the keys go to its end, not to the page
  // the closed popover leaves focused, and so do the keys typed while it was
  // on its way. A note that could not be opened lets them go.
  const [createdKeys] = useState(keysForCreatedNote);
  useEffect(() => {
    const typed = createdKeys.take(repoPath, activeId);
    if (!typed) return;
    // Where a press or a field took the keys meanwhile, the next keys go on.
    const chosen = typed.redirected() ? document.activeElement : null;
    const tab = useTabsStore.getState().tabs.find((t) => t.relPath === activeId);
    if (tab) editor.current?.scrollToLine(tab.buffer.split("\n").length);
    const text = typed.release();
    if (tab && text) editor.current?.insert(text);
    if (chosen instanceof HTMLElement && chosen !== document.body) chosen.focus();
  }, [createdKeys, repoPath, activeId]);
  const openCreatedNote = useCallback(
    (path: string, typed: KeyHold) => {
      createdKeys.hold(repoPath, path, typed);
      // Typing on after Enter must not hold the new note back while its keys go nowhere.
      void openNote(repoPath, path, "newTab", { settle: false }).then(() => {
        const opened = useTabsStore.getState().tabs.some((t) => t.relPath === path);
        if (!opened) createdKeys.giveUp(repoPath, path);
      });
    },
    [createdKeys, repoPath],
  );

  return (
    <div className="flex h-full w-full flex-col overflow-hidden rounded-[14px] bg-surface under-menu-bar:rounded-t-none">
      <TitleBar title={repoPath ?? "Quorvex"} />
      <AppHeader aiPanelCollapsed={aiPanelCollapsed} onToggleAiPanel={toggleAiPanel} />
      {errorLine !== null && (
        // One line under the header, however long the failure: cut, whole in the tooltip.
        <WarningBanner className="h-[1.75rem] shrink-0 px-4 leading-[1.75rem]">
          <div title={errorLine} className="truncate">
            {errorLine}
          </div>
        </WarningBanner>
      )}
      <div data-resize-container="" className="flex min-h-0 min-w-[580px] flex-1 overflow-hidden">
        <ResizePanel panelRef={tree.panelRef} style={tree.style} className="h-full">
          <WorkspaceFileTree
            repoPath={repoPath}
            active={repoPath ? activeId : null}
            onSelect={(path) => void openNote(repoPath, path, "replace")}
            onOpenNewTab={(path) => void openNote(repoPath, path, "newTab")}
            onFileCreated={openCreatedNote}
            onPathDeleted={closeTabsOfDeletedPath}
            onPathRenamed={followMovedPath}
            dirtyPaths={dirtyPaths}
            openPaths={openPaths}
            onJumpToLine={(line, outlineText) => {
              // To the heading clicked, in the text with the last keys.
              const { tabs, activeId } = useTabsStore.getState();
              const now = tabs.find((t) => t.relPath === activeId)?.buffer;
              editor.current?.scrollToLine(now === undefined ? line : lineNow(outlineText, now, line));
            }}
          />
        </ResizePanel>
        <VerticalSplitter direction="left" onResize={tree.applyDelta} onResizeEnd={tree.syncToState} />
        <div
          ref={split.containerRef}
          style={{ minWidth: splitRowMinWidth(previewCollapsed) }}
          className="flex h-full flex-1 overflow-hidden"
        >
          {/* Collapsed, the editor is not the split's: the hook must not size it. */}
          <ResizePanel
            panelRef={previewCollapsed ? undefined : split.editorRef}
            style={previewCollapsed ? { width: "100%", flexShrink: 0 } : split.editorStyle}
            className="h-full"
          >
            <WorkspaceEditor
              repoPath={repoPath}
              ref={editor}
              onChange={onReformatted}
              onEdit={onEditorChange}
              noteText={noteText}
              tabs={paneTabs}
              activeTabId={repoPath ? activeId : null}
              onSelectTab={(id) => void selectTab(id)}
              onCloseTab={(id) => void closeTab(id)}
              rightAction={
                (previewCollapsed || aiPanelCollapsed) && (
                  <div className="flex items-center gap-1.5">
                    {previewCollapsed && (
                      <PanelToggleButton
                        icon={PanelRightOpen}
                        label="展开预览"
                        onClick={() => setPreviewCollapsed(false)}
                      />
                    )}
                  </div>
                )
              }
              emptyState={EMPTY_EDITOR_TEXT}
              onCursorChange={cursor.set}
            />
          </ResizePanel>
          {!previewCollapsed && (
            <>
              <VerticalSplitter direction="left" onResize={split.applyDelta} onResizeEnd={split.syncToState} />
              <ResizePanel panelRef={split.previewRef} style={split.previewStyle} className="h-full">
                <WorkspacePreview repoPath={repoPath} onCollapse={() => setPreviewCollapsed(true)} />
              </ResizePanel>
            </>
          )}
        </div>
        {!aiPanelCollapsed && (
          <>
            <VerticalSplitter direction="right" onResize={ai.applyDelta} onResizeEnd={ai.syncToState} />
            <ResizePanel panelRef={ai.panelRef} style={ai.style} className="h-full">
              <WorkspaceAiPanel repoPath={repoPath} onInsertText={insertIntoCurrentText} />
            </ResizePanel>
          </>
        )}
      </div>
      <WorkspaceStatusBar cursor={cursor} />
      <Autosave />
    </div>
  );
}
