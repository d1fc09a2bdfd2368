import { create } from "zustand";

export type ToastType = "error" | "success" | "info";

export const DEFAULT_TOAST_MS = 5000;

interface ToastState {
  message: string | null;
  type: ToastType;
  showToast: (message: string, type?: ToastType, ms?: number) => void;
}

export const useToastStore = create<ToastState>()((set) => {
  // One toast at a time, so the store owns one pending clear at a time.
  let clearTimer: ReturnType<typeof setTimeout> | null = null;
  return {
    message: null,
    type: "error",
    showToast: (message, type = "error", ms = DEFAULT_TOAST_MS) => {
      if (clearTimer !== null) clearTimeout(clearTimer);
      set({ message, type });
      clearTimer = setTimeout(
        () => {
          clearTimer = null;
          set({ message: null });
        },
        ms > 0 ? ms : DEFAULT_TOAST_MS,
      );
    },
  };
});
