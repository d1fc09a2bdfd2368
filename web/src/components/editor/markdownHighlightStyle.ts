// Colours and weights of the Markdown tokens in the editor (theme tokens).
import { HighlightStyle } from "@codemirror/language";
import { tags as t } from "@lezer/highlight";

const muted = "var(--color-text-muted)";

export const markdownHighlightStyle = HighlightStyle.define([
  { tag: t.heading1, color: "var(--color-syntax-h)", fontWeight: "700", fontSize: "1.4em" },
  { tag: t.heading2, color: "var(--color-syntax-h)", fontWeight: "700", fontSize: "1.2em" },
  { tag: t.heading3, color: "var(--color-syntax-h)", fontWeight: "600" },
  { tag: [t.heading4, t.heading5, t.heading6], color: "var(--color-syntax-h)", fontWeight: "600" },
  { tag: t.strong, color: "var(--color-syntax-bold)", fontWeight: "700" },
  { tag: t.emphasis, color: "var(--color-text-primary)", fontStyle: "italic" },
  { tag: t.link, color: "var(--color-syntax-link)", textDecoration: "underline" },
  { tag: t.url, color: "var(--color-syntax-link)" },
  { tag: t.list, color: "var(--color-text-secondary)" },
  { tag: t.quote, color: muted, fontStyle: "italic" },
  { tag: t.monospace, color: "var(--color-accent-violet)" },
  // The Markdown parser tags its markup marks (#, *, -, >, fences) as processing instructions.
  { tag: [t.meta, t.processingInstruction], color: muted },
]);
