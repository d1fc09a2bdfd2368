// The repository the workspace shows, and what it remembers of each one: on a
// change every tab is closed and the new repository's last active note is
// read back into a clean tab; afterwards the active note is recorded per
// repository. Before the menu's "打开目录" changes the repository, the open
// tabs' unsaved text is written, and a failed write keeps the old one.
import { useLayoutEffect, useRef } from "react";
import { readNote } from "../bridge/desktop";
import { getLastActiveNote, setLastActiveNote } from "../state/storage";
import { useRepoStore } from "../state/repoStore";
import { lastSegment, useTabsStore } from "../state/tabsStore";
import { inputSettled } from "./inputSettle";
import { writeUntilClean } from "./saveTab";

/** True when the repository may change to `next`: every dirty tab of the current one is written. */
export async function writeBeforeRepositoryChange(next: string): Promise<boolean> {
  const current = useRepoStore.getState().activePath;
  if (!current || current === next) return true;
  await inputSettled();
  return (await writeUntilClean(current)) === null;
}

export function useRepositorySession(repo: string | null): void {
  // The repository whose last note is being read back, or null.
  const restoring = useRef<string | null>(null);

  // A layout effect: the tabs are closed in the same turn as the change is
  // rendered, so no keystroke can land in a tab of the old repository after
  // its unsaved text was written.
  useLayoutEffect(() => {
    useTabsStore.getState().reset();
    if (!repo) return;

    const remember = (activeId: string | null) => {
      // Until the restored tab arrives, the stored entry stands.
      if (activeId === null && restoring.current === repo) return;
      setLastActiveNote(repo, activeId);
    };
    const unsubscribe = useTabsStore.subscribe((s, prev) => {
      if (s.activeId !== prev.activeId) remember(s.activeId);
    });

    let cancelled = false;
    const note = getLastActiveNote(repo);
    if (note) {
      restoring.current = repo;
      readNote(repo, note)
        .then(
          (text) => {
            // A note the user opened meanwhile is not replaced.
            if (cancelled || useTabsStore.getState().tabs.length > 0) return;
            useTabsStore.getState().replaceCurrentDoc({
              relPath: note,
              title: lastSegment(note),
              buffer: text,
              dirty: false,
              diskText: text,
            });
          },
          () => {
            if (!cancelled && getLastActiveNote(repo) === note) setLastActiveNote(repo, null);
          },
        )
        .finally(() => {
          if (!cancelled) restoring.current = null;
        });
    }
    return () => {
      cancelled = true;
      restoring.current = null;
      unsubscribe();
      // Leaving the workspace (signing out, which wrote every tab first) closes
      // the tabs too, so that its next mount never draws or edits the old ones.
      useTabsStore.getState().reset();
    };
  }, [repo]);
}
