// The tab strip's choices. Keys still on their way land in the note shown
// when they were typed before another tab is shown; a tab that such a key
// made dirty is not closed (the strip offers no close for unsaved tabs). A
// choice whose tabs were closed meanwhile (signing out, another folder) is
// dropped.
import { sameTabsSession, useTabsStore } from "../state/tabsStore";
import { inputSettled } from "./inputSettle";

export async function selectTab(relPath: string): Promise<void> {
  const same = sameTabsSession();
  await inputSettled();
  if (!same()) return;
  useTabsStore.getState().setActive(relPath);
}

export async function closeTab(relPath: string): Promise<void> {
  const same = sameTabsSession();
  await inputSettled();
  if (!same()) return;
  const tab = useTabsStore.getState().tabs.find((t) => t.relPath === relPath);
  if (tab && !tab.dirty) useTabsStore.getState().closeDoc(relPath);
}
