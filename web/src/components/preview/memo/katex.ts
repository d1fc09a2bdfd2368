// KaTeX as rehype-katex calls it in the preview: renderToString with memory
// per formula and options.
import katex, { type KatexOptions } from "katex";
import { remember } from "./renderMemo";

const renderToString = remember(
  (tex: string, options?: KatexOptions) => katex.renderToString(tex, options),
  (tex, options) => `${JSON.stringify(options ?? null)}\n${tex}`,
);

export default { ...katex, renderToString };
