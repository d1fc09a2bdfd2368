// Writing tabs to disk. A tab is marked clean only when its text is still the
// text that was written, so an edit that arrives while the write is on its
// way is never taken for saved. The file is read first: one that another
// program changed since the tab last knew it is not written over, unless the
// user, told so, saves that tab again. Failures go to the workspace's error
// line; a refusal's line goes once that note is written.
import { writeNote } from "../bridge/desktop";
import { errorText } from "../lib/errorText";
import { isRepoOpen } from "../state/repoStore";
import { useTabsStore, type EditorTab } from "../state/tabsStore";
import { inTurn } from "./noteTurns";
import { changedElsewhereText, textOnDisk } from "./diskCheck";
import { showWorkspaceError, useWorkspaceStore } from "./workspaceStore";

// The refusal of this note's write, shown on the error line, is over once
// the note holds the tab's text: the line no longer says it was not saved.
function refusalOver(relPath: string) {
  const { errorLine, clearError } = useWorkspaceStore.getState();
  if (errorLine === changedElsewhereText(relPath)) clearError();
}

export interface WriteFailure {
  relPath: string;
  text: string;
}

export interface WriteOptions {
  /** The user's own save (Ctrl/⌘+S): after a refusal shown for this tab, it writes over that text. */
  explicit?: boolean;
}

/**
 * Writes the open tab at `relPath`, in turn with the tree's renames, moves and
 * deletions; rejects with the failure. A tab edited while
 * its write was on the way keeps its mark, so the newer text is not taken for
 * saved. A note no longer open at that path when its turn comes (moved or
 * deleted meanwhile, or another folder opened) is not written: if it moved,
 * its tab stays unsaved for the next save at its new path.
 *
 * The file is read first. Holding the buffer already, it is not written
 * (unless explicitly) and the tab is clean. Holding text other than the buffer and than the tab last
 * knew on disk, another program changed it: nothing is written, the tab stays
 * unsaved, the error line says so and the write rejects; an explicit save
 * over that same text writes it. A file that cannot be read is not written.
 * After a failed write the file is read again: what that write left there is
 * the tab's own, not another program's change.
 */
export function writeOpenTab(repo: string, relPath: string, { explicit = false }: WriteOptions = {}): Promise<void> {
  return inTurn(repo, async () => {
    // The tabs are another folder's once it has been opened meanwhile.
    if (!isRepoOpen(repo)) return;
    const store = useTabsStore.getState();
    const openTab = () => useTabsStore.getState().tabs.find((t) => t.relPath === relPath);
    if (!openTab()) return;
    const disk = await textOnDisk(repo, relPath);
    if (!isRepoOpen(repo)) return;
    const tab = openTab();
    if (!tab) return;
    // Ctrl/⌘+S writes it again all the same.
    if (disk === tab.buffer && !explicit) {
      store.rememberDiskText(relPath, disk);
      store.markClean(relPath);
      refusalOver(relPath);
      return;
    }
    const changedElsewhere = disk !== null && disk !== tab.buffer && disk !== tab.diskText;
    if (changedElsewhere && !(explicit && disk === tab.refusedDiskText)) {
      const refusal = changedElsewhereText(relPath);
      store.refuseOverwrite(relPath, disk);
      showWorkspaceError(refusal);
      throw new Error(refusal);
    }
    try {
      await writeNote(repo, relPath, tab.buffer);
    } catch (e) {
      // A write that failed part way (a full disk) left its own text there, not another program's.
      const left = await textOnDisk(repo, relPath).catch(() => null);
      if (left !== null) store.rememberDiskText(relPath, left);
      throw e;
    }
    store.rememberDiskText(relPath, tab.buffer);
    refusalOver(relPath);
    if (openTab()?.buffer === tab.buffer) store.markClean(relPath);
  });
}

// Resolves with the failure's text, shown on the error line, or null.
async function writeTab(repo: string, relPath: string, options?: WriteOptions): Promise<string | null> {
  try {
    await writeOpenTab(repo, relPath, options);
    return null;
  } catch (e) {
    const text = errorText(e);
    showWorkspaceError(text);
    return text;
  }
}

/** Writes the open tab's buffer. Resolves false when the write failed. */
export async function saveTab(repo: string, tab: Pick<EditorTab, "relPath">, options?: WriteOptions): Promise<boolean> {
  return (await writeTab(repo, tab.relPath, options)) === null;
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
    const tab = useTabsStore.getState().tabs.find((t) => t.dirty && selected(t));
    if (!tab) return null;
    const failure = await writeTab(repo, tab.relPath);
    if (failure !== null) return { relPath: tab.relPath, text: failure };
  }
}

export const isActiveTab = (tab: EditorTab) => tab.relPath === useTabsStore.getState().activeId;
