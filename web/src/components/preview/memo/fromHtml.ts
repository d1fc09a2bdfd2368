// The HTML-to-tree step rehype-katex uses on KaTeX's markup, in its parse5
// form (a worker has no document to parse in) and with memory per markup.
import type { Root } from "hast";
import { fromHtml, type Options } from "hast-util-from-html";
import { removePosition } from "unist-util-remove-position";
import { remember } from "./renderMemo";

export const fromHtmlIsomorphic = remember(
  (value: string, options?: Pick<Options, "fragment">): Root => {
    const tree = fromHtml(value, options);
    removePosition(tree, { force: true });
    delete tree.data;
    return tree;
  },
  (value, options) => `${options?.fragment ? "f" : "d"}${value}`,
);
