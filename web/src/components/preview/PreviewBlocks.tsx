// The rendered note as React elements: one memoised component per block, so
// an answer of the preview's worker re-renders only the blocks it changed
// (and the boxes that hold them). Blocks render no element of their own.
import { Fragment, createElement, memo, type ReactNode } from "react";
import { FRAGMENT } from "./blockTypes";
import type { Block } from "./previewRenderer";

function kidsOf(box: Extract<Block, { kids: Block[] }>): ReactNode[] {
  // Leaves are keyed by content, boxes by place: a box's content changes
  // with any edit inside it, and its element should stay.
  const seen = new Map<string, number>();
  return box.kids.map((kid) => {
    const base = "element" in kid ? `l${kid.id}` : `b${kid.type}`;
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    return <BlockView key={n ? `${base}.${n}` : base} block={kid} />;
  });
}

export const BlockView = memo(function BlockView({ block }: { block: Block }): ReactNode {
  if ("element" in block) return block.element;
  if (block.type === FRAGMENT) return kidsOf(block);
  return (
    <Fragment>
      {createElement(block.type, block.props, kidsOf(block))}
      {block.tail}
    </Fragment>
  );
});
