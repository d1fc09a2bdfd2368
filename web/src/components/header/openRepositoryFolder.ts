import { openFolderDialog } from "../../shell";
import { isDesktop } from "../../bridge/desktop";
import { useRepoStore } from "../../state/repoStore";
import { writeBeforeRepositoryChange } from "../../workspace/repositorySession";

// Answers the menu's "打开目录"; a cancelled or failed dialog changes nothing.
export async function openRepositoryFolder(): Promise<void> {
  if (!isDesktop()) return;
  try {
    const path = await openFolderDialog({ title: "打开笔记目录" });
    // The open tabs' unsaved text is written first; a failed write keeps the folder.
    if (path && (await writeBeforeRepositoryChange(path))) useRepoStore.getState().setActive(path);
  } catch {
    // silent by design
  }
}
