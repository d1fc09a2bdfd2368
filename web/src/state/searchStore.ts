import { create } from "zustand";

interface SearchState {
  query: string;
  matchedPaths: Set<string>;
  isSearching: boolean;
  setQuery: (query: string) => void;
  setMatchedPaths: (paths: Set<string>) => void;
  setIsSearching: (flag: boolean) => void;
  clearSearch: () => void;
}

export const useSearchStore = create<SearchState>()((set) => ({
  query: "",
  matchedPaths: new Set(),
  isSearching: false,
  setQuery: (query) => set({ query }),
  setMatchedPaths: (matchedPaths) => set({ matchedPaths }),
  setIsSearching: (isSearching) => set({ isSearching }),
  clearSearch: () => set({ query: "", matchedPaths: new Set(), isSearching: false }),
}));
