// Writing tabs to disk. A tab is marked clean only when its text is still the
// text that was written, so an edit that arrives while the write is on its
// way is never taken for saved. Failures go to the workspace's error line.
import { writeNote } from "../bridge/desktop";
import { errorText } from "../lib/errorText";
import { useTabsStore, type EditorTab } from "../state/tabsStore";
import { showWorkspaceError } from "./workspaceStore";

export interface WriteFailure {
  relPath: string;
  text: string;
}

// Resolves with the failure's text, or null once written. The editor's keys
// not yet reported are taken in first, so the newest text of an open tab is
// the one written.
async function writeTab(repo: string, given: Pick<EditorTab, "relPath" | "buffer">): Promise<string | null> {
  useTabsStore.getState().flushEdits();
  const open = useTabsStore.getState().tabs.find((t) => t.relPath === given.relPath);
  const tab = open ?? given;
  try {
    await writeNote(repo, tab.relPath, tab.buffer);
  } catch (e) {
    const text = errorText(e);
    showWorkspaceError(text);
    return text;
  }
  const now = useTabsStore.getState().tabs.find((t) => t.relPath === tab.relPath);
  if (now && now.buffer === tab.buffer) useTabsStore.getState().markClean(tab.relPath);
  return null;
}

/** Writes the tab's buffer. Resolves true when written. */
export async function saveTab(repo: string, tab: Pick<EditorTab, "relPath" | "buffer">): Promise<boolean> {
  return (await writeTab(repo, tab)) === null;
}

/**
 * Writes the dirty tabs that `selected` picks until, at one moment, none of
 * them is dirty: the caller acts on the tabs in the same turn that it gets
 * null, before another keystroke can arrive. Stops at the first failed write.
 */
export async function writeUntilClean(
  repo: string,
  selected: (tab: EditorTab) => boolean = () => true,
): Promise<WriteFailure | null> {
  for (;;) {
    useTabsStore.getState().flushEdits();
    const tab = useTabsStore.getState().tabs.find((t) => t.dirty && selected(t));
    if (!tab) return null;
    const failure = await writeTab(repo, tab);
    if (failure !== null) return { relPath: tab.relPath, text: failure };
  }
}

export const isActiveTab = (tab: EditorTab) => tab.relPath === useTabsStore.getState().activeId;
