import { openFolderDialog } from "../../shell";
import { isDesktop } from "../../bridge/desktop";
import { useRepoStore } from "../../state/repoStore";

// Answers the menu's "打开目录"; a cancelled or failed dialog changes nothing.
export async function openRepositoryFolder(): Promise<void> {
  if (!isDesktop()) return;
  try {
    const path = await openFolderDialog({ title: "打开笔记目录" });
    if (path) useRepoStore.getState().setActive(path);
  } catch {
    // silent by design
  }
}
