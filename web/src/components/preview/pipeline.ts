// The preview's rendering pipeline: GFM and math on CommonMark, HTML written
// in the note parsed into the tree, then sanitised (the library's default
// allow-list plus only the math and language classes the next steps read),
// math by KaTeX, code by highlight.js's common grammars, addresses cleaned.
// `previewOptions` is the list as react-markdown takes it; the preview's
// worker builds the same processor from the same lists and finishes the tree
// as react-markdown does (`createPreviewProcessor`, `finishTree`).
import type { Root } from "hast";
import type { Options } from "react-markdown";
import { defaultUrlTransform } from "react-markdown";
import { urlAttributes } from "html-url-attributes";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified, type PluggableList, type Processor } from "unified";
import { visit } from "unist-util-visit";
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

// The sanitiser compares schemes as written, so it would drop "HTTPS://…":
// addresses are left to the clean-up at the end, which keeps its schemes in
// any letter case and empties every other. An image's long description is
// an address that clean-up does not check, so it goes.
export const sanitizeSchema = {
  ...defaultSchema,
  protocols: {},
  attributes: {
    ...defaultSchema.attributes,
    img: defaultSchema.attributes!.img!.filter((name) => name !== "longDesc"),
    code: [["className", /^language-./, "math-inline", "math-display"]],
  },
};

// Bounds on TeX macro expansion and sizes, so a note cannot make KaTeX loop or
// draw an endless box; a formula over them renders as a TeX error.
export const katexOptions: KatexOptions = { maxExpand: 1000, maxSize: 100 };

const remarkPlugins: PluggableList = [remarkGfmSyntax, remarkMathSyntax];
/** The raw-HTML step, and the steps after it, for the preview's worker that runs them on part of a tree. */
export const rawHtml: PluggableList = [rehypeRaw];
export const afterRaw: PluggableList = [
  [rehypeSanitize, sanitizeSchema],
  [rehypeKatex, katexOptions],
  [rehypeHighlight, { languages: common, detect: false }],
];
const rehypePlugins: PluggableList = [...rawHtml, ...afterRaw];

export const previewOptions: Pick<Options, "remarkPlugins" | "rehypePlugins" | "urlTransform"> = {
  remarkPlugins,
  rehypePlugins,
  urlTransform: defaultUrlTransform,
};

/** Markdown text in, the sanitised and rendered HTML tree out (run with `runSync`). */
export function createPreviewProcessor() {
  return unified()
    .use(remarkParse)
    .use(remarkPlugins)
    .use(remarkRehype, { allowDangerousHtml: true })
    .use(rehypePlugins)
    .freeze();
}

/**
 * The last step before React elements, in place: raw HTML still left is
 * shown as its text and every address attribute goes through the clean-up.
 */
export function finishTree(tree: Root): Root {
  visit(tree, (node, index, parent) => {
    if (node.type === "raw" && parent && typeof index === "number") {
      parent.children[index] = { type: "text", value: node.value };
      return index;
    }
    if (node.type === "element") {
      for (const key in urlAttributes) {
        if (!Object.hasOwn(urlAttributes, key) || !Object.hasOwn(node.properties, key)) continue;
        const test = urlAttributes[key];
        if (test === null || test.includes(node.tagName))
          node.properties[key] = defaultUrlTransform(String(node.properties[key] || ""));
      }
    }
  });
  return tree;
}
