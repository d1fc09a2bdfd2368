import { describe, expect, it } from "vitest";
import { EditorSelection, EditorState } from "@codemirror/state";
import {
  appendSpec,
  insertSpec,
  insertTableSpec,
  TABLE_TEMPLATE,
  wrapCodeSpec,
  wrapSelectionSpec,
} from "./editorCommands";

// "[" and "]" mark the selection in a case's text, "|" a cursor.
function stateOf(marked: string) {
  const cursor = marked.indexOf("|");
  const from = cursor >= 0 ? cursor : marked.indexOf("[");
  const to = cursor >= 0 ? cursor : marked.indexOf("]") - 1;
  const doc = marked.replace(/[|[\]]/g, "");
  return EditorState.create({ doc, selection: EditorSelection.single(from, to) });
}

function marked(state: EditorState) {
  const { from, to } = state.selection.main;
  const doc = state.doc.toString();
  return from === to
    ? doc.slice(0, from) + "|" + doc.slice(from)
    : doc.slice(0, from) + "[" + doc.slice(from, to) + "]" + doc.slice(to);
}

const apply = (state: EditorState, spec: ReturnType<typeof insertSpec>) => state.update(spec).state;

type Op = (s: EditorState) => ReturnType<typeof insertSpec>;
const bold: Op = (s) => wrapSelectionSpec(s, "**", "**");
const link: Op = (s) => wrapSelectionSpec(s, "[", "](url)");
const heading: Op = (s) => insertSpec(s, "## ");

// Offsets are UTF-16 code units: "汉" is one unit, "😀" two.
const cases: [string, Op, string, string][] = [
  ["bold on a cursor", bold, "a|b", "a**[文本]**b"],
  ["bold on a selection", bold, "x[abc]y", "x**[abc]**y"],
  ["bold after CJK", bold, "汉字[词]", "汉字**[词]**"],
  ["bold after an emoji", bold, "😀[ok]", "😀**[ok]**"],
  ["bold around an emoji", bold, "a[😀]b", "a**[😀]**b"],
  ["link on a cursor", link, "|", "[[文本]](url)"],
  ["heading replaces the selection", heading, "x [title] y", "x ## | y"],
  ["task at the cursor, not the line start", (s) => insertSpec(s, "- [ ] "), "ab|cd", "ab- [ ] |cd"],
  ["inline code", wrapCodeSpec, "[x]", "`[x]`"],
  ["inline code on a cursor", wrapCodeSpec, "中|", "中`[code]`"],
  ["fenced code on two lines", wrapCodeSpec, "p[a\nb]q", "p\n```[\na\nb\n]```\nq"],
  ["append after an emoji", (s) => appendSpec(s, "\n续"), "|😀", "😀\n续|"],
];

describe("editor handle edits", () => {
  it.each(cases)("%s", (_, op, before, after) => {
    expect(marked(apply(stateOf(before), op(stateOf(before))))).toBe(after);
  });

  it("inserts the table alone at the very start, a line break after it when text follows, framed by line breaks elsewhere", () => {
    expect(marked(apply(stateOf("|"), insertTableSpec(stateOf("|"))))).toBe(`${TABLE_TEMPLATE}|`);
    const s = stateOf("ab|");
    expect(marked(apply(s, insertTableSpec(s)))).toBe(`ab\n${TABLE_TEMPLATE}\n|`);
    // At the start of a note with text, its first line stays a line of its own
    // instead of joining the table's last row.
    const first = stateOf("|# 计划\n正文");
    expect(marked(apply(first, insertTableSpec(first)))).toBe(`${TABLE_TEMPLATE}\n|# 计划\n正文`);
    const all = stateOf("[旧]");
    expect(marked(apply(all, insertTableSpec(all)))).toBe(`${TABLE_TEMPLATE}|`);
    expect(TABLE_TEMPLATE.split("\n")).toHaveLength(5);
  });

  it("reports CR LF text with LF line ends after an edit, with the same lines", () => {
    const s = EditorState.create({ doc: "a\r\nb\r\nc", selection: { anchor: 1 } });
    expect(s.doc.lines).toBe(3);
    expect(apply(s, insertSpec(s, "!")).doc.toString()).toBe("a!\nb\nc");
  });
});
