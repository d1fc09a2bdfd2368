// A long note is thousands of blocks, tens of thousands of boxes. Those far
// out of the preview's view are given no boxes: each run of them is folded
// away (display: none) behind its first block, which skips its contents
// (content-visibility: hidden) and stands in for the whole run at the height
// its blocks had when last drawn. The preview marks them itself as it
// scrolls and renders. Left to content-visibility: auto, WebKit compared
// every block with the selection whenever the selection changed, and each
// comparison walked the blocks before it, so every key typed in the editor
// paid for the length of the note; and the boxes of every block were built
// when a note was shown and walked by every paint.
//
// Kept drawn whatever their place: the blocks the preview's selection (or
// caret) spans, so copying takes all of it, the one holding the focus and the
// one a link leads to. A note of few blocks is left as it is. Runs on the page's thread.
//
// Invariants: what stands at the view's top keeps its place on the screen
// while blocks above it are drawn or folded (the run above it takes up the
// change; the scroll position only where no run can); a block's measured
// height stays with its element, and one never drawn counts at an estimate;
// the layout is read and the marks written only through `Layout`.

/** The mark of a block far from the view: it skips its contents. */
export const FAR = "data-qx-far";

/** The mark of a far block after the first of its run: it has no box. */
export const FOLDED = "data-qx-folded";

/** The height the first block of a run stands in at: a custom property its style sheet rule reads. */
export const STAND_IN = "--qx-stand-in";

/** From this many blocks on, those far from the view are folded away. */
export const MIN_BLOCKS = 64;

// Blocks this many view heights above and below the view stay drawn, so
// scrolling finds them there.
const MARGIN_VIEWS = 1;

// Before anything is measured, the new blocks this far from the last drawn
// ones (or from the start, at a first render) are folded away.
const SLACK = 24;

/** How far a block never drawn reaches down: 2em of 13 px text and a paragraph's margins. */
export const ESTIMATE = 40;

/** The first and last of a run of blocks, by place. */
export type Span = [number, number];

/** A block's place along the body's content, in pixels from the view's top. */
export interface Extent {
  top: number;
  bottom: number;
}

/** The first block whose bottom is at or below `y`; `count` when none is. */
export function firstBelow(count: number, extent: (i: number) => Extent, y: number): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (extent(mid).bottom < y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * The blocks that reach into [from, to]: the first whose bottom is at or
 * below `from` to the last whose top is at or above `to`, by binary search
 * (blocks stand one below the other). Null when none does.
 */
export function reaching(count: number, extent: (i: number) => Extent, from: number, to: number): Span | null {
  const first = firstBelow(count, extent, from);
  let lo = first;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (extent(mid).top <= to) lo = mid + 1;
    else hi = mid;
  }
  const last = lo - 1;
  return first <= last ? [first, last] : null;
}

const inSpan = (span: Span | null, i: number) => span !== null && i >= span[0] && i <= span[1];

/** The child of `body` that holds `node` (a block, or text between blocks), or null. */
function childOf(body: Element, node: Node | null): Node | null {
  let n = node;
  while (n && n.parentNode !== body) n = n.parentNode;
  return n;
}

/** The block of `body` that holds `node`, or null. */
function blockOf(body: Element, node: Node | null): Element | null {
  const n = childOf(body, node);
  return n instanceof Element ? n : null;
}

const indexOf = (body: Element, block: Element | null) =>
  block ? Array.prototype.indexOf.call(body.children, block) : -1;

// Blocks whose box a stand-in height sizes: content-visibility does not apply
// to a table, nor to an inline box (HTML written in a note may put one there).
const STANDS_IN = new Set([
  ..."P H1 H2 H3 H4 H5 H6 UL OL PRE BLOCKQUOTE HR DIV SECTION DL DETAILS FIGURE ASIDE ARTICLE HEADER FOOTER NAV MAIN ADDRESS".split(
    " ",
  ),
]);
const canStandIn = (el: Element) => STANDS_IN.has(el.tagName) || el.classList.contains("katex-display");

/** A run of far blocks: its first and last place, and the place of the block that stands in for it. */
type Run = { first: number; last: number; standing: number };

// The runs the blocks' marks make: between drawn blocks, one block stands in.
function runsOf(kids: HTMLCollection): Run[] {
  const out: Run[] = [];
  for (let i = 0; i < kids.length; i++) {
    if (!kids[i].hasAttribute(FAR)) continue;
    const run: Run = { first: i, last: i, standing: -1 };
    for (; i < kids.length && kids[i].hasAttribute(FAR); i++) {
      run.last = i;
      if (!kids[i].hasAttribute(FOLDED)) run.standing = i;
    }
    if (run.standing >= 0) out.push(run);
  }
  return out;
}

/**
 * What the folding reads of the layout and writes to the blocks: WebKit's
 * own by default (`domLayout`); a test gives one of its own.
 */
export interface Layout {
  /** A box's top and bottom on the screen. */
  rect(el: Element): { top: number; bottom: number; height: number };
  /** Where the body's view starts on the screen, and its height. */
  view(): { top: number; height: number };
  scrollTop(): number;
  setScrollTop(y: number): void;
  scrollHeight(): number;
  /** Marks a block far (it skips its contents) and folded (it has no box). */
  mark(el: HTMLElement, far: boolean, folded: boolean): void;
  /** The height a far block stands in at, or none. */
  standIn(el: HTMLElement, px: number | null): void;
}

export function domLayout(body: HTMLElement): Layout {
  return {
    rect: (el) => el.getBoundingClientRect(),
    view: () => ({ top: body.getBoundingClientRect().top + body.clientTop, height: body.clientHeight }),
    scrollTop: () => body.scrollTop,
    setScrollTop: (y) => {
      body.scrollTop = y;
    },
    scrollHeight: () => body.scrollHeight,
    mark(el, far, folded) {
      el.toggleAttribute(FAR, far);
      el.toggleAttribute(FOLDED, folded);
    },
    standIn(el, px) {
      if (px !== null) {
        el.style.setProperty(STAND_IN, `${px}px`);
        return;
      }
      el.style.removeProperty(STAND_IN);
      if (el.getAttribute("style") === "") el.removeAttribute("style");
    },
  };
}

export interface FarBlocks {
  /** Marks the blocks anew: after a render, a scroll, a resize. */
  update(): void;
  /** Draws the block that holds `el` at once, so that the view can be scrolled to it. */
  reveal(el: Element): void;
  dispose(): void;
}

type State = "drawn" | "far" | "folded";

export function followFarBlocks(body: HTMLElement, layout: Layout = domLayout(body)): FarBlocks {
  // From a drawn block's top to the next block's top, as last measured.
  const extents = new WeakMap<Element, number>();
  // What the standing block of each run stands in for: its run's last block
  // and the height set, so that a run that stays is not set again.
  const standing = new WeakMap<Element, { last: Element; height: number }>();
  // The blocks near the view at the last update, by place; null while nothing is marked.
  let near: Span | null = null;
  let marked = false;
  // How much more (or less) than its blocks' extents a run stands in for, by
  // its standing block: what kept the view's content in place while blocks
  // above the view were drawn (below). Another note's blocks start afresh.
  const corrections = new WeakMap<Element, number>();
  let selection: Range | null = null;
  let focused: Element | null = null;
  let revealed: Element | null = null;
  let updating = false;
  // The scroll position the last update left.
  let shown = 0;

  const extentOf = (el: Element) => extents.get(el) ?? ESTIMATE;
  // How far a run's blocks reach down, drawn one below the other.
  const extentOfRun = (kids: HTMLCollection, run: Run) => {
    let sum = 0;
    for (let i = run.first; i <= run.last; i++) sum += extentOf(kids[i]);
    return sum;
  };
  const stateOf = (el: Element): State => (el.hasAttribute(FOLDED) ? "folded" : el.hasAttribute(FAR) ? "far" : "drawn");

  function setState(el: HTMLElement, state: State): boolean {
    if (stateOf(el) === state) return false;
    layout.mark(el, state !== "drawn", state === "folded");
    if (state !== "far" && standing.has(el)) {
      standing.delete(el);
      layout.standIn(el, null);
    }
    return true;
  }

  // Sets the stand-in of `run`: its standing block reaches as far down as
  // the run's blocks did, and `extra` more (its padding and the margins
  // around it come on top: what that moves above the view, the correction
  // takes up). Reads nothing: a layout between the marks and the stand-ins
  // would find the note short, and clamp the scroll position to it.
  function standIn(kids: HTMLCollection, run: Run, extra: number) {
    const height = extra + extentOfRun(kids, run);
    const el = kids[run.standing] as HTMLElement;
    const was = standing.get(el);
    if (was && was.last === kids[run.last] && Math.abs(was.height - height) < 0.5) return;
    standing.set(el, { last: kids[run.last], height });
    layout.standIn(el, Math.max(0, height));
  }

  // The run that ends just above the place `view`: the one to keep the view in place.
  const runAbove = (runs: Run[], view: number) => runs.filter((r) => r.last < view).at(-1);

  // Marks the blocks so that exactly those `keep` answers for are drawn; the
  // rest fold into runs, each behind the first of its blocks that can stand
  // in for it (a run without one stays drawn). Answers whether any mark
  // changed.
  function mark(kids: HTMLCollection, keep: (i: number) => boolean): boolean {
    const states: State[] = Array.from({ length: kids.length }, (_, i) => (keep(i) ? "drawn" : "folded"));
    for (let first = 0; first < kids.length; first++) {
      if (states[first] === "drawn") continue;
      let last = first;
      while (last + 1 < kids.length && states[last + 1] !== "drawn") last++;
      let standing = first;
      while (standing <= last && !canStandIn(kids[standing])) standing++;
      if (standing > last) states.fill("drawn", first, last + 1);
      else states[standing] = "far";
      first = last;
    }
    let changed = false;
    for (let i = 0; i < kids.length; i++) if (setState(kids[i] as HTMLElement, states[i])) changed = true;
    for (const run of runsOf(kids)) standIn(kids, run, corrections.get(kids[run.standing]) ?? 0);
    return changed;
  }

  function update(scrolled = false) {
    if (updating) return;
    const kids = body.children;
    if (kids.length < MIN_BLOCKS) {
      if (marked) for (const el of kids) setState(el as HTMLElement, "drawn");
      marked = false;
      near = null;
      // Measured, so that once the note grows long its blocks fold at the
      // heights they have, not at a guess that would move the view.
      measure(kids);
      shown = layout.scrollTop();
      return;
    }
    updating = true;
    try {
      const held = heldPlaces();
      // Blocks a render brought in are drawn until marked: all but those
      // about the last drawn places fold away before anything is measured,
      // so a render lays out only what is near the view. Those drawn and
      // measured before stay until what is in view has been found: folding
      // them now would move it, as would drawing a far block newly held (a
      // selection reaching far up): that waits for the rounds below.
      const [a, b] = near ?? [0, SLACK - 1];
      const stays = (i: number) =>
        !kids[i].hasAttribute(FAR) && ((i >= a - SLACK && i <= b + SLACK) || extents.has(kids[i]) || held.has(i));
      mark(kids, stays);
      marked = true;

      const { top: viewTop, height } = layout.view();
      const margin = height * MARGIN_VIEWS;
      // Where every block stands: a block with a box where it is drawn; the
      // blocks of a run one below the other by their extents, over the height
      // its standing block takes.
      const places = (): Extent[] => {
        const out: Extent[] = [];
        for (const el of kids) {
          if (el.hasAttribute(FOLDED)) out.push({ top: 0, bottom: 0 });
          else {
            const r = layout.rect(el);
            out.push({ top: r.top - viewTop, bottom: r.bottom - viewTop });
          }
        }
        for (const run of runsOf(kids)) {
          const sum = extentOfRun(kids, run);
          const top = out[run.standing].top;
          const end = run.last + 1 < kids.length ? out[run.last + 1].top : out[run.standing].bottom;
          const scale = sum > 0 ? Math.max(0, end - top) / sum : 0;
          let y = top;
          for (let i = run.first; i <= run.last; i++) {
            const h = extentOf(kids[i]) * scale;
            out[i] = { top: y, bottom: y + h };
            y += h;
          }
        }
        return out;
      };

      // What stands at the view's top keeps its place while blocks above it
      // are drawn and take their real sizes. At the note's end (the End key,
      // the scroll bar's thumb dragged down) the end stays at the view's
      // bottom instead: the last blocks, drawn, would push it out of view.
      let at = places();
      const end = () => layout.scrollHeight() - layout.scrollTop();
      const tall = layout.scrollHeight();
      const atEnd = layout.scrollTop() > 0 && end() <= height + 1;
      const anchorAt = firstBelow(kids.length, (i) => at[i], 0);
      const anchor = kids[anchorAt] as HTMLElement | undefined;
      const place = atEnd ? end : anchor ? () => layout.rect(anchor).top : null;
      // A folded block has no box: it stands where its run's blocks would.
      const placed = atEnd ? end() : anchor ? at[anchorAt].top + viewTop : 0;
      // A view taken more than its height away (a frame of the Home key's
      // animation) has shown nothing yet: setting the scroll position to
      // keep it would stop the animation short of the note's top. A link's
      // target, scrolled to, is kept.
      const jumped = Math.abs(layout.scrollTop() - shown) > height && (!anchor || anchor !== blockOf(body, revealed));
      shown = layout.scrollTop();

      // Blocks drawn take their real sizes, which moves those after them:
      // place them again until no mark changes.
      for (let round = 0; round < 4; round++) {
        const span = reaching(kids.length, (i) => at[i], -margin, height + margin);
        near = span;
        const changed = mark(kids, (i) => inSpan(span, i) || held.has(i));
        if (changed && place) keepInPlace(kids, place, placed, !jumped);
        measure(kids);
        if (!changed) break;
        at = places();
      }
      if (scrolled && !atEnd) keepHeight(kids, tall);
    } finally {
      updating = false;
    }
  }

  // The places kept drawn whatever their distance from the view.
  function heldPlaces(): Set<number> {
    const out = new Set<number>();
    const selected = selection ? selectedSpan(selection) : null;
    if (selected) for (let i = selected[0]; i <= selected[1]; i++) out.add(i);
    for (const node of [focused, revealed]) {
      const i = indexOf(body, blockOf(body, node));
      if (i >= 0) out.add(i);
    }
    return out;
  }

  // Each drawn block's extent, to the top of the next block with a box.
  function measure(kids: HTMLCollection) {
    let below: number | null = null;
    for (let i = kids.length - 1; i >= 0; i--) {
      const el = kids[i];
      // A folded block takes no room: the next box stands where it would.
      if (el.hasAttribute(FOLDED)) continue;
      const r = layout.rect(el);
      if (!el.hasAttribute(FAR)) extents.set(el, below === null ? r.height : below - r.top);
      below = r.top;
    }
  }

  // Blocks drawn above the anchor have grown (or shrunk), which moved it
  // from `top` (`place` is where it is now): the run above them, whose height
  // is a stand-in, takes the difference up, so that what is in view stays
  // where it was. Setting the scroll position instead would stop a scroll on
  // its way (the wheel's); only what the run cannot take up (near the note's
  // top) goes to it, when `scroll` allows.
  function keepInPlace(kids: HTMLCollection, place: () => number, top: number, scroll: boolean) {
    for (let tries = 0; tries < 2; tries++) {
      const moved = place() - top;
      if (Math.abs(moved) < 1) return;
      const run = runAbove(runsOf(kids), near ? near[0] : 0);
      if (!run) break;
      shrink(kids, run, moved);
    }
    if (!scroll) return;
    const left = place() - top;
    if (Math.abs(left) < 1) return;
    layout.setScrollTop(layout.scrollTop() + left);
    shown += left;
  }

  // Blocks a scroll draws below the view take their sizes too, which changes
  // the content's height: the run below takes that up, so that a scroll aimed
  // at the end (the End key's animation, the scroll bar's thumb dragged
  // down), whose target was taken from the height as it started, reaches it.
  function keepHeight(kids: HTMLCollection, tall: number) {
    const grown = layout.scrollHeight() - tall;
    if (Math.abs(grown) < 1 || !near) return;
    const below = near[1];
    const run = runsOf(kids).find((r) => r.first > below);
    if (run) shrink(kids, run, grown);
  }

  // A run stands in for `by` less than it did; never for less than nothing
  // (what it cannot take up is left to the caller).
  function shrink(kids: HTMLCollection, run: Run, by: number) {
    const el = kids[run.standing];
    const correction = Math.max(-extentOfRun(kids, run), (corrections.get(el) ?? 0) - by);
    corrections.set(el, correction);
    standIn(kids, run, correction);
  }

  // The place of the block a boundary of the selection lies in. One between
  // blocks (in the body itself, where a render leaves the ends of a selection
  // whose blocks it replaced, or in text between them) starts at the next
  // block and ends at the one before.
  function placeOf(node: Node, offset: number, end: boolean): number {
    const child = childOf(body, node);
    if (child instanceof Element) return indexOf(body, child);
    const nodes = body.childNodes;
    const at = child ? Array.prototype.indexOf.call(nodes, child) + (end ? 1 : 0) : offset;
    let before = 0;
    for (let i = 0; i < at; i++) if (nodes[i] instanceof Element) before++;
    return end ? before - 1 : before;
  }

  // The blocks the selection reaches, or null when it reaches none.
  function selectedSpan(range: Range): Span | null {
    if (!range.intersectsNode(body)) return null;
    const start = body.contains(range.startContainer) ? placeOf(range.startContainer, range.startOffset, false) : 0;
    const end = body.contains(range.endContainer)
      ? placeOf(range.endContainer, range.endOffset, true)
      : body.children.length - 1;
    return start <= end ? [start, end] : null;
  }

  // At every change of the selection, in the editor at every key: the common
  // case is a selection that never reaches the body, and costs next to nothing.
  const onSelection = () => {
    const s = document.getSelection();
    // A caret too: a shift-click extends from it, and WebKit drops an end
    // that has no box.
    const range = s && s.rangeCount > 0 ? s.getRangeAt(0) : null;
    const next = range && range.intersectsNode(body) ? range : null;
    if (next === null && selection === null) return;
    selection = next;
    if (marked) update();
  };
  // A block without a box takes no focus: the one that has it stays drawn
  // from the next update on.
  const onFocusIn = (e: FocusEvent) => {
    focused = e.target as Element;
  };
  const onFocusOut = () => {
    focused = null;
  };
  const onScroll = () => update(true);
  const resize = typeof ResizeObserver === "function" ? new ResizeObserver(() => update()) : null;

  document.addEventListener("selectionchange", onSelection);
  body.addEventListener("focusin", onFocusIn);
  body.addEventListener("focusout", onFocusOut);
  body.addEventListener("scroll", onScroll, { passive: true });
  resize?.observe(body);

  return {
    update,
    reveal(el) {
      revealed = el;
      if (marked) update();
    },
    dispose() {
      document.removeEventListener("selectionchange", onSelection);
      body.removeEventListener("focusin", onFocusIn);
      body.removeEventListener("focusout", onFocusOut);
      body.removeEventListener("scroll", onScroll);
      resize?.disconnect();
    },
  };
}
