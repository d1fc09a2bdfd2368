// The open notes' tabs, and the one rule for edits: where a tab's text lives
// between the key and the disk.
//
// The tabs store holds every tab's text as the editor has it after each of
// its transactions. The editor writes its document into the tab it shows
// (`takeEdit`) in the transaction's own task, before anything else can run,
// and text from elsewhere (a reformat, an insert, a reload from disk) is
// written here too and reaches the editor from here. So a save, a sync, a
// note switch, a rename, a close or a quit takes a tab's text from this store
// with the last key in it: nothing is held anywhere else, and nothing is left
// to flush. Only keys not yet in the page are outside it: those the web view
// still has on their way (a click or the shell's quit request can overtake
// them), which the roads that change the shown note or write the tabs for
// good wait for (inputSettle), and those typed while a note being created has
// no editor yet, held for it (holdKeys).
//
// What is drawn from the tabs (the tab strip, the status bar, the outline,
// the preview, the AI panel, the autosave's clock) reads `useShownTabs`: a
// copy of this store that takes up the editor's edits at most once a frame,
// in a task after the frame that paints the key, and every other change at
// once. Whoever must see the last key reads `useTabsStore.getState()`.
import { useMemo } from "react";
import { create, useStore } from "zustand";
import { useShallow } from "zustand/react/shallow";
import { afterFramePainted } from "../lib/frameJobs";

export interface EditorTab {
  relPath: string;
  title: string;
  buffer: string;
  dirty: boolean;
  /**
   * The text last known to be on the note's disk file: read when the tab was
   * opened or took the disk's text, or last written from it. A file that now
   * holds other text than this and the buffer was changed by another program.
   */
  diskText: string;
  /** Such a program's text that a write was refused over, and the user told; the next explicit save writes over it. */
  refusedDiskText?: string;
  /** How often the text was taken from disk in place of the one shown; undo stops at the last time. */
  diskLoads?: number;
}

export type RelocateKind = "file" | "dir" | string;

interface TabsState {
  tabs: EditorTab[];
  activeId: string | null;
  /** Counts the resets: a choice made before one is about tabs that are gone. */
  session: number;
  openDoc: (tab: EditorTab) => void;
  replaceCurrentDoc: (tab: EditorTab) => void;
  closeDoc: (relPath: string) => void;
  setActive: (relPath: string | null) => void;
  /** Text from elsewhere than the editor (a reformat, an insert); the tab becomes unsaved. */
  updateBuffer: (relPath: string, text: string) => void;
  /** The editor's document after one of its transactions; drawn once a frame. */
  takeEdit: (relPath: string, text: string) => void;
  markClean: (relPath: string) => void;
  /** A clean tab takes the text now on disk, and knows it as the disk's; it stays clean. */
  takeDiskText: (relPath: string, text: string) => void;
  /** The note's file now holds `text` (written, or found there); a refusal is over. */
  rememberDiskText: (relPath: string, text: string) => void;
  /** A write of the tab was refused over `text`, another program's, and the user told so. */
  refuseOverwrite: (relPath: string, text: string) => void;
  relocateOpenPaths: (from: string, to: string, kind: RelocateKind) => void;
  reset: () => void;
}

export function lastSegment(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? path : path.slice(slash + 1);
}

function relocate(path: string, from: string, to: string, kind: RelocateKind): string {
  if (path === from) return to;
  if (kind !== "file" && path.startsWith(`${from}/`)) return `${to}/${path.slice(from.length + 1)}`;
  return path;
}

const setBuffer = (relPath: string, text: string) => (s: TabsState) => ({
  tabs: s.tabs.map((t) => (t.relPath === relPath ? { ...t, buffer: text, dirty: true } : t)),
});
// Set while the store takes an edit of the editor's.
let editing = false;

export const useTabsStore = create<TabsState>()((set) => ({
  tabs: [],
  activeId: null,
  session: 0,
  openDoc: (tab) =>
    set((s) =>
      s.tabs.some((t) => t.relPath === tab.relPath)
        ? { activeId: tab.relPath }
        : { tabs: [...s.tabs, tab], activeId: tab.relPath },
    ),
  replaceCurrentDoc: (tab) =>
    set((s) => {
      if (s.tabs.some((t) => t.relPath === tab.relPath)) return { activeId: tab.relPath };
      const at = s.tabs.findIndex((t) => t.relPath === s.activeId);
      if (at < 0) return { tabs: [...s.tabs, tab], activeId: tab.relPath };
      const tabs = s.tabs.slice();
      tabs[at] = tab;
      return { tabs, activeId: tab.relPath };
    }),
  closeDoc: (relPath) =>
    set((s) => {
      const tabs = s.tabs.filter((t) => t.relPath !== relPath);
      if (s.activeId !== relPath) return { tabs };
      return { tabs, activeId: tabs.length ? tabs[tabs.length - 1].relPath : null };
    }),
  // Only an open tab can be shown: one closed meanwhile leaves the choice as it was.
  setActive: (relPath) =>
    set((s) => (relPath === null || s.tabs.some((t) => t.relPath === relPath) ? { activeId: relPath } : {})),
  updateBuffer: (relPath, text) => set(setBuffer(relPath, text)),
  takeEdit: (relPath, text) => {
    editing = true;
    try {
      set(setBuffer(relPath, text));
    } finally {
      editing = false;
    }
  },
  // The caller compared the buffer with what was written, in this same turn.
  markClean: (relPath) =>
    set((s) => ({
      tabs: s.tabs.map((t) => (t.relPath === relPath && t.dirty ? { ...t, dirty: false } : t)),
    })),
  takeDiskText: (relPath, text) =>
    set((s) => ({
      tabs: s.tabs.map((t) =>
        t.relPath === relPath
          ? {
              ...t,
              buffer: text,
              dirty: false,
              diskText: text,
              refusedDiskText: undefined,
              diskLoads: (t.diskLoads ?? 0) + 1,
            }
          : t,
      ),
    })),
  rememberDiskText: (relPath, text) =>
    set((s) => ({
      tabs: s.tabs.map((t) => (t.relPath === relPath ? { ...t, diskText: text, refusedDiskText: undefined } : t)),
    })),
  refuseOverwrite: (relPath, text) =>
    set((s) => ({ tabs: s.tabs.map((t) => (t.relPath === relPath ? { ...t, refusedDiskText: text } : t)) })),
  relocateOpenPaths: (from, to, kind) =>
    set((s) => ({
      tabs: s.tabs.map((t) => {
        const relPath = relocate(t.relPath, from, to, kind);
        return relPath === t.relPath ? t : { ...t, relPath, title: lastSegment(relPath) };
      }),
      activeId: s.activeId === null ? null : relocate(s.activeId, from, to, kind),
    })),
  reset: () => set((s) => ({ tabs: [], activeId: null, session: s.session + 1 })),
}));

// The copy that is drawn: the editor's edits once a frame after its paint,
// any other change at once (with the edits before it).
const shown = create<TabsState>()(() => useTabsStore.getState());
const publish = () => {
  const now = useTabsStore.getState();
  if (shown.getState() !== now) shown.setState(now, true);
};
useTabsStore.subscribe(() => (editing ? afterFramePainted(publish) : publish()));

/** A value drawn from the tabs, following them as the rule above says. */
export function useShownTabs<T>(selector: (s: TabsState) => T): T {
  return useStore(shown, selector);
}

/**
 * A check that the tabs open now are still the same set: false once they were
 * reset (another folder opened, the workspace left), so that a choice waiting
 * for keys to land is not carried out on the tabs of a later session.
 */
export function sameTabsSession(): () => boolean {
  const session = useTabsStore.getState().session;
  return () => useTabsStore.getState().session === session;
}

export function useActiveTab(): EditorTab | null {
  return useShownTabs((s) => s.tabs.find((t) => t.relPath === s.activeId) ?? null);
}

/** The active tab's text, or null without an active tab. */
export function useActiveBuffer(): string | null {
  return useShownTabs((s) => s.tabs.find((t) => t.relPath === s.activeId)?.buffer ?? null);
}

export interface TabSummary {
  relPath: string;
  title: string;
  dirty: boolean;
}

/** How often the active tab's text came from disk (0 without an active tab). */
export function useActiveDiskLoads(): number {
  return useShownTabs((s) => s.tabs.find((t) => t.relPath === s.activeId)?.diskLoads ?? 0);
}

/** The open tabs without their text: a new text alone does not re-render the caller. */
export function useTabSummaries(): TabSummary[] {
  const flat = useShownTabs(useShallow((s) => s.tabs.flatMap((t) => [t.relPath, t.title, t.dirty])));
  return useMemo(() => {
    const out: TabSummary[] = [];
    for (let i = 0; i < flat.length; i += 3)
      out.push({ relPath: flat[i] as string, title: flat[i + 1] as string, dirty: flat[i + 2] as boolean });
    return out;
  }, [flat]);
}
