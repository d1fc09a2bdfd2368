import { create } from "zustand";

export interface EditorTab {
  relPath: string;
  title: string;
  buffer: string;
  dirty: boolean;
}

export type RelocateKind = "file" | "dir" | string;

interface TabsState {
  tabs: EditorTab[];
  activeId: string | null;
  openDoc: (tab: EditorTab) => void;
  replaceCurrentDoc: (tab: EditorTab) => void;
  closeDoc: (relPath: string) => void;
  setActive: (relPath: string | null) => void;
  updateBuffer: (relPath: string, text: string) => void;
  markClean: (relPath: string) => void;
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

export const useTabsStore = create<TabsState>()((set) => ({
  tabs: [],
  activeId: null,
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
  setActive: (relPath) => set({ activeId: relPath }),
  updateBuffer: (relPath, text) =>
    set((s) => ({
      tabs: s.tabs.map((t) => (t.relPath === relPath ? { ...t, buffer: text, dirty: true } : t)),
    })),
  markClean: (relPath) =>
    set((s) => ({
      tabs: s.tabs.map((t) => (t.relPath === relPath && t.dirty ? { ...t, dirty: false } : t)),
    })),
  relocateOpenPaths: (from, to, kind) =>
    set((s) => ({
      tabs: s.tabs.map((t) => {
        const relPath = relocate(t.relPath, from, to, kind);
        return relPath === t.relPath ? t : { ...t, relPath, title: lastSegment(relPath) };
      }),
      activeId: s.activeId === null ? null : relocate(s.activeId, from, to, kind),
    })),
  reset: () => set({ tabs: [], activeId: null }),
}));

export function useActiveTab(): EditorTab | null {
  return useTabsStore((s) => s.tabs.find((t) => t.relPath === s.activeId) ?? null);
}
