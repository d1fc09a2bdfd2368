import { afterEach, describe, expect, it } from "vitest";
import {
  ESTIMATE,
  FAR,
  FOLDED,
  MIN_BLOCKS,
  STAND_IN,
  firstBelow,
  followFarBlocks,
  reaching,
  type FarBlocks,
  type Layout,
} from "./farBlocks";

describe("blocks reaching into a stretch", () => {
  // Blocks 20 px high with 10 px between them: [0,20] [30,50] [60,80] [90,110].
  const extent = (i: number) => ({ top: i * 30, bottom: i * 30 + 20 });
  const cases: [number, number, [number, number] | null][] = [
    [0, 0, [0, 0]],
    [-100, -1, null],
    [21, 29, null], // only the gap between two blocks
    [25, 65, [1, 2]],
    [50, 60, [1, 2]], // touching both edges
    [-1000, 1000, [0, 3]],
    [111, 500, null],
  ];
  it.each(cases)("from %d to %d", (from, to, want) => {
    expect(reaching(4, extent, from, to)).toEqual(want);
  });
  it("finds the first block at or below a line", () => {
    expect([-5, 0, 20, 21, 110, 111].map((y) => firstBelow(4, extent, y))).toEqual([0, 0, 0, 1, 3, 4]);
    expect(firstBelow(0, extent, 0)).toBe(0);
  });
});

// A layout of the body's blocks one below the other, as WebKit makes it: a
// drawn block takes its own height, the first block of a far run the height
// it is given to stand in at (2em, 26 px, without one), a folded block no box
// at all; the scroll position stays within the content. `widest` is the most
// blocks any layout drew: what it had to lay out. The folding reads and
// writes through it, as it does through WebKit's.
const VIEW = 600;
const UNSET = 26;
let body: HTMLElement;
let far: FarBlocks | null = null;
let widest: number;
const heights = new WeakMap<Element, number>();
let scrollTop = 0;

// Laid out again only after a mark, a stand-in or the blocks change.
let version = 0;
let laid: { version: number; tops: Map<Element, number>; height: number } | null = null;

function lay(): Map<Element, number> {
  if (laid?.version === version) return laid.tops;
  const tops = new Map<Element, number>();
  let y = 0;
  let shown = 0;
  for (const el of body.children) {
    tops.set(el, y);
    y += heightOf(el);
    if (!el.hasAttribute(FAR)) shown++;
  }
  widest = Math.max(widest, shown);
  // As WebKit does, a layout keeps the scroll position within the content.
  scrollTop = Math.min(scrollTop, Math.max(0, y - VIEW));
  laid = { version, tops, height: y };
  return tops;
}

// A block's padding is part of its height drawn, and comes on top of the
// height it stands in at.
const paddings = new WeakMap<Element, number>();

function heightOf(el: Element): number {
  if (el.hasAttribute(FOLDED)) return 0;
  if (!el.hasAttribute(FAR)) return heights.get(el)!;
  const standIn = (el as HTMLElement).style.getPropertyValue(STAND_IN);
  return (standIn ? parseFloat(standIn) : UNSET) + (paddings.get(el) ?? 0);
}

const contentHeight = () => (lay(), laid!.height);
const layout: Layout = {
  rect(el) {
    if (el.hasAttribute(FOLDED)) return { top: 0, bottom: 0, height: 0 };
    const top = lay().get(el)! - scrollTop;
    return { top, bottom: top + heightOf(el), height: heightOf(el) };
  },
  view: () => ({ top: 0, height: VIEW }),
  scrollTop: () => scrollTop,
  setScrollTop: (y) => {
    scrollTop = Math.max(0, Math.min(y, contentHeight() - VIEW));
  },
  scrollHeight: contentHeight,
  mark(el, isFar, folded) {
    version++;
    el.toggleAttribute(FAR, isFar);
    el.toggleAttribute(FOLDED, folded);
  },
  standIn(el, px) {
    version++;
    if (px === null) el.style.removeProperty(STAND_IN);
    else el.style.setProperty(STAND_IN, `${px}px`);
  },
};

function block(h: number, text = "", tag = "p"): HTMLElement {
  const el = document.createElement(tag);
  el.textContent = text;
  heights.set(el, h);
  return el;
}

// Every `tables`th block is a table, which cannot stand in for a run.
function note(count: number, h = 100, tables = 0): HTMLElement[] {
  const blocks = Array.from({ length: count }, (_, i) => block(h, `b${i}`, tables && i % tables === 1 ? "table" : "p"));
  body.replaceChildren(...blocks);
  version++;
  return blocks;
}

const shownPlaces = () => [...body.children].flatMap((el, i) => (el.hasAttribute(FAR) ? [] : [i]));
const run = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
const topOf = (el: Element) => layout.rect(el).top;

function scrollTo(y: number) {
  scrollTop = y;
  body.dispatchEvent(new Event("scroll"));
}

function start() {
  body = document.createElement("div");
  document.body.append(body);
  scrollTop = 0;
  widest = 0;
  far = followFarBlocks(body, layout);
}

afterEach(() => {
  far?.dispose();
  far = null;
  body?.remove();
  document.getSelection()?.removeAllRanges();
});

describe("blocks far from the preview's view", () => {
  it("draws the blocks in view and a view's height around it, the rest folded behind one block, in a long note only", () => {
    start();
    note(200);
    far!.update();
    // 100 px blocks, a 600 px view: six in view and six below it.
    expect(shownPlaces()).toEqual(run(0, 12));
    // One run below them: its first block stands in for it, the rest have no box.
    const kids = [...body.children];
    expect(kids.filter((el) => el.hasAttribute(FAR) && !el.hasAttribute(FOLDED))).toEqual([kids[13]]);
    expect(kids.slice(14).every((el) => el.hasAttribute(FOLDED))).toBe(true);
    expect(layout.rect(kids[13]).height).toBe((200 - 13) * ESTIMATE);
    note(MIN_BLOCKS - 1);
    far!.update();
    expect(shownPlaces()).toEqual(run(0, MIN_BLOCKS - 2));
  });

  it("keeps the view in place when a note scrolled to its end grows long enough to fold", () => {
    start();
    const blocks = note(MIN_BLOCKS - 1);
    far!.update();
    scrollTo((MIN_BLOCKS - 1) * 100 - VIEW);
    const last = blocks.at(-1)!;
    expect(topOf(last)).toBe(VIEW - 100);
    // The next block typed at the end.
    body.append(block(100, "new"));
    version++;
    far!.update();
    expect([topOf(last), body.children[MIN_BLOCKS - 1].hasAttribute(FAR)]).toEqual([VIEW - 100, false]);
    expect(blocks[0].hasAttribute(FAR)).toBe(true);
  });

  it("lays out only the blocks about the view when a render brings many new ones", () => {
    start();
    note(600);
    far!.update();
    expect(widest).toBeLessThanOrEqual(48);
    // A render that replaces every block, the view scrolled down meanwhile:
    // at most the blocks that fill the view and its margins at their
    // estimated size are ever drawn at once.
    scrollTop = 300 * ESTIMATE;
    widest = 0;
    note(600);
    far!.update();
    expect(widest).toBeLessThanOrEqual((3 * VIEW) / ESTIMATE + 2);
    const shown = shownPlaces();
    expect(shown.length).toBeGreaterThanOrEqual(6);
    expect(shown.length).toBeLessThanOrEqual(20);
  });

  it("follows a scroll, and what stands at the view's top keeps its place", () => {
    start();
    const blocks = note(300, 100, 3);
    far!.update();
    // Far down, among blocks never drawn, which stand in at their estimate:
    // those drawn above the view's top take their height, and the run above
    // them takes the difference up, so that neither what is in view nor the
    // scroll position moves (setting it would stop a wheel's scroll on its way).
    // The run below stands behind its first block that is no table.
    const first = shownPlaces().length;
    expect([blocks[first].tagName, blocks[first].hasAttribute(FOLDED), blocks[first + 1].hasAttribute(FOLDED)]).toEqual(
      ["TABLE", true, false],
    );
    const at = topOf(blocks[first + 1]) + scrollTop + (200 - first) * ESTIMATE + 10;
    scrollTo(at);
    expect(topOf(blocks[200])).toBeCloseTo(-10, 0);
    expect(scrollTop).toBe(at);
    const shown = shownPlaces();
    const inView = shown.map((i) => blocks[i]).filter((el) => layout.rect(el).bottom > 0 && topOf(el) < VIEW);
    expect(inView.length).toBe(7);
    // A view's height of blocks above and below stays drawn, nothing more.
    expect(shown.length).toBeLessThanOrEqual(20);
    expect(shown).toEqual(run(shown[0], shown.at(-1)!));
    // Scrolling up, step by step, moves the content by the scroll alone, as
    // blocks never drawn come in above it.
    for (let step = 0; step < 16; step++) {
      const held = blocks[shownPlaces().find((i) => topOf(blocks[i]) > 0)!];
      const heldTop = topOf(held);
      scrollTo(scrollTop - 250);
      expect(topOf(held) - heldTop).toBeCloseTo(250, 0);
    }
    for (const el of blocks.filter((b) => !b.hasAttribute(FAR))) expect(el.style.getPropertyValue(STAND_IN)).toBe("");
  });

  it("shows the note's end when the view is taken to the end of blocks never drawn, and its start at the top", () => {
    start();
    const blocks = note(300);
    far!.update();
    // As the End key or the scroll bar's thumb dragged to its end: the
    // blocks there, drawn, take more room than they stood in for.
    scrollTo(layout.scrollHeight() - VIEW);
    expect(layout.rect(blocks[299]).bottom).toBe(VIEW);
    expect(scrollTop).toBe(layout.scrollHeight() - VIEW);
    scrollTo(0);
    expect(topOf(blocks[0])).toBe(0);
  });

  // A scroll aimed at the end from afar: its target is taken as it starts,
  // from the content's height then; on its way, blocks never drawn take
  // their sizes.
  it.each([
    ["the End key's animation", [1 / 3, 1]],
    ["the scroll bar's thumb dragged down", run(1, 10).map((k) => k / 10)],
  ])("a scroll to the note's end shows the end: %s", (_, steps) => {
    start();
    const blocks = note(300);
    far!.update();
    const target = layout.scrollHeight() - VIEW;
    for (const step of steps) scrollTo(target * step);
    expect(layout.rect(blocks[299]).bottom).toBeCloseTo(VIEW, 0);
  });

  it("shows the note's start at the end of the Home key's animation, from far down another note left the view", () => {
    start();
    note(300);
    far!.update();
    for (let step = 0; step < 4; step++) scrollTo(scrollTop + 3000);
    // Another note, shown at the place the last one was scrolled to: its
    // blocks at the top are never drawn.
    const blocks = note(300);
    far!.update();
    // The animation's frames; a scroll position the page sets ends it, as in WebKit.
    for (const y of [scrollTop / 3, 150, 0]) {
      scrollTo(y);
      if (scrollTop !== y) break;
    }
    expect([scrollTop, topOf(blocks[0])]).toEqual([0, 0]);
  });

  it("keeps the blocks a selection spans, the focused one and one a link leads to drawn when scrolled away", () => {
    start();
    const blocks = note(300);
    far!.update();
    const range = document.createRange();
    range.setStart(blocks[2].firstChild!, 1);
    range.setEnd(blocks[9].firstChild!, 1);
    document.getSelection()!.addRange(range);
    document.dispatchEvent(new Event("selectionchange"));
    const link = document.createElement("a");
    link.href = "https://example.org/";
    blocks[11].append(link);
    link.focus();
    scrollTo(200 * 100);
    expect([...run(2, 9), 11].filter((i) => blocks[i].hasAttribute(FAR))).toEqual([]);
    expect([1, 10].map((i) => blocks[i].hasAttribute(FAR))).toEqual([true, true]);
    // A selection elsewhere holds nothing.
    link.blur();
    const outside = document.createElement("p");
    outside.textContent = "elsewhere";
    document.body.append(outside);
    document.getSelection()!.selectAllChildren(outside);
    document.dispatchEvent(new Event("selectionchange"));
    scrollTo(201 * 100);
    expect(run(2, 11).some((i) => !blocks[i].hasAttribute(FAR))).toBe(false);
    outside.remove();
    // A caret (a click) holds its block, which a shift-click far away
    // extends from: WebKit drops an end that has no box.
    document.getSelection()!.collapse(blocks[30].firstChild!, 1);
    document.dispatchEvent(new Event("selectionchange"));
    scrollTo(100 * 100);
    expect(run(25, 35).filter((i) => !blocks[i].hasAttribute(FAR))).toEqual([30]);
    // Ends that lie between blocks, in the body itself (a render that
    // replaced the selected blocks leaves them there), hold only the blocks
    // between them, and none once they meet. Text stands between the blocks,
    // as the pipeline writes it.
    for (const el of blocks) el.before(document.createTextNode("\n"));
    const between = document.createRange();
    // Block i is the body's node 2i + 1: from just before block 20 to just
    // after the text that follows block 24.
    between.setStart(body, 41);
    between.setEnd(body, 51);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(between);
    document.dispatchEvent(new Event("selectionchange"));
    scrollTo(202 * 100);
    expect(run(15, 30).filter((i) => !blocks[i].hasAttribute(FAR))).toEqual(run(20, 24));
    document.getSelection()!.getRangeAt(0).setEnd(body, 41);
    scrollTo(203 * 100);
    expect(run(0, 150).some((i) => !blocks[i].hasAttribute(FAR))).toBe(false);
    // A link's target, folded away, is drawn at once, with a box to scroll to.
    const target = document.createElement("span");
    blocks[40].append(target);
    expect(blocks[40].hasAttribute(FOLDED)).toBe(true);
    far!.reveal(target);
    expect([blocks[40].hasAttribute(FAR), layout.rect(blocks[40]).height]).toEqual([false, 100]);
  });

  it("folds a block no longer held without moving what is in view", () => {
    start();
    const blocks = note(300);
    // The padding that each block that stands in for a run brings.
    for (const el of blocks) paddings.set(el, 20);
    far!.update();
    const link = document.createElement("a");
    link.href = "https://example.org/";
    blocks[11].append(link);
    link.focus();
    scrollTo(100 * 100);
    expect(blocks[11].hasAttribute(FAR)).toBe(false);
    link.blur();
    const held = blocks[shownPlaces().find((i) => i > 11 && topOf(blocks[i]) > 0)!];
    const heldTop = topOf(held);
    scrollTo(scrollTop + 250);
    expect(blocks[11].hasAttribute(FAR)).toBe(true);
    expect(topOf(held) - heldTop).toBeCloseTo(-250, 0);
  });

  it("keeps the view in place when a selection is drawn back to blocks far up, never drawn", () => {
    start();
    const blocks = note(300);
    far!.update();
    // Jumps of five views (a fast wheel spin) leave blocks between them never drawn.
    for (let step = 0; step < 4; step++) scrollTo(scrollTop + 3000);
    const held = blocks[shownPlaces().find((i) => topOf(blocks[i]) > 0)!];
    const heldTop = topOf(held);
    // A click near the top, and a shift-click here: the selection spans them all.
    const range = document.createRange();
    range.setStart(blocks[5].firstChild!, 1);
    range.setEnd(held.firstChild!, 1);
    document.getSelection()!.addRange(range);
    document.dispatchEvent(new Event("selectionchange"));
    expect(run(5, blocks.indexOf(held)).filter((i) => blocks[i].hasAttribute(FAR))).toEqual([]);
    expect(topOf(held)).toBeCloseTo(heldTop, 0);
  });
});
