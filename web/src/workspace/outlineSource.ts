// The text the tree's outline is built from. A key typed in a paragraph
// leaves the outline as it is, so the tree keeps the text it was last given
// and does not render again; a text whose outline differs in any heading,
// level or line is passed on.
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
