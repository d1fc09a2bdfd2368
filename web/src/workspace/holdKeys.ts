// A user who creates a note types on at once, but for the few round trips
// until its editor exists (the note created, the tree listed, the note read)
// the keys reach the create form, which is about to close, and then no
// element at all. Meanwhile they are held here: the text they make is kept
// (Enter as a line end, Backspace taking back the last character) and handed
// to the editor when it shows the note. So is the text an input method
// commits meanwhile (it still shows in the closing form). Keys with Ctrl, Alt
// or Meta and those that make no text pass as usual, and so do all keys after
// a pointer press or once a text field takes the focus (Ctrl+K to the search).
export const HOLD_MAX_MS = 5000;

export interface KeyHold {
  /** Ends the hold and gives the text typed while it lasted. */
  release: () => string;
  /**
   * Ends the hold and gives the text only its keys made: for the field that
   * stays open, which shows what an input method committed itself.
   */
  releaseKeys: () => string;
  /** True once a pointer press or a text field taking the focus ended the hold. */
  redirected: () => boolean;
}

export function holdKeys(target: EventTarget = window, maxMs = HOLD_MAX_MS): KeyHold {
  // Each held character, and whether a composition (not a key) committed it.
  let held: { char: string; composed: boolean }[] = [];
  let redirected = false;
  const add = (text: string, composed = false) => {
    for (const char of text) held.push({ char, composed });
  };
  const onKey = (event: Event) => {
    const e = event as KeyboardEvent;
    if (e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return;
    if (e.key === "Enter") add("\n");
    else if (e.key === "Backspace" && held.length > 0) held.pop();
    else if (Array.from(e.key).length === 1) add(e.key);
    else return;
    e.preventDefault();
    e.stopPropagation();
  };
  const onInput = (event: Event) => {
    const e = event as InputEvent;
    if (e.inputType !== "insertText" || !e.data) return;
    add(e.data);
    e.preventDefault();
  };
  const onCommit = (event: Event) => add((event as CompositionEvent).data ?? "", true);
  const listeners: [string, (e: Event) => void][] = [
    ["keydown", onKey],
    ["beforeinput", onInput],
    ["compositionend", onCommit],
  ];
  const onFocus = (event: Event) => {
    const t = event.target;
    const editable =
      t instanceof HTMLInputElement ||
      t instanceof HTMLTextAreaElement ||
      (t instanceof HTMLElement && t.isContentEditable);
    if (editable) redirect();
  };
  const stop = () => {
    clearTimeout(timer);
    for (const [kind, listener] of listeners) target.removeEventListener(kind, listener, true);
    target.removeEventListener("mousedown", redirect, true);
    target.removeEventListener("focusin", onFocus, true);
  };
  const redirect = () => {
    redirected = true;
    stop();
  };
  for (const [kind, listener] of listeners) target.addEventListener(kind, listener, true);
  // A press, or a field taking the focus, chooses where the next keys go;
  // what was held before stays held.
  target.addEventListener("mousedown", redirect, true);
  target.addEventListener("focusin", onFocus, true);
  // Never held for good: a note that does not come lets the keys pass again.
  const timer = setTimeout(stop, maxMs);
  const take = (keysOnly: boolean) => {
    stop();
    const typed = held.filter((h) => !(keysOnly && h.composed)).map((h) => h.char);
    held = [];
    return typed.join("");
  };
  return {
    release: () => take(false),
    releaseKeys: () => take(true),
    redirected: () => redirected,
  };
}

/**
 * The keys held for the note just created, waiting for the editor to show it.
 * They belong to that note in the folder it was created in: a folder opened
 * meanwhile may show a note of the same path, and gets none of them.
 */
export function keysForCreatedNote() {
  let waiting: { repo: string | null; path: string; typed: KeyHold } | null = null;
  const drop = () => {
    waiting?.typed.release();
    waiting = null;
  };
  return {
    hold(repo: string | null, path: string, typed: KeyHold) {
      drop();
      waiting = { repo, path, typed };
    },
    /** The keys, when the note shown is theirs; keys of another folder are let go. */
    take(repo: string | null, path: string | null): KeyHold | null {
      if (waiting && waiting.repo !== repo) drop();
      if (!waiting || path === null || waiting.path !== path) return null;
      const { typed } = waiting;
      waiting = null;
      return typed;
    },
    /** Lets the keys go when the note could not be opened. */
    giveUp(repo: string | null, path: string) {
      if (waiting?.repo === repo && waiting.path === path) drop();
    },
  };
}
