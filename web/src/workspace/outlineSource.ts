// The text the tree's outline is built from. A key typed in a paragraph
// leaves the outline as it is, so the tree keeps the text it was last given
// and does not render again; a text whose outline differs in any heading,
// level or line is passed on.
import { differingStretch } from "../lib/differingStretch";
import { extractOutline, type OutlineItem } from "../lib/outline";

const sameOutline = (a: OutlineItem[], b: OutlineItem[]) =>
  a.length === b.length && a.every((x, i) => x.line === b[i].line && x.level === b[i].level && x.text === b[i].text);

export function outlineSourceKeeper() {
  let shown: { text: string; outline: OutlineItem[] } | null = null;
  return (text: string): string => {
    if (shown?.text === text) return text;
    const outline = extractOutline(text);
    if (shown && sameOutline(shown.outline, outline)) return shown.text;
    shown = { text, outline };
    return text;
  };
}

/**
 * The line, in the editor's text now, of what stood on `line` of the text the
 * outline was built from. The outline follows the editor a little later (on
 * a long note up to a second), so keys typed meanwhile may have moved the
 * heading clicked. The two texts differ in one stretch, as typing leaves
 * them: a line after it moves by the line breaks it gained or lost; a line
 * before it, or in it, keeps its number.
 */
export function lineNow(shownText: string, nowText: string, line: number): number {
  if (shownText === nowText) return line;
  const { head, tail } = differingStretch(shownText, nowText);
  let start = 0;
  for (let n = 1; n < line; n++) {
    const end = shownText.indexOf("\n", start);
    if (end < 0) return line;
    start = end + 1;
  }
  if (start < shownText.length - tail) return line;
  const breaks = (text: string) => text.split("\n").length - 1;
  return (
    line + breaks(nowText.slice(head, nowText.length - tail)) - breaks(shownText.slice(head, shownText.length - tail))
  );
}
