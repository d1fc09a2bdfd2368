// The editor handle's edits as transaction specs over an editor state, so that
// they can be checked without a view. Positions are UTF-16 offsets, as the
// editor's own.
import { EditorSelection, type EditorState, type TransactionSpec } from "@codemirror/state";

export const PLACEHOLDER_TEXT = "文本";
export const CODE_PLACEHOLDER = "code";

export const TABLE_TEMPLATE = [
  "| Header 1 | Header 2 | Header 3 |",
  "|----------|----------|----------|",
  "| Cell 1   | Cell 2   | Cell 3   |",
  "| Cell 4   | Cell 5   | Cell 6   |",
  "| Cell 7   | Cell 8   | Cell 9   |",
].join("\n");

const main = (state: EditorState) => state.selection.main;

/** Replaces the main selection by the text; the cursor goes after it. */
export function insertSpec(state: EditorState, text: string): TransactionSpec {
  const { from, to } = main(state);
  return { changes: { from, to, insert: text }, selection: { anchor: from + text.length } };
}

/** Inserts the text at the end of the document; the cursor goes after it. */
export function appendSpec(state: EditorState, text: string): TransactionSpec {
  const end = state.doc.length;
  return { changes: { from: end, insert: text }, selection: { anchor: end + text.length } };
}

/** before + (selection or the placeholder) + after, with the inner text selected. */
export function wrapSelectionSpec(state: EditorState, before: string, after: string): TransactionSpec {
  const { from, to } = main(state);
  const inner = from === to ? PLACEHOLDER_TEXT : state.sliceDoc(from, to);
  const start = from + before.length;
  return {
    changes: { from, to, insert: before + inner + after },
    selection: EditorSelection.single(start, start + inner.length),
  };
}

/** A fenced block around a multi-line selection, else inline code. */
export function wrapCodeSpec(state: EditorState): TransactionSpec {
  const { from, to } = main(state);
  const text = state.sliceDoc(from, to);
  if (text.includes("\n")) {
    const insert = `\n\`\`\`\n${text}\n\`\`\`\n`;
    return {
      changes: { from, to, insert },
      selection: EditorSelection.single(from + 4, from + insert.length - 4),
    };
  }
  const inner = text === "" ? CODE_PLACEHOLDER : text;
  return {
    changes: { from, to, insert: `\`${inner}\`` },
    selection: EditorSelection.single(from + 1, from + 1 + inner.length),
  };
}

/** The three-column table; framed by line breaks unless it starts the document. */
export function insertTableSpec(state: EditorState): TransactionSpec {
  const { from, to } = main(state);
  if (from !== 0) return insertSpec(state, `\n${TABLE_TEMPLATE}\n`);
  // Text after it would otherwise join the table's last row.
  return insertSpec(state, to < state.doc.length ? `${TABLE_TEMPLATE}\n` : TABLE_TEMPLATE);
}
