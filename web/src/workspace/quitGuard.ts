// Quitting ("退出应用" or closing the window) while tabs hold unsaved text:
// the shell asks the page first, the page writes every dirty tab and then
// lets the application end. When a write fails the text stays in its tab, the
// error line shows why, and the user decides whether to quit anyway.
// The request can overtake keystrokes still on their way, so the page first
// waits until input has settled (inputSettle.ts), then writes.
import { useEffect } from "react";
import { isDesktop } from "../bridge/desktop";
import { CLOSE_REQUESTED_EVENT, currentWindow, listen, message } from "../shell";
import { useRepoStore } from "../state/repoStore";
import { inputSettled } from "./inputSettle";
import { writeUntilClean, type WriteFailure } from "./saveTab";

export const QUIT_ANYWAY = "仍要退出";

export interface QuitDeps {
  repo: () => string | null;
  /** Resolves once the keystrokes already on their way have reached the page. */
  settle: () => Promise<void>;
  /** Tells the shell the page is handling this request; it then waits for it. */
  hold: () => Promise<void>;
  /** Ends the application. */
  exit: () => Promise<void>;
  /** Asks whether to quit although a note could not be written. */
  confirmQuit: (failure: WriteFailure) => Promise<boolean>;
}

export function createQuitHandler(deps: QuitDeps): () => Promise<void> {
  let busy = false;
  return async () => {
    // Every request is acknowledged, even one that arrives while the user is
    // answering the question of an earlier one.
    await deps.hold().catch(() => {});
    if (busy) return;
    busy = true;
    try {
      await deps.settle();
      const repo = deps.repo();
      const failure = repo ? await writeUntilClean(repo) : null;
      if (failure === null || (await deps.confirmQuit(failure).catch(() => false))) await deps.exit();
    } finally {
      busy = false;
    }
  };
}

export async function confirmQuitWithUnsaved(failure: WriteFailure): Promise<boolean> {
  const answer = await message(
    `笔记「${failure.relPath}」未能保存：${failure.text}\n\n仍要退出吗？未保存的修改将会丢失。`,
    { title: "退出 Quorvex", kind: "warning", buttons: "OkCancel", okLabel: QUIT_ANYWAY, cancelLabel: "取消" },
  );
  return answer === QUIT_ANYWAY;
}

export function useQuitGuard(): void {
  useEffect(() => {
    if (!isDesktop()) return;
    const onRequest = createQuitHandler({
      repo: () => useRepoStore.getState().activePath,
      settle: inputSettled,
      hold: currentWindow.preventClose,
      exit: currentWindow.destroy,
      confirmQuit: confirmQuitWithUnsaved,
    });
    let stop: (() => void) | null = null;
    let gone = false;
    listen(CLOSE_REQUESTED_EVENT, () => void onRequest())
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
}
