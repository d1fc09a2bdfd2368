// The notes offered for "@": the repository's whole note list, asked again
// for the same repository at most once per fileListThrottleMs unless forced.
// A list that cannot be loaded is empty; nothing is reported.
import { useCallback, useEffect, useRef, useState } from "react";
import { listAllNotes } from "../../bridge/desktop";
import type { NoteEntry } from "../../bridge/types";
import { useLatest } from "../../lib/useLatest";

export const fileListThrottleMs = 1500;

export function useMentionNotes(repoPath: string | null) {
  const [notes, setNotes] = useState<NoteEntry[]>([]);
  const lastLoad = useRef<{ repo: string; at: number } | null>(null);
  const repoRef = useLatest(repoPath);

  const load = useCallback(
    (force: boolean) => {
      const repo = repoRef.current;
      if (!repo) {
        lastLoad.current = null;
        // Kept as it is when already empty: this runs after every update of the
        // panel while "@" is typed, and a new array would update it again.
        setNotes((old) => (old.length === 0 ? old : []));
        return;
      }
      const now = Date.now();
      const last = lastLoad.current;
      if (!force && last && last.repo === repo && now - last.at < fileListThrottleMs) return;
      const stamp = { repo, at: now };
      lastLoad.current = stamp;
      // The pause is counted again from the answer: on a folder whose listing
      // takes longer than the pause, the update that shows the answer would
      // otherwise start the next listing at once, and so on while "@" is open.
      const settle = (list: NoteEntry[]) => {
        if (lastLoad.current === stamp) stamp.at = Date.now();
        // An answer for a repository that is no longer open is dropped.
        if (repoRef.current === repo) setNotes(list);
      };
      listAllNotes(repo).then(settle, () => settle([]));
    },
    [repoRef],
  );

  useEffect(() => load(true), [repoPath, load]);

  return { notes, load };
}
