// After a sync the working copy may hold other text than its tabs show: the
// fast-forward brought the remote's changes, and putting the local work back
// merged them with it. While the user was away from the window, another
// program may have changed a note too. A clean tab takes the text now on disk,
// so that its next save does not write the older text back over them; a tab
// with unsaved typing keeps it.
import { useEffect } from "react";
import { readNote } from "../bridge/desktop";
import { isRepoOpen } from "../state/repoStore";
import { useTabsStore } from "../state/tabsStore";

export async function reloadCleanTabs(repo: string): Promise<void> {
  const clean = useTabsStore
    .getState()
    .tabs.filter((t) => !t.dirty)
    .map(({ relPath, buffer }) => ({ relPath, buffer }));
  await Promise.all(
    clean.map(async ({ relPath, buffer }) => {
      let text: string;
      try {
        text = await readNote(repo, relPath);
      } catch {
        return; // gone or unreadable: the tab keeps what it shows
      }
      if (text === buffer || !isRepoOpen(repo)) return;
      // A key typed while the note was read is in the tab by now.
      const now = useTabsStore.getState().tabs.find((t) => t.relPath === relPath);
      if (!now || now.dirty || now.buffer !== buffer) return;
      // Never seen dirty, so no save is scheduled; and not undoable, or an
      // undo would write the older text back over what came from disk.
      useTabsStore.getState().takeDiskText(relPath, text);
    }),
  );
}

// Each time the window takes the focus again or becomes visible.
export function useFollowDiskOnReturn(repo: string | null): void {
  useEffect(() => {
    if (!repo) return;
    let reading = false;
    const follow = () => {
      if (reading || document.visibilityState !== "visible") return;
      reading = true;
      void reloadCleanTabs(repo).finally(() => (reading = false));
    };
    window.addEventListener("focus", follow);
    document.addEventListener("visibilitychange", follow);
    return () => {
      window.removeEventListener("focus", follow);
      document.removeEventListener("visibilitychange", follow);
    };
  }, [repo]);
}
