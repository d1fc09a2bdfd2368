import { beforeEach, describe, expect, it } from "vitest";
import {
  DEFAULT_AI_SETTINGS,
  DEFAULT_LAYOUT,
  getLastActiveNote,
  loadAiSettings,
  loadLayout,
  loadWorkspaceSession,
  repoNameFromPath,
  setAiSetting,
  setLastActiveNote,
  setLayoutField,
} from "./storage";

const stored = (key: string) => {
  const text = localStorage.getItem(key);
  return text === null ? null : JSON.parse(text);
};

beforeEach(() => localStorage.clear());

describe("layout", () => {
  it("starts from the defaults and writes nothing until a field is set", () => {
    expect(loadLayout()).toEqual(DEFAULT_LAYOUT);
    expect(localStorage.length).toBe(0);
    setLayoutField("fileTree", 250);
    expect(stored("quorvex.layout")).toEqual({ ...DEFAULT_LAYOUT, fileTree: 250 });
  });

  it.each([
    ["a partial record", JSON.stringify({ fileTree: 300 }), { ...DEFAULT_LAYOUT, fileTree: 300 }],
    ["text that is not JSON", "{oops", DEFAULT_LAYOUT],
  ])("reads %s over the defaults", (_, text, expected) => {
    localStorage.setItem("quorvex.layout", text);
    expect(loadLayout()).toEqual(expected);
  });

  it("keeps unknown stored fields through the next save", () => {
    localStorage.setItem("quorvex.layout", JSON.stringify({ extra: 7 }));
    setLayoutField("aiPanel", 300);
    expect(stored("quorvex.layout")).toMatchObject({ extra: 7, aiPanel: 300 });
  });

  it("migrates the older per-field keys once and removes them", () => {
    localStorage.setItem("quorvex.layout.fileTree", "250");
    localStorage.setItem("quorvex.layout.fileTree.outlineOpen", "0");
    localStorage.setItem("quorvex.layout.aiPanel", "abc");
    localStorage.setItem("quorvex.layout.previewCollapsed", "true");
    localStorage.setItem("quorvex.app", "{}");
    const expected = { ...DEFAULT_LAYOUT, fileTree: 250, outlineOpen: false };
    expect(loadLayout()).toEqual(expected);
    expect(stored("quorvex.layout")).toEqual(expected);
    expect(Object.keys(localStorage)).toEqual(["quorvex.layout"]);
  });

  it("ignores the older keys once the record exists", () => {
    localStorage.setItem("quorvex.layout", JSON.stringify({ fileTree: 190 }));
    localStorage.setItem("quorvex.layout.fileTree", "250");
    expect(loadLayout().fileTree).toBe(190);
    expect(localStorage.getItem("quorvex.layout.fileTree")).toBe("250");
  });

  it("treats older keys that hold nothing usable as absent", () => {
    for (const [suffix, text] of [
      ["fileTree", ""],
      ["editorPercent", "Infinity"],
      ["outlineOpen", "yes"],
    ])
      localStorage.setItem(`quorvex.layout.${suffix}`, text);
    expect(loadLayout()).toEqual(DEFAULT_LAYOUT);
    expect(localStorage.getItem("quorvex.layout")).toBeNull();
  });
});

describe("AI settings", () => {
  it("lays the stored record over the defaults and never returns the key", () => {
    localStorage.setItem("quorvex.ai", JSON.stringify({ modelId: "m", apiKey: "sk-1" }));
    expect(loadAiSettings()).toEqual({ ...DEFAULT_AI_SETTINGS, modelId: "m" });
    localStorage.setItem("quorvex.ai", "not json");
    expect(loadAiSettings()).toEqual(DEFAULT_AI_SETTINGS);
  });

  it("writes one field back with the rest of the record", () => {
    setAiSetting("systemPrompt", "be brief");
    expect(stored("quorvex.ai")).toEqual({ ...DEFAULT_AI_SETTINGS, systemPrompt: "be brief" });
  });
});

describe("workspace session", () => {
  it("records, reads and forgets the last note of a repository", () => {
    setLastActiveNote("/r", "Daily/x.md");
    setLastActiveNote("/s", "a.md");
    expect(getLastActiveNote("/r")).toBe("Daily/x.md");
    setLastActiveNote("/r", "");
    expect(getLastActiveNote("/r")).toBeNull();
    setLastActiveNote("/s", null);
    expect(stored("quorvex.workspaceSession")).toEqual({ lastActiveByRepo: {} });
  });

  it.each([
    ["missing map", "{}"],
    ["not JSON", "]"],
    ["extra fields", '{"lastActiveByRepo":{"/r":"a.md"},"x":1}'],
  ])("reads a record with %s", (_, text) => {
    localStorage.setItem("quorvex.workspaceSession", text);
    const session = loadWorkspaceSession();
    expect(Object.keys(session)).toEqual(["lastActiveByRepo"]);
  });

  it("does not take inherited names for stored entries", () => {
    expect(getLastActiveNote("constructor")).toBeNull();
  });
});

it.each([
  ["/Users/a/notes/", "notes"],
  ["/Users/a/notes", "notes"],
  ["notes", "notes"],
  ["/a//", "a"],
])("repoNameFromPath(%s) is %s", (path, name) => {
  expect(repoNameFromPath(path)).toBe(name);
});
