// What the preview's worker sends the page: the rendered tree cut into
// blocks, each under a number that stands for its content. A block the page
// already holds is sent as its number only.

/** A React element as plain data: what `jsx(type, props, key)` would be called with. */
export interface ElementData {
  type: string;
  props: Record<string, unknown> & { children?: NodeData | NodeData[] };
  key?: string;
}
export type NodeData = ElementData | string;

/** The fragment type of the data: the top of a block, never a tag name. */
export const FRAGMENT = "#fragment";

/**
 * One piece of the tree: an element and the text nodes after it, as data
 * (`leaf`); or a large element whose children are blocks of their own
 * (`box`), followed by its text nodes. The root of a render is a box of
 * type `FRAGMENT`.
 */
export type BlockData =
  | { id: number; leaf: NodeData[] }
  | { id: number; box: { type: string; props: Record<string, unknown>; kids: number[]; tail: string[] } };

export type RenderRequest = { seq: number; text: string };

/** Blocks come children first, so each one's kids are either earlier in the list or held already. */
export type RenderReply = { seq: number; root: number; blocks: BlockData[] } | { seq: number; error: string };
