import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { PanelRightOpen } from "lucide-react";
import { TitleBar } from "../components/TitleBar";
import { WarningBanner } from "../components/WarningBanner";
import { AppHeader } from "../components/header/AppHeader";
import { StatusBar } from "../components/status/StatusBar";
import { ResizePanel, VerticalSplitter } from "../components/layout/Splitter";
import { FileTree } from "../components/tree/FileTree";
import { useEditorPreviewSplit, usePersistedToggle, useResizablePanel } from "../components/layout/panels";
import { EditorPane, type EditorPaneHandle } from "../components/editor/EditorPane";
import { MarkdownPreview } from "../components/preview/MarkdownPreview";
import { PanelToggleButton } from "../components/preview/PanelToggleButton";
import { AiChatPanel } from "../components/ai/AiChatPanel";
import { useRepoStore } from "../state/repoStore";
import { useActiveTab, useTabsStore } from "../state/tabsStore";
import { prepareWorkspaceWindow } from "../window/prepare";
import { openNote } from "../workspace/openNote";
import { closeTabsOfDeletedPath, followMovedPath } from "../workspace/treeChanges";
import { closeTab, selectTab } from "../workspace/tabActions";
import { useAutosave } from "../workspace/useAutosave";
import { useQuitGuard } from "../workspace/quitGuard";
import { useRepositorySession } from "../workspace/repositorySession";
import { useWorkspaceStore } from "../workspace/workspaceStore";
import { insertIntoCurrentText } from "../workspace/insertText";

export const FILE_TREE_BOUNDS = { min: 180, max: 420 };
export const AI_PANEL_BOUNDS = { min: 280, max: 540 };
export const EMPTY_EDITOR_TEXT = "从左侧选择一篇笔记开始编辑";

// The workspace: the frame of panels, and the roads between them — notes
// opened into tabs, autosave and Ctrl/⌘+S, the tree's renames and deletions,
// the repository change with its restored note, the quit that writes first.
export function WorkspacePage() {
  const repoPath = useRepoStore((s) => s.activePath);
  const errorLine = useWorkspaceStore((s) => s.errorLine);
  const scratch = useWorkspaceStore((s) => s.scratch);
  const tabs = useTabsStore((s) => s.tabs);
  const activeId = useTabsStore((s) => s.activeId);
  const active = useActiveTab();
  const [cursorOffset, setCursorOffset] = useState(0);
  const editor = useRef<EditorPaneHandle>(null);

  const tree = useResizablePanel("fileTree", 200, FILE_TREE_BOUNDS);
  const ai = useResizablePanel("aiPanel", 280, AI_PANEL_BOUNDS);
  const split = useEditorPreviewSplit();
  const [previewCollapsed, setPreviewCollapsed] = usePersistedToggle("previewCollapsed", false);
  const [aiPanelCollapsed, , toggleAiPanel] = usePersistedToggle("aiPanelCollapsed", false);

  useRepositorySession(repoPath);
  useAutosave();
  useQuitGuard();

  useEffect(() => {
    prepareWorkspaceWindow().catch(() => {});
  }, []);

  // The one text the editor, outline, preview and AI panel all receive.
  const currentText = repoPath ? (active?.buffer ?? "") : scratch;
  const paneTabs = repoPath ? tabs.map((t) => ({ id: t.relPath, title: t.title, modified: t.dirty })) : [];
  const openPaths = useMemo(() => new Set(tabs.map((t) => t.relPath)), [tabs]);
  const dirtyPaths = useMemo(() => new Set(tabs.filter((t) => t.dirty).map((t) => t.relPath)), [tabs]);
  // Bound to the note shown now, so a reformat that ends later lands in its own note.
  const onEditorChange = useCallback(
    (text: string) => {
      if (activeId !== null) useTabsStore.getState().updateBuffer(activeId, text);
    },
    [activeId],
  );

  return (
    <div className="flex h-full w-full flex-col overflow-hidden rounded-[14px] bg-surface under-menu-bar:rounded-t-none">
      <TitleBar title={repoPath ?? "Quorvex"} />
      <AppHeader aiPanelCollapsed={aiPanelCollapsed} onToggleAiPanel={toggleAiPanel} />
      {errorLine !== null && (
        <WarningBanner className="flex h-[1.75rem] shrink-0 items-center px-4">{errorLine}</WarningBanner>
      )}
      <div data-resize-container="" className="flex min-h-0 min-w-[580px] flex-1 overflow-hidden">
        <ResizePanel panelRef={tree.panelRef} style={tree.style} className="h-full">
          <FileTree
            repoPath={repoPath}
            active={repoPath ? activeId : null}
            outlineSource={currentText}
            onSelect={(path) => void openNote(repoPath, path, "replace")}
            onOpenNewTab={(path) => void openNote(repoPath, path, "newTab")}
            onFileCreated={(path) => void openNote(repoPath, path, "newTab")}
            onPathDeleted={closeTabsOfDeletedPath}
            onPathRenamed={followMovedPath}
            dirtyPaths={dirtyPaths}
            openPaths={openPaths}
            onJumpToLine={(line) => editor.current?.scrollToLine(line)}
          />
        </ResizePanel>
        <VerticalSplitter direction="left" onResize={tree.applyDelta} onResizeEnd={tree.syncToState} />
        <div ref={split.containerRef} className="flex h-full min-w-0 flex-1 overflow-hidden">
          {/* Collapsed, the editor is not the split's: the hook must not size it. */}
          <ResizePanel
            panelRef={previewCollapsed ? undefined : split.editorRef}
            style={previewCollapsed ? { width: "100%", flexShrink: 0 } : split.editorStyle}
            className="h-full"
          >
            <EditorPane
              ref={editor}
              value={currentText}
              onChange={onEditorChange}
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
              onCursorChange={setCursorOffset}
            />
          </ResizePanel>
          {!previewCollapsed && (
            <>
              <VerticalSplitter direction="left" onResize={split.applyDelta} onResizeEnd={split.syncToState} />
              <ResizePanel panelRef={split.previewRef} style={split.previewStyle} className="h-full">
                <MarkdownPreview markdown={currentText} onCollapse={() => setPreviewCollapsed(true)} />
              </ResizePanel>
            </>
          )}
        </div>
        {!aiPanelCollapsed && (
          <>
            <VerticalSplitter direction="right" onResize={ai.applyDelta} onResizeEnd={ai.syncToState} />
            <ResizePanel panelRef={ai.panelRef} style={ai.style} className="h-full">
              <AiChatPanel repoPath={repoPath} currentMarkdown={currentText} onInsertText={insertIntoCurrentText} />
            </ResizePanel>
          </>
        )}
      </div>
      <StatusBar cursorOffset={cursorOffset} />
    </div>
  );
}
