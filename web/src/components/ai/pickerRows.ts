// The rows of the mention picker for the mention being typed: notes of the
// repository for "@", headings of the open note for "#".
import type { NoteEntry } from "../../bridge/types";
import type { ActiveMention } from "../../lib/mentions";
import type { OutlineItem } from "../../lib/outline";

export interface PickerItem {
  id: string;
  /** What is inserted. */
  value: string;
  label: string;
  hint: string;
}

export const mentionLimit = 50;

export interface PickerRows {
  rows: PickerItem[];
  totalMatches: number;
}

export function pickerRows(
  mention: ActiveMention,
  notes: readonly NoteEntry[],
  outline: readonly OutlineItem[],
): PickerRows {
  const query = mention.query.toLowerCase();
  if (mention.sigil === "@") {
    const matches = notes.filter((n) => n.path.toLowerCase().includes(query) || n.name.toLowerCase().includes(query));
    return {
      totalMatches: matches.length,
      rows: matches.slice(0, mentionLimit).map((n) => ({
        id: n.path,
        value: n.path,
        label: n.name.replace(/\.md$/i, ""),
        hint: n.path,
      })),
    };
  }
  const matches = outline.filter((item) => item.text.toLowerCase().includes(query));
  return {
    totalMatches: matches.length,
    rows: matches.slice(0, mentionLimit).map((item) => ({
      id: `${item.line}-${item.text}`,
      // A backtick cannot stand inside a mention; the heading is found without it.
      value: item.text.replaceAll("`", ""),
      label: item.text,
      hint: "#".repeat(item.level),
    })),
  };
}
