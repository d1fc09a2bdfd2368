// What the workspace keeps besides the stores of the page state: the error
// line under the header, the scratch text shown while no repository is
// open, and the turns of each repository's writes and tree changes. A store
// rather than component state, so the saving, opening and quitting roads
// (some started outside the workspace's own components) can report on the
// one error line and wait for one another.
import { create } from "zustand";

interface WorkspaceState {
  /** The error line's text, or null when it is hidden. */
  errorLine: string | null;
  /** Shown while no repository is open; never saved. */
  scratch: string;
  /** Per repository folder, the end of its last turn still to settle (noteTurns). */
  turns: Readonly<Record<string, Promise<void>>>;
  showError: (text: string) => void;
  clearError: () => void;
  setScratch: (text: string) => void;
}

export const useWorkspaceStore = create<WorkspaceState>()((set) => ({
  errorLine: null,
  scratch: "",
  turns: {},
  showError: (text) => set({ errorLine: text }),
  clearError: () => set({ errorLine: null }),
  setScratch: (text) => set({ scratch: text }),
}));

export const showWorkspaceError = (text: string) => useWorkspaceStore.getState().showError(text);
