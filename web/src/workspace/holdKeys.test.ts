import { afterEach, describe, expect, it, vi } from "vitest";
import { holdKeys, keysForCreatedNote } from "./holdKeys";

const press = (target: EventTarget, key: string, init: KeyboardEventInit = {}) => {
  const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e.defaultPrevented;
};

afterEach(() => vi.useRealTimers());

describe("keys held while a new note is on its way", () => {
  it("keeps the text the keys make and lets the others pass", () => {
    const field = document.createElement("input");
    document.body.append(field);
    const hold = holdKeys(window);
    const taken = [
      ["a", {}],
      ["😀", {}],
      ["Enter", {}],
      ["b", {}],
      ["Backspace", {}],
      ["Backspace", {}],
      ["c", {}],
      ["s", { ctrlKey: true }],
      ["ArrowLeft", {}],
      ["x", { isComposing: true }],
    ].map(([key, init]) => press(field, key as string, init as KeyboardEventInit));
    expect(taken).toEqual([true, true, true, true, true, true, true, false, false, false]);
    // What an input method commits: an insertion, or the end of a composition.
    const insertion = new InputEvent("beforeinput", { inputType: "insertText", data: "中文", cancelable: true });
    field.dispatchEvent(insertion);
    field.dispatchEvent(new CompositionEvent("compositionend", { data: "笔记", bubbles: true }));
    expect(insertion.defaultPrevented).toBe(true);
    expect(hold.release()).toBe("a😀c中文笔记");
    // Released, nothing is held any more.
    expect(press(field, "d")).toBe(false);
    expect(hold.release()).toBe("");

    // For the field that stays open, which already shows what a composition committed.
    const keys = holdKeys(window);
    press(field, "a");
    field.dispatchEvent(new CompositionEvent("compositionend", { data: "笔记", bubbles: true }));
    press(field, "b");
    expect(keys.releaseKeys()).toBe("ab");
    field.remove();
  });

  it("lets keys pass again after a pointer press or a text field taking the focus, or when the note never comes", () => {
    const pressed = holdKeys(window);
    expect(press(document.body, "a")).toBe(true);
    document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(press(document.body, "b")).toBe(false);
    expect(pressed.release()).toBe("a");

    // Ctrl+K to the search field: its query is not the note's.
    const button = document.createElement("button");
    const search = document.createElement("input");
    document.body.append(button, search);
    const focused = holdKeys(window);
    expect(press(document.body, "a")).toBe(true);
    button.focus();
    expect(press(button, "b")).toBe(true);
    search.focus();
    expect(press(search, "c")).toBe(false);
    expect([focused.redirected(), focused.release()]).toEqual([true, "ab"]);
    button.remove();
    search.remove();

    vi.useFakeTimers();
    const hold = holdKeys(window, 1000);
    expect(press(document.body, "a")).toBe(true);
    vi.advanceTimersByTime(1000);
    expect(press(document.body, "b")).toBe(false);
    expect([hold.redirected(), hold.release()]).toEqual([false, "a"]);
  });
});

describe("the keys held for a created note", () => {
  it("go to that note in its own folder only; a folder opened meanwhile showing the same path gets none", () => {
    const handOff = keysForCreatedNote();
    const hold = holdKeys(window);
    handOff.hold("/a", "x.md", hold);
    press(document.body, "h");
    // Another note of the same folder is shown first: the keys keep waiting.
    expect(handOff.take("/a", "y.md")).toBeNull();
    expect(handOff.take("/a", "x.md")?.release()).toBe("h");

    const left = holdKeys(window);
    handOff.hold("/a", "x.md", left);
    press(document.body, "i");
    expect(handOff.take("/b", "x.md")).toBeNull();
    // Let go: the next keys pass, and the note is not handed them later.
    expect(press(document.body, "j")).toBe(false);
    expect(handOff.take("/a", "x.md")).toBeNull();
  });
});
