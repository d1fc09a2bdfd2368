// Keystrokes can still be on their way to the page when a click or the
// shell's quit request arrives: the web view hands key events over one at a
// time, while mouse events and shell events have their own road and can
// overtake them. Before the shown note changes (another note opened, another
// tab chosen) or the tabs are written for good (quit, another folder), the
// workspace waits until input has been quiet for a moment, so every key
// lands in the note it was typed into.
export const INPUT_QUIET_MS = 250;
// Keys typed this close before a press may still be queued behind it, and a
// loaded machine can hand them over more than the quiet time apart; then the
// wait asks for a longer quiet.
export const TYPED_BEFORE_PRESS_MS = 150;
export const INPUT_LONG_QUIET_MS = 1000;
export const INPUT_WAIT_MAX_MS = 5000;

const INPUT_EVENTS = ["keydown", "keyup", "beforeinput", "input", "compositionupdate"];

// Watches `target`'s input events; `settled()` resolves after `quietMs`
// without one (`longQuietMs` when the last key seen was typed just before the
// last press, going by the times the events carry), or after `maxMs` at most.
export function watchInput(
  target: EventTarget,
  quietMs = INPUT_QUIET_MS,
  maxMs = INPUT_WAIT_MAX_MS,
  longQuietMs = INPUT_LONG_QUIET_MS,
) {
  let last = -Infinity;
  let keyTyped = -Infinity;
  let pressed = -Infinity;
  const seen = (e: Event) => {
    last = performance.now();
    if (e.type === "keydown") keyTyped = e.timeStamp;
  };
  const onPress = (e: Event) => void (pressed = e.timeStamp);
  for (const kind of INPUT_EVENTS) target.addEventListener(kind, seen, true);
  target.addEventListener("mousedown", onPress, true);
  const quietNeeded = () => {
    const typedBeforePress = pressed - keyTyped;
    return typedBeforePress >= 0 && typedBeforePress < TYPED_BEFORE_PRESS_MS ? longQuietMs : quietMs;
  };
  return {
    settled: () =>
      new Promise<void>((resolve) => {
        const started = performance.now();
        const check = () => {
          const now = performance.now();
          const quiet = quietNeeded();
          if (now - last >= quiet || now - started >= maxMs) resolve();
          else setTimeout(check, Math.min(quiet - (now - last), maxMs - (now - started)));
        };
        check();
      }),
    stop: () => {
      for (const kind of INPUT_EVENTS) target.removeEventListener(kind, seen, true);
      target.removeEventListener("mousedown", onPress, true);
    },
  };
}

// A click can also overtake keys typed before it and move the focus first,
// so those keys reach whatever the click focused: a space or Enter typed
// into a note would open the tree row just pressed instead. Every event
// carries the time its input happened; a key older than the last press goes
// back to the element that had the focus when it was typed, and the element
// pressed never sees it. The key's text then lands there (the browser looks
// for the focused element again after keydown), and so do the keys behind it.
export function keepKeysWithTheirFocus(target: EventTarget, doc: Document) {
  let press: { at: number; focused: Element | null } | null = null;
  const onPress = (e: Event) => void (press = { at: e.timeStamp, focused: doc.activeElement });
  const onKey = (e: Event) => {
    if (!press || e.timeStamp >= press.at) return;
    const before = press.focused;
    if (!(before instanceof HTMLElement) || before === doc.body || !before.isConnected) return;
    if (doc.activeElement === before) return;
    e.stopPropagation();
    before.focus({ preventScroll: true });
  };
  target.addEventListener("mousedown", onPress, true);
  target.addEventListener("keydown", onKey, true);
  return () => {
    target.removeEventListener("mousedown", onPress, true);
    target.removeEventListener("keydown", onKey, true);
  };
}

// The page's own input, watched for the page's lifetime.
const pageInput = typeof window === "undefined" ? null : watchInput(window);
if (typeof window !== "undefined") keepKeysWithTheirFocus(window, document);

/** Resolves once the keystrokes already on their way have reached the page. */
export const inputSettled = (): Promise<void> => pageInput?.settled() ?? Promise.resolve();
