import { useRepoStore } from "../state/repoStore";
import { useActiveTab, useTabsStore } from "../state/tabsStore";
import { useWindowShortcut } from "../lib/shortcut";
import { saveTab } from "./saveTab";
import { useDebouncedEffect } from "./useDebouncedEffect";

export const AUTOSAVE_DELAY_MS = 800;

// The active tab is written once it has been quiet for 800 ms; another tab
// becoming active cancels the wait (that tab stays dirty until it is active
// again or a sync writes it). Ctrl/⌘+S writes the active tab at once, dirty
// or not; pressed again after a refusal of a note another program changed,
// it writes over that program's text.
export function useAutosave(): void {
  const repo = useRepoStore((s) => s.activePath);
  const tab = useActiveTab();

  useDebouncedEffect(
    () => {
      if (repo && tab?.dirty) void saveTab(repo, tab);
    },
    [repo, tab?.relPath, tab?.buffer, tab?.dirty],
    AUTOSAVE_DELAY_MS,
  );

  useWindowShortcut("s", () => {
    const current = useRepoStore.getState().activePath;
    const { tabs, activeId } = useTabsStore.getState();
    const active = tabs.find((t) => t.relPath === activeId);
    if (current && active) void saveTab(current, active, { explicit: true });
  });
}
