// lowlight as rehype-highlight uses it in the preview: each highlighter it
// creates remembers its answer per language, code and options.
import { createLowlight as create } from "lowlight";
import { remember } from "./renderMemo";

export { all, common } from "lowlight";

export function createLowlight(...args: Parameters<typeof create>): ReturnType<typeof create> {
  const lowlight = create(...args);
  const highlight = remember(lowlight.highlight, (language, value, options) =>
    JSON.stringify([language, options ?? null, value]),
  );
  return { ...lowlight, highlight };
}
