// The value of the last committed render, for handlers, timers and answers
// made in earlier renders. It is written once the render commits, never
// during it: a render that React throws away, or runs ahead of the screen
// under a transition, leaves what the handlers see as it was.
import { useCallback, useLayoutEffect, useRef } from "react";

/** A ref holding the value of the last committed render. */
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}

/** A function of stable identity that calls the `fn` of the last committed render. */
export function useLatestCallback<A extends unknown[], R>(fn: ((...args: A) => R) | undefined) {
  const latest = useLatest(fn);
  return useCallback((...args: A) => latest.current?.(...args) as R, [latest]);
}
