import { useEffect, useRef } from "react";

// Command on macOS, Control elsewhere: the key the shortcuts below answer to there.
export function isMacPlatform(): boolean {
  if (typeof navigator === "undefined") return false;
  return /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);
}

// How a window shortcut is written in hints and tooltips: ⌘K on macOS, Ctrl+K elsewhere.
export function shortcutLabel(letter: string, mac: boolean = isMacPlatform()): string {
  const key = letter.toUpperCase();
  return mac ? `⌘${key}` : `Ctrl+${key}`;
}

// Command or Control with the letter in either case, anywhere in the window.
export function useWindowShortcut(letter: string, handler: () => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.metaKey || e.ctrlKey) || e.key.toLowerCase() !== letter) return;
      e.preventDefault();
      latest.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [letter]);
}
