// The preview's rendering pipeline: GFM and math on CommonMark, HTML written
// in the note parsed into the tree, then sanitised (the library's default
// allow-list plus only the math and language classes the next steps read),
// math by KaTeX, code by highlight.js's common grammars, addresses cleaned.
import type { Options } from "react-markdown";
import { defaultUrlTransform } from "react-markdown";
import type { Processor } from "unified";
import { gfm } from "micromark-extension-gfm";
import { gfmFromMarkdown } from "mdast-util-gfm";
import { math } from "micromark-extension-math";
import { mathFromMarkdown } from "mdast-util-math";
import rehypeRaw from "rehype-raw";
import rehypeSanitize, { defaultSchema } from "rehype-sanitize";
import rehypeKatex from "rehype-katex";
import rehypeHighlight from "rehype-highlight";
import { common } from "lowlight";
import type { KatexOptions } from "katex";

// The parser's syntax extensions, as remark-gfm and remark-math register them,
// without their Markdown writers: the preview only ever parses.
type SyntaxData = { micromarkExtensions?: unknown[]; fromMarkdownExtensions?: unknown[] };
function syntax(micromark: () => unknown, fromMarkdown: () => unknown) {
  return function (this: Processor) {
    const data = this.data() as SyntaxData;
    (data.micromarkExtensions ??= []).push(micromark());
    (data.fromMarkdownExtensions ??= []).push(fromMarkdown());
  };
}
export const remarkGfmSyntax = syntax(() => gfm(), gfmFromMarkdown);
export const remarkMathSyntax = syntax(() => math(), mathFromMarkdown);

export const sanitizeSchema = {
  ...defaultSchema,
  attributes: {
    ...defaultSchema.attributes,
    code: [["className", /^language-./, "math-inline", "math-display"]],
  },
};

// Bounds on TeX macro expansion and sizes, so a note cannot make KaTeX loop or
// draw an endless box; a formula over them renders as a TeX error.
export const katexOptions: KatexOptions = { maxExpand: 1000, maxSize: 100 };

export const previewOptions: Pick<Options, "remarkPlugins" | "rehypePlugins" | "urlTransform"> = {
  remarkPlugins: [remarkGfmSyntax, remarkMathSyntax],
  rehypePlugins: [
    rehypeRaw,
    [rehypeSanitize, sanitizeSchema],
    [rehypeKatex, katexOptions],
    [rehypeHighlight, { languages: common, detect: false }],
  ],
  urlTransform: defaultUrlTransform,
};

/** Schemes a link may open outside the page. */
export const OPENABLE_SCHEMES = new Set(["http:", "https:", "mailto:", "tel:"]);
