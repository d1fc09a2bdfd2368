// Writing tabs to disk. A tab is marked clean only when its text is still the
// text that was written, so an edit that arrives while the write is on its
// way is never taken for saved. Failures go to the workspace's error line.
import { writeNote } from "../bridge/desktop";
import { errorText } from "../lib/errorText";
import { isRepoOpen } from "../state/repoStore";
import { useTabsStore, type EditorTab } from "../state/tabsStore";
import { inTurn } from "./noteTurns";
import { showWorkspaceError } from "./workspaceStore";

export interface WriteFailure {
  relPath: string;
  text: string;
}

/**
 * Writes the open tab at `relPath`, in turn with the tree's renames, moves and
 * deletions; rejects with the failure. The editor's keys not yet reported are
 * taken in first, so its newest text is the one written. A tab edited while
 * its write was on the way keeps its mark, so the newer text is not taken for
 * saved. A note no longer open at that path when its turn comes (moved or
 * deleted meanwhile, or another folder opened) is not written: if it moved,
 * its tab stays unsaved for the next save at its new path.
 */
export function writeOpenTab(repo: string, relPath: string): Promise<void> {
  return inTurn(repo, async () => {
    // The tabs are another folder's once it has been opened meanwhile.
    if (!isRepoOpen(repo)) return;
    useTabsStore.getState().flushEdits();
    const tab = useTabsStore.getState().tabs.find((t) => t.relPath === relPath);
    if (!tab) return;
    await writeNote(repo, relPath, tab.buffer);
    const now = useTabsStore.getState().tabs.find((t) => t.relPath === relPath);
    if (now && now.buffer === tab.buffer) useTabsStore.getState().markClean(relPath);
  });
}

// Resolves with the failure's text, shown on the error line, or null.
async function writeTab(repo: string, relPath: string): Promise<string | null> {
  try {
    await writeOpenTab(repo, relPath);
    return null;
  } catch (e) {
    const text = errorText(e);
    showWorkspaceError(text);
    return text;
  }
}

/** Writes the open tab's buffer. Resolves false when the write failed. */
export async function saveTab(repo: string, tab: Pick<EditorTab, "relPath">): Promise<boolean> {
  return (await writeTab(repo, tab.relPath)) === null;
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
    const failure = await writeTab(repo, tab.relPath);
    if (failure !== null) return { relPath: tab.relPath, text: failure };
  }
}

export const isActiveTab = (tab: EditorTab) => tab.relPath === useTabsStore.getState().activeId;
