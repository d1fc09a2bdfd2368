// A long note is thousands of blocks. Those far out of the preview's view
// skip their style, layout and paint (content-visibility: hidden, keeping the
// size they last had), and the preview marks them itself as it scrolls and
// renders. Left to content-visibility: auto, WebKit compares every such block
// with the selection whenever the selection changes, and each comparison
// walks the blocks before it: in a long note, every key typed in the editor
// paid for that.
//
// Kept shown whatever their place: the blocks the preview's selection spans
// (so copying takes all of it) and the one holding the focus. A note of few
// blocks is left as it is. Runs on the page's thread.

/** The mark of a block that skips its contents. */
export const FAR = "data-qx-far";

/**
 * The height a block that skips its contents stands in at, when the preview
 * sets it: a custom property its style sheet rule reads.
 */
export const STAND_IN = "--qx-stand-in";

/** From this many blocks on, those far from the view skip their contents. */
export const MIN_BLOCKS = 64;

// Blocks this many view heights above and below the view stay shown, so
// scrolling finds them drawn.
const MARGIN_VIEWS = 1;

// Before anything is measured, the blocks this far from the last shown ones
// (or from the start, at a first render) skip their contents.
const SLACK = 24;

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

/** The block of `body` that holds `node`, or null. */
function blockOf(body: Element, node: Node | null): Element | null {
  let n = node;
  while (n && n.parentNode !== body) n = n.parentNode;
  return n instanceof Element ? n : null;
}

function standIn(el: HTMLElement, px: number | null) {
  if (px === null) {
    if (!el.style.getPropertyValue(STAND_IN)) return;
    el.style.removeProperty(STAND_IN);
    if (el.getAttribute("style") === "") el.removeAttribute("style");
  } else el.style.setProperty(STAND_IN, `${px}px`);
}

const indexOf = (body: Element, block: Element | null) =>
  block ? Array.prototype.indexOf.call(body.children, block) : -1;

/**
 * Shows the block that holds `el` at once: the view cannot be scrolled into
 * a block that skips its contents. The next update marks the blocks anew.
 */
export function revealBlock(body: HTMLElement, el: Element): void {
  blockOf(body, el)?.removeAttribute(FAR);
}

export interface FarBlocks {
  /** Marks the blocks anew: after a render, a scroll, a resize. */
  update(): void;
  dispose(): void;
}

export function followFarBlocks(body: HTMLElement): FarBlocks {
  // The blocks the last update showed, by place; null while nothing is marked.
  let shown: Span | null = null;
  let marked = false;
  let selection: Range | null = null;
  let focused: Element | null = null;
  let updating = false;

  function update() {
    if (updating) return;
    const kids = body.children;
    if (kids.length < MIN_BLOCKS) {
      if (marked) for (const el of kids) el.removeAttribute(FAR);
      marked = false;
      shown = null;
      return;
    }
    updating = true;
    try {
      // Blocks a render brought in are shown until marked: all but those about
      // the last shown places skip their contents before anything is measured,
      // so a render lays out only what is near the view.
      const [a, b] = shown ?? [0, SLACK - 1];
      for (let i = 0; i < kids.length; i++)
        if ((i < a - SLACK || i > b + SLACK) && !kids[i].hasAttribute(FAR)) kids[i].setAttribute(FAR, "");
      marked = true;

      const box = body.getBoundingClientRect();
      const viewTop = box.top + body.clientTop;
      const height = body.clientHeight;
      const extent = (i: number): Extent => {
        const r = kids[i].getBoundingClientRect();
        return { top: r.top - viewTop, bottom: r.bottom - viewTop };
      };

      // What stands at the view's top keeps its place while blocks above it
      // take their real sizes.
      const anchor: Element | undefined = kids[firstBelow(kids.length, extent, 0)];
      const anchorTop = anchor ? anchor.getBoundingClientRect().top : 0;

      const selected = selection ? selectedSpan(selection) : null;
      const focusAt = indexOf(body, blockOf(body, focused));
      const margin = height * MARGIN_VIEWS;
      // Blocks shown take their real sizes, which moves the ones after them:
      // measure again until no mark changes.
      for (let round = 0; round < 4; round++) {
        shown = reaching(kids.length, extent, -margin, height + margin);
        let changed = false;
        for (let i = 0; i < kids.length; i++) {
          const far = !(inSpan(shown, i) || inSpan(selected, i) || i === focusAt);
          if (kids[i].hasAttribute(FAR) === far) continue;
          kids[i].toggleAttribute(FAR, far);
          if (!far) standIn(kids[i] as HTMLElement, null);
          changed = true;
        }
        if (!changed) break;
        if (anchor) keepInPlace(kids, shown?.[0] ?? 0, anchor, anchorTop);
      }
    } finally {
      updating = false;
    }
  }

  // Blocks drawn above the view's top have grown (or shrunk), which moved
  // `anchor` from `top`: the blocks above them that skip their contents,
  // whose sizes are only stand-ins, take the difference up one after the
  // other (a table keeps its size), so that what is in view stays where it
  // was. Setting the scroll position instead would stop a scroll on its way
  // (the wheel's); only what they cannot take up (at the note's top) goes to it.
  function keepInPlace(kids: HTMLCollection, firstShown: number, anchor: Element, top: number) {
    const moved = () => anchor.getBoundingClientRect().top - top;
    for (let i = firstShown - 1; i >= 0 && Math.abs(moved()) >= 1; i--) {
      const el = kids[i] as HTMLElement;
      if (!el.hasAttribute(FAR)) continue;
      // The stand-in is the height of the content box, inside padding and border.
      const style = getComputedStyle(el);
      const frame = ["paddingTop", "paddingBottom", "borderTopWidth", "borderBottomWidth"] as const;
      const content =
        el.getBoundingClientRect().height - frame.reduce((sum, k) => sum + (parseFloat(style[k]) || 0), 0);
      standIn(el, Math.max(0, content - moved()));
    }
    const left = moved();
    if (Math.abs(left) >= 1) body.scrollTop += left;
  }

  // The blocks the selection reaches, or null when it reaches none.
  function selectedSpan(range: Range): Span | null {
    if (!range.intersectsNode(body)) return null;
    const last = body.children.length - 1;
    const start = body.contains(range.startContainer) ? indexOf(body, blockOf(body, range.startContainer)) : 0;
    const end = body.contains(range.endContainer) ? indexOf(body, blockOf(body, range.endContainer)) : last;
    return [Math.max(0, start), end < 0 ? last : end];
  }

  // At every change of the selection, in the editor at every key: the common
  // case is a selection that never reaches the body, and costs next to nothing.
  const onSelection = () => {
    const s = document.getSelection();
    const range = s && s.rangeCount > 0 && !s.isCollapsed ? s.getRangeAt(0) : null;
    const next = range && range.intersectsNode(body) ? range : null;
    if (next === null && selection === null) return;
    selection = next;
    if (marked) update();
  };
  // Content that skips its contents takes no focus: the block that has it
  // stays shown from the next update on.
  const onFocusIn = (e: FocusEvent) => {
    focused = e.target as Element;
  };
  const onFocusOut = () => {
    focused = null;
  };
  const onScroll = () => update();
  const resize = typeof ResizeObserver === "function" ? new ResizeObserver(() => update()) : null;

  document.addEventListener("selectionchange", onSelection);
  body.addEventListener("focusin", onFocusIn);
  body.addEventListener("focusout", onFocusOut);
  body.addEventListener("scroll", onScroll, { passive: true });
  resize?.observe(body);

  return {
    update,
    dispose() {
      document.removeEventListener("selectionchange", onSelection);
      body.removeEventListener("focusin", onFocusIn);
      body.removeEventListener("focusout", onFocusOut);
      body.removeEventListener("scroll", onScroll);
      resize?.disconnect();
    },
  };
}
