import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { repoNameFromPath } from "./storage";

export interface RecentRepo {
  path: string;
  name: string;
  openedAt: string;
}

export const MAX_RECENTS = 8;
export const DEFAULT_AUTHOR_NAME = "Quorvex User";
// Placeholder author until the user's own is configured; .invalid never resolves.
export const DEFAULT_AUTHOR_EMAIL = "user@quorvex.invalid";

interface RepoState {
  activePath: string | null;
  recents: RecentRepo[];
  authorName: string;
  authorEmail: string;
  setActive: (path: string | null) => void;
}

export const useRepoStore = create<RepoState>()(
  persist(
    (set) => ({
      activePath: null,
      recents: [],
      authorName: DEFAULT_AUTHOR_NAME,
      authorEmail: DEFAULT_AUTHOR_EMAIL,
      setActive: (path) => {
        if (!path) {
          set({ activePath: null });
          return;
        }
        set((s) => ({
          activePath: path,
          recents: [
            { path, name: repoNameFromPath(path), openedAt: new Date().toISOString() },
            ...s.recents.filter((r) => r.path !== path),
          ].slice(0, MAX_RECENTS),
        }));
      },
    }),
    {
      name: "quorvex.repo",
      version: 1,
      storage: createJSONStorage(() => localStorage),
      partialize: ({ activePath, recents, authorName, authorEmail }) => ({
        activePath,
        recents,
        authorName,
        authorEmail,
      }),
    },
  ),
);

/**
 * Whether `repo` is still the open folder: work started in one folder must
 * not touch the next one's tabs or entries, even where a path matches.
 */
export const isRepoOpen = (repo: string) => useRepoStore.getState().activePath === repo;
