// The AI panel's "插入到笔记": a blank line, the text and a line end go after
// the current text, into the active tab (which becomes dirty) or, without a
// repository or an active tab, into the scratch text.
import { useRepoStore } from "../state/repoStore";
import { useTabsStore } from "../state/tabsStore";
import { useWorkspaceStore } from "./workspaceStore";

export const withInsertedText = (current: string, text: string) => `${current}\n\n${text}\n`;

export function insertIntoCurrentText(text: string): void {
  const repo = useRepoStore.getState().activePath;
  // After the editor's last keys, never in place of them.
  useTabsStore.getState().flushEdits();
  const { tabs, activeId, updateBuffer } = useTabsStore.getState();
  const active = tabs.find((t) => t.relPath === activeId);
  if (repo && active) {
    updateBuffer(active.relPath, withInsertedText(active.buffer, text));
    return;
  }
  const { scratch, setScratch } = useWorkspaceStore.getState();
  setScratch(withInsertedText(scratch, text));
}
