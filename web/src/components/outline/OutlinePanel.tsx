// The headings of the editor's text at the bottom of the side panel: a panel
// whose height the user drags (sized live through the ref and style that
// useResizablePanel supplies) and which folds to a one-line bar.
import type { CSSProperties, RefObject } from "react";
import { ChevronDown, ChevronUp, Hash } from "lucide-react";
import type { OutlineItem } from "../../lib/outline";
import { HorizontalSplitter } from "../layout/Splitter";
import { PanelSectionLabel } from "./PanelSectionLabel";

export interface OutlinePanelProps {
  outlineOpen: boolean;
  onToggle: (open: boolean) => void;
  outline: OutlineItem[];
  outlinePanelRef: RefObject<HTMLDivElement | null>;
  outlinePanelStyle: CSSProperties;
  applyOutlineHeightDelta: (delta: number) => void;
  syncOutlineHeightToState: () => void;
  onJumpToLine?: (line: number) => void;
}

export function OutlinePanel({
  outlineOpen,
  onToggle,
  outline,
  outlinePanelRef,
  outlinePanelStyle,
  applyOutlineHeightDelta,
  syncOutlineHeightToState,
  onJumpToLine,
}: OutlinePanelProps) {
  if (!outlineOpen)
    return (
      <div className="shrink-0 border-t border-border-subtle">
        <button
          type="button"
          title="展开大纲"
          aria-label="展开大纲"
          aria-expanded={false}
          onClick={() => onToggle(true)}
          className="flex w-full items-center justify-between px-3.5 py-2.5"
        >
          <PanelSectionLabel icon={Hash} label="大纲" />
          <ChevronUp className="size-4 text-fg-muted" aria-hidden />
        </button>
      </div>
    );

  return (
    <>
      <HorizontalSplitter onResize={applyOutlineHeightDelta} onResizeEnd={syncOutlineHeightToState} />
      <section
        ref={outlinePanelRef}
        style={outlinePanelStyle}
        aria-label="大纲面板"
        className="flex flex-col overflow-hidden"
      >
        <div className="flex shrink-0 items-center justify-between px-3.5 py-2.5">
          <PanelSectionLabel icon={Hash} label="大纲" />
          <button
            type="button"
            title="收起大纲"
            aria-label="收起大纲"
            aria-expanded
            onClick={() => onToggle(false)}
            className="flex size-7 items-center justify-center rounded-md text-fg-muted hover:bg-hover"
          >
            <ChevronDown className="size-4" aria-hidden />
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-2 pt-1 pb-2">
          {outline.length === 0 ? (
            <div className="px-2 py-1 text-[11.5px] text-fg-muted">没有标题</div>
          ) : (
            outline.map((item) => (
              <button
                key={item.line}
                type="button"
                onClick={() => onJumpToLine?.(item.line)}
                style={{ paddingLeft: 8 + (item.level - 1) * 12 }}
                className="flex w-full items-center gap-1.5 rounded-md py-1 pr-2 text-left text-[12px] text-fg-secondary hover:bg-hover"
              >
                <span className="shrink-0 text-fg-faint">H{item.level}</span>
                <span className="min-w-0 truncate">{item.text}</span>
              </button>
            ))
          )}
        </div>
      </section>
    </>
  );
}
