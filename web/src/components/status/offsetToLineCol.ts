// 1-based line and column of a character offset, counted in UTF-16 code
// units as the editor counts offsets. Runs at every keystroke on the whole
// note, so it counts line breaks in place instead of cutting the text.
export function offsetToLineCol(text: string, offset: number): { line: number; col: number } {
  if (!(offset > 0)) return { line: 1, col: 1 };
  // A note read with CR LF or CR line ends is, until its first edit, not yet
  // the text the editor's offsets count in: there each line end is one "\n".
  // Only what comes before the cursor counts, at most two units per offset.
  const head = text.length > 2 * offset ? text.slice(0, 2 * offset + 1) : text;
  if (head.includes("\r")) text = head.replace(/\r\n?/g, "\n");
  const end = Math.min(offset, text.length);
  let line = 1;
  let start = 0;
  for (let nl = text.indexOf("\n"); nl !== -1 && nl < end; nl = text.indexOf("\n", nl + 1)) {
    line++;
    start = nl + 1;
  }
  return { line, col: end - start + 1 };
}
