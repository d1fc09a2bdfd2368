// What the workspace does with the tree's own changes: a deleted note closes
// its tab, a deleted folder every tab below it, and a rename or move follows
// the open tabs to their new paths.
import { useTabsStore, type RelocateKind } from "../state/tabsStore";

export function closeTabsOfDeletedPath(path: string, kind: RelocateKind): void {
  const { tabs, closeDoc } = useTabsStore.getState();
  if (kind === "file") {
    closeDoc(path);
    return;
  }
  const folder = path.replace(/\/+$/, "");
  for (const tab of tabs) if (tab.relPath === folder || tab.relPath.startsWith(`${folder}/`)) closeDoc(tab.relPath);
}

export function followMovedPath(from: string, to: string, kind: RelocateKind): void {
  useTabsStore.getState().relocateOpenPaths(from, to, kind);
}
