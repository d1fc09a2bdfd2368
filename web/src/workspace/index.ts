// What components and pages may use of the workspace: opening, switching and
// closing notes, their writes and turns, the tree's changes followed by the
// tabs, and the hooks the workspace page mounts. Everything else here is the
// workspace's own.
export { closeTab, selectTab } from "./tabActions";
export { followMovedPath, closeTabsOfDeletedPath } from "./treeChanges";
export { reloadCleanTabs, useFollowDiskOnReturn } from "./followDisk";
export { holdKeys, keysForCreatedNote, type KeyHold } from "./holdKeys";
export { inputSettled } from "./inputSettle";
export { insertIntoCurrentText } from "./insertText";
export { inTurn } from "./noteTurns";
export { lineNow, outlineSourceKeeper } from "./outlineSource";
export { openNote } from "./openNote";
export { useQuitGuard } from "./quitGuard";
export { useRepositorySession, writeBeforeRepositoryChange } from "./repositorySession";
export { writeOpenTab, writeUntilClean } from "./saveTab";
export { useAutosave } from "./useAutosave";
export { useWorkspaceStore } from "./workspaceStore";
