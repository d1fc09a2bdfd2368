import type { ReactNode } from "react";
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
  return (
    <div className="flex h-[38px] shrink-0 items-end border-b border-border-subtle bg-app pl-1">
      {tabs.length === 0 ? (
        <span className="self-center px-3 text-[11.5px] text-fg-faint">没有打开的笔记</span>
      ) : (
        <div role="tablist" className="flex h-full min-w-0 flex-1 items-end overflow-x-auto overflow-y-hidden">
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
