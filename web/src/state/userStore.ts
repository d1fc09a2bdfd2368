import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import type { GitHubUser } from "../bridge/types";

interface UserState {
  user: GitHubUser | null;
  setUser: (user: GitHubUser | null) => void;
  clearUser: () => void;
}

export const useUserStore = create<UserState>()(
  persist(
    (set) => ({
      user: null,
      setUser: (user) => set({ user }),
      clearUser: () => set({ user: null }),
    }),
    {
      name: "quorvex.user",
      version: 1,
      storage: createJSONStorage(() => localStorage),
      partialize: ({ user }) => ({ user }),
    },
  ),
);
