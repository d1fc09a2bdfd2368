// The rendered note as React elements: one memoised component per block, so
// an answer of the preview's worker re-renders only the blocks it changed
// (and the boxes that hold them). Blocks render no element of their own.
import { Fragment, createElement, memo, useLayoutEffect, useRef, type ReactNode } from "react";
import { FRAGMENT } from "./blockTypes";
import type { Block } from "./previewRenderer";

/** The keys a box's kids were shown under: `keys[i]` for the kid of id `ids[i]`. */
export interface KidKeys {
  ids: number[];
  keys: string[];
}

/**
 * Keys for a box's kids. A box is keyed by its place among the boxes of its
 * type (its content changes with any edit inside it). A leaf is keyed by its
 * content, so a block that stays keeps its element wherever it moves; but a
 * leaf that takes the place of one that is gone (an edited paragraph, a
 * table with a cell typed in) takes that one's key, so React patches the
 * element instead of building it anew: WebKit lays out and repaints a new
 * table whole, from the top of the preview down.
 */
export function kidKeys(kids: readonly Block[], before: KidKeys | null): string[] {
  const ids = kids.map((k) => k.id);
  const old = before ?? { ids: [], keys: [] };
  const stays = new Set(ids);
  // The previous keys of each content still shown, in order, and how many
  // of them are taken. Equal blocks share a content: a list of a thousand
  // equal items is one id with a thousand keys, so nothing here may walk
  // them once per item.
  const kept = new Map<number, { keys: string[]; next: number }>();
  old.ids.forEach((id, j) => {
    if (!stays.has(id)) return;
    const slot = kept.get(id);
    if (slot) slot.keys.push(old.keys[j]);
    else kept.set(id, { keys: [old.keys[j]], next: 0 });
  });
  // The unchanged run at each end; between them, old and new kids pair by place.
  let head = 0;
  while (head < ids.length && head < old.ids.length && ids[head] === old.ids[head]) head++;
  let tail = 0;
  while (
    tail < ids.length - head &&
    tail < old.ids.length - head &&
    ids[ids.length - 1 - tail] === old.ids[old.ids.length - 1 - tail]
  )
    tail++;
  const used = new Set<string>();
  // The suffix to try next for each key already taken.
  const suffix = new Map<string, number>();
  const claim = (key: string) => {
    let k = key;
    let n = suffix.get(key) ?? 1;
    for (; used.has(k); n++) k = `${key}.${n}`;
    suffix.set(key, n);
    used.add(k);
    return k;
  };
  const boxes = new Map<string, number>();
  return kids.map((kid, i) => {
    if (!("element" in kid)) {
      const n = boxes.get(kid.type) ?? 0;
      boxes.set(kid.type, n + 1);
      return claim(n ? `b${kid.type}.${n}` : `b${kid.type}`);
    }
    const slot = kept.get(kid.id);
    const mine = slot && slot.next < slot.keys.length ? slot.keys[slot.next++] : undefined;
    if (mine !== undefined && !used.has(mine)) return claim(mine);
    const replaced = i >= head && i < ids.length - tail && i < old.ids.length - tail && !stays.has(old.ids[i]);
    if (replaced && old.keys[i].startsWith("l") && !used.has(old.keys[i])) return claim(old.keys[i]);
    return claim(`l${kid.id}`);
  });
}

function BoxKids({ box }: { box: Extract<Block, { kids: Block[] }> }): ReactNode {
  // The keys of the last committed render: a render React drops leaves them.
  const shown = useRef<KidKeys | null>(null);
  const keys = kidKeys(box.kids, shown.current);
  useLayoutEffect(() => {
    shown.current = { ids: box.kids.map((k) => k.id), keys };
  });
  return box.kids.map((kid, i) => <BlockView key={keys[i]} block={kid} />);
}

export const BlockView = memo(function BlockView({ block }: { block: Block }): ReactNode {
  if ("element" in block) return block.element;
  if (block.type === FRAGMENT) return <BoxKids box={block} />;
  return (
    <Fragment>
      {createElement(block.type, block.props, <BoxKids box={block} />)}
      {block.tail}
    </Fragment>
  );
});
