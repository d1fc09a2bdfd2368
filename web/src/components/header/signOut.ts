// Signing out leaves the workspace, whose tabs are closed when it is shown
// again: their unsaved text is written first, and a failed write keeps the
// user signed in and in the workspace.
import { isDesktop } from "../../bridge/desktop";
import { clearGithubToken } from "../../state/secrets";
import { useRepoStore } from "../../state/repoStore";
import { useUserStore } from "../../state/userStore";
import { inputSettled, writeUntilClean } from "../../workspace";

const unsaved = (failure: { relPath: string; text: string }) =>
  new Error(`笔记「${failure.relPath}」未能保存：${failure.text}`);

/** Rejects with the failure's text; `leave` runs only once everything is done. */
export async function signOut(leave: () => void): Promise<void> {
  const repo = useRepoStore.getState().activePath;
  if (repo && isDesktop()) {
    await inputSettled();
    const failure = await writeUntilClean(repo);
    if (failure) throw unsaved(failure);
  }
  if (isDesktop()) await clearGithubToken();
  // Text that reached a tab while the token was removed is written too; if it
  // cannot be, the user is signed out but stays with the tab.
  const late = repo && isDesktop() ? await writeUntilClean(repo) : null;
  useUserStore.getState().clearUser();
  if (late) throw unsaved(late);
  leave();
}
