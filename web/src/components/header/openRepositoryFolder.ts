import { isDesktop, openFolderDialog } from "../../bridge/desktop";
import { useRepoStore } from "../../state/repoStore";
import { writeBeforeRepositoryChange } from "../../workspace";

// Answers the menu's "打开目录"; a cancelled or failed dialog changes nothing.
// True when the chosen folder became the active repository.
export async function openRepositoryFolder(): Promise<boolean> {
  if (!isDesktop()) return false;
  try {
    // The dialog opens at the current repository (the shell falls back to home).
    const current = useRepoStore.getState().activePath;
    const path = await openFolderDialog({ title: "打开笔记目录", defaultPath: current ?? undefined });
    // The open tabs' unsaved text is written first; a failed write keeps the folder.
    if (!path || !(await writeBeforeRepositoryChange(path))) return false;
    useRepoStore.getState().setActive(path);
    return true;
  } catch {
    // silent by design
    return false;
  }
}
