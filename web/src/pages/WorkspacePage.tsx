import { useEffect, useState } from "react";
import { TitleBar } from "../components/TitleBar";
import { WarningBanner } from "../components/WarningBanner";
import { AppHeader } from "../components/header/AppHeader";
import { StatusBar } from "../components/status/StatusBar";
import { ResizePanel, VerticalSplitter } from "../components/layout/Splitter";
import { useEditorPreviewSplit, usePersistedToggle, useResizablePanel } from "../components/layout/panels";
import { EditorPane } from "../components/editor/EditorPane";
import { MarkdownPreview } from "../components/preview/MarkdownPreview";
import { PanelToggleButton } from "../components/preview/PanelToggleButton";
import { PanelRightOpen } from "lucide-react";
import { useActiveTab, useTabsStore } from "../state/tabsStore";
import { useRepoStore } from "../state/repoStore";
import { prepareWorkspaceWindow } from "../window/prepare";

export const FILE_TREE_BOUNDS = { min: 180, max: 420 };
export const AI_PANEL_BOUNDS = { min: 280, max: 540 };

// The workspace frame. The file tree, editor, preview and AI panel fill their
// panels in later work; the panels, splitters and sizes are in place.
export function WorkspacePage() {
  const repoPath = useRepoStore((s) => s.activePath);
  const [errorLine] = useState<string | null>(null);
  const [cursorOffset, setCursorOffset] = useState(0);
  const tabs = useTabsStore((s) => s.tabs);
  const activeId = useTabsStore((s) => s.activeId);
  const active = useActiveTab();
  const { setActive, closeDoc, updateBuffer } = useTabsStore.getState();
  const paneTabs = repoPath ? tabs.map((t) => ({ id: t.relPath, title: t.title, modified: t.dirty })) : [];
  const currentText = repoPath ? (active?.buffer ?? "") : "";

  const tree = useResizablePanel("fileTree", 200, FILE_TREE_BOUNDS);
  const ai = useResizablePanel("aiPanel", 280, AI_PANEL_BOUNDS);
  const split = useEditorPreviewSplit();
  const [previewCollapsed, setPreviewCollapsed] = usePersistedToggle("previewCollapsed", false);
  const [aiPanelCollapsed, , toggleAiPanel] = usePersistedToggle("aiPanelCollapsed", false);

  useEffect(() => {
    prepareWorkspaceWindow().catch(() => {});
  }, []);

  return (
    <div className="flex h-full w-full flex-col overflow-hidden rounded-[14px] bg-surface">
      <TitleBar title={repoPath ?? "Quorvex"} />
      <AppHeader aiPanelCollapsed={aiPanelCollapsed} onToggleAiPanel={toggleAiPanel} />
      {errorLine !== null && (
        <WarningBanner className="flex h-[1.75rem] shrink-0 items-center px-4">{errorLine}</WarningBanner>
      )}
      <div data-resize-container="" className="flex min-h-0 min-w-[580px] flex-1 overflow-hidden">
        <ResizePanel panelRef={tree.panelRef} style={tree.style} className="h-full" />
        <VerticalSplitter direction="left" onResize={tree.applyDelta} onResizeEnd={tree.syncToState} />
        <div ref={split.containerRef} className="flex h-full min-w-0 flex-1 overflow-hidden">
          {/* Collapsed, the editor is not the split's: the hook must not size it. */}
          <ResizePanel
            panelRef={previewCollapsed ? undefined : split.editorRef}
            style={previewCollapsed ? { width: "100%", flexShrink: 0 } : split.editorStyle}
            className="h-full"
          >
            <EditorPane
              value={currentText}
              onChange={(text) => active && updateBuffer(active.relPath, text)}
              tabs={paneTabs}
              activeTabId={repoPath ? activeId : null}
              onSelectTab={setActive}
              onCloseTab={closeDoc}
              rightAction={
                previewCollapsed && (
                  <PanelToggleButton icon={PanelRightOpen} label="展开预览" onClick={() => setPreviewCollapsed(false)} />
                )
              }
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
            <ResizePanel panelRef={ai.panelRef} style={ai.style} className="h-full" />
          </>
        )}
      </div>
      <StatusBar cursorOffset={cursorOffset} />
    </div>
  );
}
