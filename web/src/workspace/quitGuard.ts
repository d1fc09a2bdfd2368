// Quitting ("退出应用" or closing the window) while tabs hold unsaved text:
// the shell asks the page first, the page writes every dirty tab and then
// lets the application end. When a write fails the text stays in its tab, the
// error line shows why, and the user decides whether to quit anyway.
//
// The request can overtake keystrokes: the web view hands key events to the
// page one at a time, while the shell's event arrives at once. So the page
// first waits until input has been quiet for a moment, then writes.
import { useEffect } from "react";
import { isDesktop } from "../bridge/desktop";
import { CLOSE_REQUESTED_EVENT, currentWindow, listen, message } from "../shell";
import { useRepoStore } from "../state/repoStore";
import { writeUntilClean, type WriteFailure } from "./saveTab";

export const QUIT_ANYWAY = "仍要退出";

export const INPUT_QUIET_MS = 250;
export const INPUT_WAIT_MAX_MS = 3000;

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

// Watches the page's input events; `settled()` resolves after `quietMs`
// without one, or after `maxMs` at most.
export function watchInput(target: EventTarget, quietMs = INPUT_QUIET_MS, maxMs = INPUT_WAIT_MAX_MS) {
  let last = performance.now();
  const seen = () => void (last = performance.now());
  const kinds = ["keydown", "keyup", "beforeinput", "input", "compositionupdate"];
  for (const kind of kinds) target.addEventListener(kind, seen, true);
  return {
    settled: () =>
      new Promise<void>((resolve) => {
        const started = performance.now();
        const check = () => {
          const now = performance.now();
          if (now - last >= quietMs || now - started >= maxMs) resolve();
          else setTimeout(check, Math.min(quietMs - (now - last), maxMs - (now - started)));
        };
        check();
      }),
    stop: () => {
      for (const kind of kinds) target.removeEventListener(kind, seen, true);
    },
  };
}

export function useQuitGuard(): void {
  useEffect(() => {
    if (!isDesktop()) return;
    const input = watchInput(window);
    const onRequest = createQuitHandler({
      repo: () => useRepoStore.getState().activePath,
      settle: input.settled,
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
      input.stop();
    };
  }, []);
}
