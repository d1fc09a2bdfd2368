// 1-based line and column of a character offset, counted in UTF-16 code
// units as the editor counts offsets.
export function offsetToLineCol(text: string, offset: number): { line: number; col: number } {
  if (!(offset > 0)) return { line: 1, col: 1 };
  const pieces = text.slice(0, Math.min(offset, text.length)).split("\n");
  return { line: pieces.length, col: pieces[pieces.length - 1].length + 1 };
}
