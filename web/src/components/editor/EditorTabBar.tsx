import { useLayoutEffect, useRef, type ReactNode } from "react";
import { X } from "lucide-react";
import { cn } from "../../lib/cn";

/** One tab as the pane receives it. */
export interface PaneTab {
  id: string;
  title: string;
  modified: boolean;
}

export interface EditorTabBarProps {
  tabs: PaneTab[];
  activeTabId: string | null;
  onSelectTab: (id: string) => void;
  onCloseTab: (id: string) => void;
  rightAction?: ReactNode;
}

// A tab with unsaved changes shows its dot in place of the close control, so
// it cannot be closed from the strip until it is saved.
export function EditorTabBar({ tabs, activeTabId, onSelectTab, onCloseTab, rightAction }: EditorTabBarProps) {
  const strip = useRef<HTMLDivElement>(null);
  // More tabs than the strip holds scroll sideways; the active one is kept in
  // view, so a note opened or selected from the tree shows its tab. Only the
  // strip scrolls (scrollIntoView would move the panels around it too).
  useLayoutEffect(() => {
    const box = strip.current;
    const tab = [...(box?.children ?? [])].find((t) => (t as HTMLElement).dataset.tabId === activeTabId);
    if (!box || !tab) return;
    const s = box.getBoundingClientRect();
    const t = tab.getBoundingClientRect();
    if (t.left < s.left) box.scrollLeft -= s.left - t.left;
    else if (t.right > s.right) box.scrollLeft += Math.min(t.right - s.right, t.left - s.left);
  }, [activeTabId, tabs.length]);
  return (
    <div className="flex h-[38px] shrink-0 items-end border-b border-border-subtle bg-app pl-1">
      {tabs.length === 0 ? (
        <span className="self-center px-3 text-[11.5px] text-fg-faint">没有打开的笔记</span>
      ) : (
        // The strip scrolls sideways without a scrollbar, which would shorten
        // the tabs and lift them off the bar's bottom edge; the wheel scrolls it.
        <div
          ref={strip}
          role="tablist"
          onWheel={(e) => {
            if (Math.abs(e.deltaY) > Math.abs(e.deltaX)) e.currentTarget.scrollLeft += e.deltaY;
          }}
          className="flex h-full min-w-0 flex-1 items-end overflow-x-auto overflow-y-hidden [scrollbar-width:none] [&::-webkit-scrollbar]:hidden"
        >
          {tabs.map((tab) => {
            const active = tab.id === activeTabId;
            return (
              <div
                key={tab.id}
                role="tab"
                aria-selected={active}
                data-tab-id={tab.id}
                className={cn(
                  "group flex h-full max-w-[180px] shrink-0 items-center gap-2 border-r border-border-subtle/70 px-3 text-[12px]",
                  active ? "border-t-2 border-t-primary bg-surface text-fg" : "text-fg-secondary hover:bg-hover",
                )}
              >
                <button
                  type="button"
                  title={tab.id}
                  onClick={() => onSelectTab(tab.id)}
                  className="min-w-0 truncate text-left"
                >
                  {tab.title}
                </button>
                {tab.modified ? (
                  <span title="未保存" className="h-1.5 w-1.5 shrink-0 rounded-full bg-warning" />
                ) : (
                  <button
                    type="button"
                    title="关闭"
                    aria-label="关闭标签"
                    onClick={() => onCloseTab(tab.id)}
                    className="shrink-0 text-fg-muted opacity-0 group-hover:opacity-100 focus-visible:opacity-100"
                  >
                    <X className="h-3 w-3" />
                  </button>
                )}
              </div>
            );
          })}
        </div>
      )}
      {rightAction && <div className="ml-auto flex shrink-0 items-center self-center pr-2">{rightAction}</div>}
    </div>
  );
}
