// One level of the tree: its folders, then its notes. A level with many
// notes draws only the note rows near the list's visible part (spacers hold
// the others' place), so opening a folder of thousands of notes costs a
// screenful of rows. Every row stays reachable: the rows next to the focused
// one are always drawn, so Tab and Shift+Tab walk the whole level, and the
// rows being dragged or renamed are kept.
import { createContext, useCallback, useContext, useLayoutEffect, useRef, useState, type RefObject } from "react";
import type { TreeNode } from "./treeModel";
import { TreeRow, rowPropsFor, type TreeRowProps } from "./TreeRow";

/** The scrolling list area that holds the rows. */
export const TreeScrollContext = createContext<RefObject<HTMLDivElement | null> | null>(null);

/** Levels with more notes than this draw only those in view. */
export const WINDOWED_FROM = 200;
// Rows drawn beyond the visible part on each side. The window moves only when
// the visible part comes within MARGIN rows of its edge, so most scroll frames
// change nothing in the document and the engine only has to scroll.
const OVERSCAN = 60;
const MARGIN = 15;
const ESTIMATED_ROW = 24;

type Inherited = Omit<TreeRowProps, "node" | "depth">;

export function TreeLevel({ nodes, depth, inherited }: { nodes: TreeNode[]; depth: number; inherited: Inherited }) {
  let firstFile = nodes.findIndex((n) => n.type === "file");
  if (firstFile < 0) firstFile = nodes.length;
  const files = nodes.length - firstFile;
  if (files < WINDOWED_FROM)
    return nodes.map((node) => <TreeRow key={node.path} {...rowPropsFor(node, depth, inherited)} />);
  return (
    <>
      {nodes.slice(0, firstFile).map((node) => (
        <TreeRow key={node.path} {...rowPropsFor(node, depth, inherited)} />
      ))}
      <WindowedNotes notes={nodes.slice(firstFile)} depth={depth} inherited={inherited} />
    </>
  );
}

/** Index ranges [from, to) to draw: the visible window and the rows that must stay. */
function rangesToDraw(count: number, window: [number, number], keep: number[]): [number, number][] {
  const ranges: [number, number][] = [window];
  for (const i of keep) if (i >= 0) ranges.push([Math.max(0, i - 1), Math.min(count, i + 2)]);
  ranges.sort((a, b) => a[0] - b[0]);
  const merged: [number, number][] = [];
  for (const [from, to] of ranges) {
    const last = merged[merged.length - 1];
    if (last && from <= last[1]) last[1] = Math.max(last[1], to);
    else merged.push([from, to]);
  }
  return merged;
}

function WindowedNotes({ notes, depth, inherited }: { notes: TreeNode[]; depth: number; inherited: Inherited }) {
  const scroller = useContext(TreeScrollContext);
  const run = useRef<HTMLDivElement>(null);
  const [rowHeight, setRowHeight] = useState(ESTIMATED_ROW);
  const [span, setSpan] = useState<[number, number]>([0, Math.min(notes.length, OVERSCAN)]);
  const [focused, setFocused] = useState(-1);
  const count = notes.length;

  const place = useCallback(() => {
    const list = scroller?.current;
    const box = run.current;
    if (!list || !box) return;
    const sample = box.querySelector<HTMLElement>("[data-path]");
    const h = sample?.getBoundingClientRect().height || rowHeight;
    if (h !== rowHeight) setRowHeight(h);
    // Where the level's notes begin inside the scrolled content.
    const top = box.getBoundingClientRect().top - list.getBoundingClientRect().top + list.scrollTop;
    const first = Math.floor((list.scrollTop - top) / h);
    const last = Math.ceil((list.scrollTop + list.clientHeight - top) / h);
    const covered = (w: [number, number]) =>
      w[0] <= Math.max(0, first - MARGIN) && w[1] >= Math.min(count, last + MARGIN);
    setSpan((w) => {
      if (covered(w)) return w;
      const from = Math.max(0, first - OVERSCAN);
      const to = Math.min(count, last + OVERSCAN);
      return from < to ? [from, to] : [0, 0];
    });
  }, [scroller, count, rowHeight]);

  useLayoutEffect(() => {
    place();
    const list = scroller?.current;
    if (!list) return;
    let frame = 0;
    const onScroll = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(place);
    };
    list.addEventListener("scroll", onScroll, { passive: true });
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(onScroll);
    resize?.observe(list);
    return () => {
      cancelAnimationFrame(frame);
      list.removeEventListener("scroll", onScroll);
      resize?.disconnect();
    };
  }, [place, scroller]);

  const indexOf = (path: string | null) => (path === null ? -1 : notes.findIndex((n) => n.path === path));
  const keep = [focused, indexOf(inherited.renameTargetPath), indexOf(inherited.dragSourcePath)];
  const ranges = rangesToDraw(
    count,
    span,
    keep.filter((i) => i < count),
  );
  const folder = notes[0].path.slice(0, Math.max(0, notes[0].path.lastIndexOf("/")));

  const parts = [];
  let drawnTo = 0;
  for (const [from, to] of ranges) {
    if (from > drawnTo) parts.push(<div key={`gap-${drawnTo}`} style={{ height: (from - drawnTo) * rowHeight }} />);
    for (let i = from; i < to; i++)
      parts.push(<TreeRow key={notes[i].path} {...rowPropsFor(notes[i], depth, inherited)} />);
    drawnTo = to;
  }
  if (drawnTo < count) parts.push(<div key="gap-end" style={{ height: (count - drawnTo) * rowHeight }} />);

  return (
    <div
      ref={run}
      data-windowed=""
      onFocus={(e) => {
        const path = (e.target as HTMLElement).dataset?.path;
        if (path !== undefined) setFocused(indexOf(path));
      }}
      // The gaps stand for note rows: a drag over them targets the notes' folder.
      onDragEnter={(e) => inherited.onNodeDragOver(folder, e)}
      onDragOver={(e) => inherited.onNodeDragOver(folder, e)}
      onDrop={(e) => inherited.onNodeDrop(folder, e)}
    >
      {parts}
    </div>
  );
}
