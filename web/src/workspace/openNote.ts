// Opening a note from the tree: into the active tab ("replace") or into a tab
// of its own ("newTab"). A tab already open is only activated. Keys still on
// their way land first, in the note they were typed into. Before a replace
// drops the active tab, its unsaved text is written; if that fails the tab
// stays and nothing is replaced. An open that finishes after the tabs were
// closed (another folder opened, the workspace left) opens nothing.
import { readNote } from "../bridge/desktop";
import { errorText } from "../lib/errorText";
import { isRepoOpen } from "../state/repoStore";
import { lastSegment, sameTabsSession, useTabsStore } from "../state/tabsStore";
import { inputSettled } from "./inputSettle";
import { isActiveTab, writeUntilClean } from "./saveTab";
import { useWorkspaceStore } from "./workspaceStore";

export type OpenMode = "replace" | "newTab";

// `settle` false skips that wait where no key can be bound for a note: a note
// just created from the tree's form, whose keys went into the form.
export async function openNote(
  repo: string | null,
  path: string,
  mode: OpenMode,
  { settle = true }: { settle?: boolean } = {},
): Promise<void> {
  if (!repo) return;
  const same = sameTabsSession();
  const current = () => isRepoOpen(repo) && same();
  if (settle) await inputSettled();
  if (!current()) return;
  const tabs = useTabsStore.getState();
  if (tabs.tabs.some((t) => t.relPath === path)) {
    tabs.setActive(path);
    return;
  }
  let text: string;
  try {
    text = await readNote(repo, path);
  } catch (e) {
    useWorkspaceStore.getState().showError(errorText(e));
    return;
  }
  if (!current()) return;
  if (mode === "replace" && (await writeUntilClean(repo, isActiveTab)) !== null) return;
  if (!current()) return;
  const tab = { relPath: path, title: lastSegment(path), buffer: text, dirty: false, diskText: text };
  if (mode === "replace") useTabsStore.getState().replaceCurrentDoc(tab);
  else useTabsStore.getState().openDoc(tab);
  useWorkspaceStore.getState().clearError();
}
