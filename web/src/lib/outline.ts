// The heading scan of a note's text. The outline panel and the chat panel's
// "#" mentions both call extractOutline, so they always see the same headings.
// Pure: no state, no failure.

export interface OutlineItem {
  /** 1 to 6: the number of "#" that open the line. */
  level: number;
  /** The heading text, trailing white space removed. */
  text: string;
  /** 1-based; lines are the pieces between "\n" ("\r" is not a break). */
  line: number;
}

// JavaScript's \s is the white-space set we want (tabs, spaces, no-break and
// ideographic spaces, U+FEFF, line terminators), and "." stops at "\r",
// U+2028 and U+2029, so a "\r" inside the text is never a heading while one
// at the end of a CR LF line goes with the trailing white space.
const HEADING = /^(#{1,6})\s+(.+?)\s*$/;

export function extractOutline(text: string | null | undefined): OutlineItem[] {
  if (!text) return [];
  const items: OutlineItem[] = [];
  const lines = text.split("\n");
  for (let i = 0; i < lines.length; i++) {
    const m = HEADING.exec(lines[i]);
    // The pattern would give a run followed only by white space a blank
    // heading (one space lent to the text); such a line is no heading.
    if (!m || m[2].trim() === "") continue;
    items.push({ level: m[1].length, text: m[2], line: i + 1 });
  }
  return items;
}
