// The HTML-to-tree step rehype-katex uses on KaTeX's markup, with memory per
// markup. It parses with parse5 (a worker has no document to parse in) and
// asks for neither source positions nor parse errors, which nothing reads.
import type { Root } from "hast";
import { fromParse5 } from "hast-util-from-parse5";
import { parse, parseFragment } from "parse5";
import { remember } from "./renderMemo";

export const fromHtmlIsomorphic = remember(
  (value: string, options?: { fragment?: boolean }): Root => {
    const parsed = options?.fragment
      ? parseFragment(value, { scriptingEnabled: false })
      : parse(value, { scriptingEnabled: false });
    const tree = fromParse5(parsed) as Root;
    delete tree.data;
    return tree;
  },
  (value, options) => `${options?.fragment ? "f" : "d"}${value}`,
);
