import { useCallback, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { isDesktop, requestRepoStatusRefresh } from "../../bridge/desktop";
import { useRepoStore } from "../../state/repoStore";
import { reloadCleanTabs } from "../../workspace/followDisk";
import { syncRepository } from "./syncSequence";

export function useRepoSync() {
  const repoPath = useRepoStore((s) => s.activePath);
  const [syncing, setSyncing] = useState(false);
  const [syncError, setSyncError] = useState<string | null>(null);
  const guard = useRef(false);

  const runSync = useCallback(async () => {
    const repo = useRepoStore.getState().activePath;
    if (guard.current || !repo || !isDesktop()) return;
    guard.current = true;
    flushSync(() => {
      setSyncing(true);
      setSyncError(null);
    });
    try {
      const failure = await syncRepository(repo);
      if (failure !== null) setSyncError(failure);
      // Even a failed sync may have fast-forwarded before it stopped.
      await reloadCleanTabs(repo);
    } finally {
      guard.current = false;
      setSyncing(false);
      requestRepoStatusRefresh();
    }
  }, []);

  return { canSync: !!repoPath && isDesktop(), runSync, syncing, syncError };
}
