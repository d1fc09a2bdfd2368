import { useEffect, useRef, type DependencyList } from "react";

type Cleanup = void | (() => void);

// Runs `run` once the dependencies have stayed the same for `delay` ms. Each
// change cancels the waiting timer and runs the clean-up that the previous
// run returned; so does unmounting.
export function useDebouncedEffect(run: () => Cleanup, dependencies: DependencyList, delay: number): void {
  const cleanup = useRef<Cleanup>(undefined);

  useEffect(() => {
    const previous = cleanup.current;
    cleanup.current = undefined;
    if (typeof previous === "function") previous();
    const timer = setTimeout(() => {
      cleanup.current = run();
    }, delay);
    return () => clearTimeout(timer);
    // The caller's dependencies stand for `run`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [...dependencies, delay]);

  useEffect(
    () => () => {
      const last = cleanup.current;
      cleanup.current = undefined;
      if (typeof last === "function") last();
    },
    [],
  );
}
