// The page's half of a sync: write every unsaved tab, then commit and push.
import { commitAndPush } from "../../bridge/desktop";
import { errorText } from "../../lib/errorText";
import { readGithubToken } from "../../state/secrets";
import { useRepoStore } from "../../state/repoStore";
import { useTabsStore } from "../../state/tabsStore";
import { useToastStore } from "../../state/toastStore";
import { writeOpenTab } from "../../workspace";

// "同步 " and the time in Asia/Shanghai as sv-SE writes it: 2026-01-02 11:04:05.
export function syncCommitMessage(now: Date = new Date()): string {
  const stamp = now.toLocaleString("sv-SE", {
    timeZone: "Asia/Shanghai",
    year: "numeric",
    month: "2-digit",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
    hourCycle: "h23",
  });
  return `同步 ${stamp}`;
}

// Resolves with null on success or with the failure's text; never rejects.
export async function syncRepository(repoPath: string): Promise<string | null> {
  const dirty = useTabsStore
    .getState()
    .tabs.filter((t) => t.dirty)
    .map((t) => t.relPath);
  try {
    for (const path of dirty) await writeOpenTab(repoPath, path);
    const token = await readGithubToken();
    const { authorName, authorEmail } = useRepoStore.getState();
    await commitAndPush({
      repoPath,
      message: syncCommitMessage(),
      authorName,
      authorEmail,
      token,
    });
    useToastStore.getState().showToast("已同步到 GitHub", "success", 4000);
    return null;
  } catch (e) {
    const text = errorText(e);
    useToastStore.getState().showToast(`同步失败：${text}`, "error", 8000);
    return text;
  }
}

// The click and the shortcut: ignored while not ready or already pending; the
// busy look is rendered first and given two frames to be painted before the
// sync's commands hold the native main thread.
export function createSyncTrigger(deps: {
  ready: () => boolean;
  setPending: (pending: boolean) => void;
  run: () => Promise<void>;
  nextFrame?: (cb: () => void) => void;
}): () => void {
  const nextFrame = deps.nextFrame ?? ((cb: () => void) => requestAnimationFrame(() => cb()));
  let pending = false;
  return () => {
    if (pending || !deps.ready()) return;
    pending = true;
    deps.setPending(true);
    nextFrame(() =>
      nextFrame(() => {
        deps
          .run()
          .catch(() => {})
          .finally(() => {
            pending = false;
            deps.setPending(false);
          });
      }),
    );
  };
}
