// Memory for the pure steps inside the preview's pipeline (a formula's KaTeX
// markup and its tree, a code block's highlighting): the same input gives the
// same answer, so an answer is kept and given again, a thrown error thrown
// again. What a render did not ask for is forgotten after the next one, so
// the memory follows the note instead of growing with every edit. The
// answers are shared between renders: no later step changes them.

type Kept = { value: unknown } | { error: unknown };

const memories: { turn: () => void }[] = [];

/** `fn` with memory, keyed by `key` of its arguments. */
export function remember<A extends unknown[], R>(
  fn: (...args: A) => R,
  key: (...args: A) => string,
): (...args: A) => R {
  let now = new Map<string, Kept>();
  let before = new Map<string, Kept>();
  memories.push({
    turn() {
      before = now;
      now = new Map();
    },
  });
  return (...args: A): R => {
    const k = key(...args);
    let kept = now.get(k) ?? before.get(k);
    if (!kept) {
      try {
        kept = { value: fn(...args) };
      } catch (error) {
        kept = { error };
      }
    }
    now.set(k, kept);
    if ("error" in kept) throw kept.error;
    return kept.value as R;
  };
}

/** Called as each render starts: what the render before last used and the last did not is dropped. */
export function startRender(): void {
  for (const m of memories) m.turn();
}
