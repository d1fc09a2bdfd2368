// The state of the tree's actions as one value with its initial state. Each
// action's module reads it and changes it through `update`, a patch or a
// function of the state; a patch that changes nothing keeps the state as it
// was, so effects that place and measure do not render again for nothing.
import type { TreeNode } from "./treeModel";
import { relocatePath, type EntryKind } from "./treePaths";

export type CreateUi = "closed" | "menu" | "file" | "dir";

export interface PickedFolder {
  /** The active note when the folder was picked: the pick counts only while it stays active. */
  whenActive: string | null;
  dir: string;
}

export interface ContextMenuState {
  left: number;
  top: number;
  node: TreeNode;
}

export interface Entry {
  path: string;
  kind: EntryKind;
}

export interface TreeActionsState {
  pickedFolder: PickedFolder | null;
  inlineCreateParent: string | null;
  createUi: CreateUi;
  nameDraft: string;
  createError: string | null;
  createBusy: boolean;
  popoverPos: { top: number; left: number } | null;
  ctxMenu: ContextMenuState | null;
  renameTarget: Entry | null;
  renameDraft: string;
  renameError: string | null;
  dragSource: Entry | null;
  dropTarget: string | null;
}

export const initialTreeActionsState: TreeActionsState = {
  pickedFolder: null,
  inlineCreateParent: null,
  createUi: "closed",
  nameDraft: "",
  createError: null,
  createBusy: false,
  popoverPos: null,
  ctxMenu: null,
  renameTarget: null,
  renameDraft: "",
  renameError: null,
  dragSource: null,
  dropTarget: null,
};

export type TreeActionsChange =
  Partial<TreeActionsState> | ((state: TreeActionsState) => Partial<TreeActionsState>) | "folderChanged";

export type UpdateTreeActions = (change: TreeActionsChange) => void;

export function reduceTreeActions(state: TreeActionsState, change: TreeActionsChange): TreeActionsState {
  // What was picked, opened or begun among one folder's entries means nothing
  // in the next. A create on its way stays busy: it ends on its own answer.
  if (change === "folderChanged") return { ...initialTreeActionsState, createBusy: state.createBusy };
  const patch = typeof change === "function" ? change(state) : change;
  const keys = Object.keys(patch) as (keyof TreeActionsState)[];
  if (keys.every((key) => Object.is(patch[key], state[key]))) return state;
  return { ...state, ...patch };
}

/** A rename or move carries a remembered folder (and the note it was picked with) along. */
export function relocatedCreateTargets(
  state: TreeActionsState,
  from: string,
  to: string,
  kind: EntryKind,
): Partial<TreeActionsState> {
  const patch: Partial<TreeActionsState> = {};
  const p = state.pickedFolder;
  if (p) {
    const whenActive =
      p.whenActive === null
        ? null
        : kind === "dir"
          ? relocatePath(p.whenActive, from, to)
          : p.whenActive === from
            ? to
            : p.whenActive;
    const dir = kind === "dir" ? relocatePath(p.dir, from, to) : p.dir;
    if (whenActive !== p.whenActive || dir !== p.dir) patch.pickedFolder = { whenActive, dir };
  }
  const d = state.inlineCreateParent;
  if (kind === "dir" && d !== null) patch.inlineCreateParent = relocatePath(d, from, to);
  return patch;
}

/** A deleted folder or note forgets the folder picked at or beneath it. */
export function withoutPickedFolder(state: TreeActionsState, path: string, isDir: boolean): Partial<TreeActionsState> {
  const p = state.pickedFolder;
  return p && (p.dir === path || (isDir && p.dir.startsWith(`${path}/`))) ? { pickedFolder: null } : {};
}

/** What every action's module is handed by the tree. */
export interface TreeActionContext {
  state: TreeActionsState;
  update: UpdateTreeActions;
  /** Off while no repository is open. */
  enabled: boolean;
  repoPath: string | null;
  refresh: () => Promise<void>;
}

export const kindOf = (node: TreeNode): EntryKind => (node.type === "dir" ? "dir" : "file");
export const clampTo = (value: number, low: number, high: number) => Math.max(low, Math.min(high, value));
export const nextFrame = (run: () => void) => requestAnimationFrame(() => run());
/** The gap kept between a menu or popover and the viewport's edge. */
export const EDGE = 8;
