// Where two texts differ, as one stretch: the lengths of their common start
// and common end (never overlapping). Typing, a reload or an insert leaves
// two texts that differ in one such stretch.
export function differingStretch(a: string, b: string): { head: number; tail: number } {
  const max = Math.min(a.length, b.length);
  let head = 0;
  while (head < max && a.charCodeAt(head) === b.charCodeAt(head)) head++;
  let tail = 0;
  while (tail < max - head && a.charCodeAt(a.length - 1 - tail) === b.charCodeAt(b.length - 1 - tail)) tail++;
  return { head, tail };
}
