import { useCallback, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { isDesktop, requestRepoStatusRefresh } from "../../bridge/desktop";
import { useRepoStore } from "../../state/repoStore";
import { reloadCleanTabs } from "../../workspace";
import { syncRepository } from "./syncSequence";

export function useRepoSync() {
  const repoPath = useRepoStore((s) => s.activePath);
  const [syncing, setSyncing] = useState(false);
  // Kept with its folder: a failure of the folder left behind is not this one's.
  const [failed, setFailed] = useState<{ repo: string; text: string } | null>(null);
  const guard = useRef(false);

  const runSync = useCallback(async () => {
    const repo = useRepoStore.getState().activePath;
    if (guard.current || !repo || !isDesktop()) return;
    guard.current = true;
    flushSync(() => {
      setSyncing(true);
      setFailed(null);
    });
    try {
      const failure = await syncRepository(repo);
      if (failure !== null) setFailed({ repo, text: failure });
      // Even a failed sync may have fast-forwarded before it stopped.
      await reloadCleanTabs(repo);
    } finally {
      guard.current = false;
      setSyncing(false);
      requestRepoStatusRefresh();
    }
  }, []);

  const syncError = failed !== null && failed.repo === repoPath ? failed.text : null;
  return { canSync: !!repoPath && isDesktop(), runSync, syncing, syncError };
}
