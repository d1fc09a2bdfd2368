// The editor's light theme (theme tokens). The selection colour is forced so
// that no other selection style, focused or not, shows through.
import { EditorView } from "@codemirror/view";

const SELECTION = "#a8caf9 !important";

export const editorTheme = EditorView.theme(
  {
    "&": {
      height: "100%",
      backgroundColor: "var(--color-bg-surface)",
      color: "var(--color-text-primary)",
      fontFamily: "var(--font-mono)",
      fontSize: "13px",
      lineHeight: "1.7",
    },
    "&.cm-focused": { outline: "none" },
    ".cm-scroller": { overflow: "auto", fontFamily: "var(--font-mono)", lineHeight: "1.7" },
    ".cm-content": { padding: "16px 20px", caretColor: "var(--color-primary)" },
    ".cm-cursor, .cm-dropCursor": { borderLeftColor: "var(--color-primary)" },
    ".cm-gutters": {
      backgroundColor: "var(--color-bg-surface)",
      color: "var(--color-linenum)",
      borderRight: "1px solid var(--color-border-subtle)",
      paddingRight: "8px",
    },
    ".cm-activeLine": { backgroundColor: "rgb(248 250 253 / 60%)" },
    // The line is painted over the drawn selection, which would show paler on
    // the cursor's line than on the others: no line tint while text is selected.
    "& .cm-scroller:has(> .cm-selectionLayer .cm-selectionBackground) .cm-activeLine": {
      backgroundColor: "transparent",
    },
    "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground":
      { backgroundColor: SELECTION },
    ".cm-content ::selection, .cm-line::selection, .cm-line ::selection": { backgroundColor: SELECTION },
  },
  { dark: false },
);
