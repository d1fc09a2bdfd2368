import { afterEach, describe, expect, it, vi } from "vitest";
import { shortcutLabel } from "./shortcut";

afterEach(() => vi.unstubAllGlobals());

describe("shortcutLabel", () => {
  it.each([
    ["Linux x86_64", "Ctrl+K"],
    ["MacIntel", "⌘K"],
    ["Win32", "Ctrl+K"],
  ])("on %s writes %s", (platform, label) => {
    vi.stubGlobal("navigator", { platform, userAgent: "" });
    expect(shortcutLabel("k")).toBe(label);
  });
});
