// The window arrangements of the two screens. A route change first lets the
// new screen be painted at the old size, so the window never shows the old
// screen stretched or cut while it changes size. At start-up the window is
// not shown yet (nothing is painted and animation frames do not run): the
// arrangement goes ahead at once, and the shell shows the window after it.
import { currentWindow } from "../shell";
import { isDesktop } from "../bridge/desktop";

// Two frames: the one the new screen is drawn in, and the one that puts it on screen.
const PAINT_WAIT_LIMIT_MS = 100;

export function afterNextPaint(): Promise<void> {
  if (typeof document === "undefined" || document.visibilityState !== "visible") return Promise.resolve();
  return new Promise((resolve) => {
    const limit = setTimeout(resolve, PAINT_WAIT_LIMIT_MS);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(limit);
        resolve();
      }),
    );
  });
}

export async function prepareWorkspaceWindow(): Promise<void> {
  if (!isDesktop()) return;
  await afterNextPaint();
  await currentWindow.setMinSize(960, 600);
  await currentWindow.maximize();
}

export async function prepareLoginWindow(): Promise<void> {
  if (!isDesktop()) return;
  await afterNextPaint();
  await currentWindow.setMinSize(560, 540);
  await currentWindow.setSize(560, 540);
  await currentWindow.center();
}
