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

/**
 * Where a note's first line starts: after a byte-order mark opening the note
 * (one saved by some Windows editors), which the preview does not count as
 * part of that line either.
 */
export const firstLineStart = (text: string): number => (text.charCodeAt(0) === 0xfeff ? 1 : 0);

export function extractOutline(text: string | null | undefined): OutlineItem[] {
  if (!text) return [];
  const items: OutlineItem[] = [];
  // Runs at every keystroke on the whole note: only lines that open with
  // "#" are cut out and matched.
  for (let start = firstLineStart(text), line = 1; start <= text.length; line++) {
    let end = text.indexOf("\n", start);
    if (end === -1) end = text.length;
    if (text.charCodeAt(start) === 35 /* # */) {
      const m = HEADING.exec(text.slice(start, end));
      // The pattern would give a run followed only by white space a blank
      // heading (one space lent to the text); such a line is no heading.
      if (m && m[2].trim() !== "") items.push({ level: m[1].length, text: m[2], line });
    }
    start = end + 1;
  }
  return items;
}
