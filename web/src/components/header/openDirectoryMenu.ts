// The menu's "打开目录" reaches the page as the event menu:open_directory.
// Subscribing crosses the bridge and is answered only after the commands
// queued before it, so a screen that subscribed as it appeared would miss a
// choice made in its first moments. The page subscribes once, as it starts;
// the screen shown (the workspace's header, the sign-in card) takes each
// event, and an event while neither is shown changes nothing.
import { useEffect, useRef } from "react";
import { isDesktop, listen } from "../../bridge/desktop";

const takers: (() => void)[] = [];
let subscribed = false;

/** Subscribes the page to the menu's event; later calls do nothing. */
export function listenOpenDirectoryMenu(): void {
  if (subscribed || !isDesktop()) return;
  subscribed = true;
  listen("menu:open_directory", () => takers[takers.length - 1]?.()).catch(() => {
    subscribed = false;
  });
}

/** While the calling screen is shown, the menu's "打开目录" calls `onChoose`. */
export function useOpenDirectoryMenu(onChoose: () => void): void {
  const latest = useRef(onChoose);
  useEffect(() => {
    latest.current = onChoose;
  });
  useEffect(() => {
    listenOpenDirectoryMenu();
    const take = () => latest.current();
    takers.push(take);
    return () => void takers.splice(takers.indexOf(take), 1);
  }, []);
}

export function resetOpenDirectoryMenuForTests(): void {
  subscribed = false;
  takers.length = 0;
}
