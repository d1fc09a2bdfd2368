import { useMemo } from "react";
import { create } from "zustand";
import { useShallow } from "zustand/react/shallow";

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
  updateBuffer: (relPath: string, text: string) => void;
  /** Marks a tab unsaved before its new text is taken in (see `flushEdits`); true when it was not yet. */
  markDirty: (relPath: string) => boolean;
  /**
   * Takes into its tab the text the editor holds but has not reported yet.
   * The editor reports its text after the frame that shows a key (on a long
   * note after a short quiet), so every reader of a buffer that must see the
   * last key (a save, a sync, a tab switch, an insert) calls this first.
   */
  flushEdits: () => void;
  /** The editor's way of reporting its unreported text now; null without an editor. */
  editFlusher: (() => void) | null;
  setEditFlusher: (flush: (() => void) | null) => void;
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

type Get = () => TabsState;
type Set = (partial: TabsState | Partial<TabsState> | ((s: TabsState) => TabsState | Partial<TabsState>)) => void;
const flushThen = (get: Get, set: Set, change: (s: TabsState) => TabsState | Partial<TabsState>) => {
  get().editFlusher?.();
  set(change);
};

export const useTabsStore = create<TabsState>()((set, get) => ({
  tabs: [],
  activeId: null,
  session: 0,
  // Every change of which note is shown (or of its path) first takes in the
  // keys the editor has not reported yet, into the note they were typed into.
  openDoc: (tab) =>
    flushThen(get, set, (s) =>
      s.tabs.some((t) => t.relPath === tab.relPath)
        ? { activeId: tab.relPath }
        : { tabs: [...s.tabs, tab], activeId: tab.relPath },
    ),
  replaceCurrentDoc: (tab) =>
    flushThen(get, set, (s) => {
      if (s.tabs.some((t) => t.relPath === tab.relPath)) return { activeId: tab.relPath };
      const at = s.tabs.findIndex((t) => t.relPath === s.activeId);
      if (at < 0) return { tabs: [...s.tabs, tab], activeId: tab.relPath };
      const tabs = s.tabs.slice();
      tabs[at] = tab;
      return { tabs, activeId: tab.relPath };
    }),
  closeDoc: (relPath) =>
    flushThen(get, set, (s) => {
      const tabs = s.tabs.filter((t) => t.relPath !== relPath);
      if (s.activeId !== relPath) return { tabs };
      return { tabs, activeId: tabs.length ? tabs[tabs.length - 1].relPath : null };
    }),
  // Only an open tab can be shown: one closed meanwhile leaves the choice as it was.
  setActive: (relPath) =>
    flushThen(get, set, (s) =>
      relPath === null || s.tabs.some((t) => t.relPath === relPath) ? { activeId: relPath } : {},
    ),
  updateBuffer: (relPath, text) =>
    set((s) => ({
      tabs: s.tabs.map((t) => (t.relPath === relPath ? { ...t, buffer: text, dirty: true } : t)),
    })),
  markDirty: (relPath) => {
    const at = get().tabs.findIndex((t) => t.relPath === relPath);
    if (at < 0 || get().tabs[at].dirty) return false;
    set((s) => ({ tabs: s.tabs.map((t) => (t.relPath === relPath ? { ...t, dirty: true } : t)) }));
    return true;
  },
  flushEdits: () => get().editFlusher?.(),
  editFlusher: null,
  setEditFlusher: (flush) => set({ editFlusher: flush }),
  // The caller compared the buffer with what was written; keys the editor
  // still holds for the tab keep it unsaved.
  markClean: (relPath) => {
    const compared = get().tabs.find((t) => t.relPath === relPath)?.buffer;
    get().editFlusher?.();
    set((s) => ({
      tabs: s.tabs.map((t) => (t.relPath === relPath && t.dirty && t.buffer === compared ? { ...t, dirty: false } : t)),
    }));
  },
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
    flushThen(get, set, (s) => ({
      tabs: s.tabs.map((t) => {
        const relPath = relocate(t.relPath, from, to, kind);
        return relPath === t.relPath ? t : { ...t, relPath, title: lastSegment(relPath) };
      }),
      activeId: s.activeId === null ? null : relocate(s.activeId, from, to, kind),
    })),
  reset: () => flushThen(get, set, (s) => ({ tabs: [], activeId: null, session: s.session + 1 })),
}));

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
  return useTabsStore((s) => s.tabs.find((t) => t.relPath === s.activeId) ?? null);
}

/** The active tab's text, or null without an active tab. */
export function useActiveBuffer(): string | null {
  return useTabsStore((s) => s.tabs.find((t) => t.relPath === s.activeId)?.buffer ?? null);
}

export interface TabSummary {
  relPath: string;
  title: string;
  dirty: boolean;
}

/** How often the active tab's text came from disk (0 without an active tab). */
export function useActiveDiskLoads(): number {
  return useTabsStore((s) => s.tabs.find((t) => t.relPath === s.activeId)?.diskLoads ?? 0);
}

/** The open tabs without their text: a new text alone does not re-render the caller. */
export function useTabSummaries(): TabSummary[] {
  const flat = useTabsStore(useShallow((s) => s.tabs.flatMap((t) => [t.relPath, t.title, t.dirty])));
  return useMemo(() => {
    const out: TabSummary[] = [];
    for (let i = 0; i < flat.length; i += 3)
      out.push({ relPath: flat[i] as string, title: flat[i + 1] as string, dirty: flat[i + 2] as boolean });
    return out;
  }, [flat]);
}
