// The AI panel's "插入到笔记": a blank line, the text and a line end go after
// the current text, into the active tab (which becomes dirty) or, without a
// repository, into the scratch text.
import { useRepoStore } from "../state/repoStore";
import { useTabsStore } from "../state/tabsStore";
import { useToastStore } from "../state/toastStore";
import { useWorkspaceStore } from "./workspaceStore";

export const NO_NOTE_TO_INSERT_TEXT = "未插入：没有打开的笔记";

export const withInsertedText = (current: string, text: string) => `${current}\n\n${text}\n`;

export function insertIntoCurrentText(text: string): void {
  const repo = useRepoStore.getState().activePath;
  // After the editor's last keys (the tab holds them), never in place of them.
  const { tabs, activeId, updateBuffer } = useTabsStore.getState();
  const active = tabs.find((t) => t.relPath === activeId);
  if (repo && active) {
    updateBuffer(active.relPath, withInsertedText(active.buffer, text));
    return;
  }
  // The scratch text is not shown while a repository is open: the text would
  // vanish there without a word.
  if (repo) {
    useToastStore.getState().showToast(NO_NOTE_TO_INSERT_TEXT, "info");
    return;
  }
  const { scratch, setScratch } = useWorkspaceStore.getState();
  setScratch(withInsertedText(scratch, text));
}
