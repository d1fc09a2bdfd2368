// The note as top-level Markdown blocks ("units"), kept from one text to the
// next: a change re-parses only a window of lines about it and keeps the
// units before and after it. The window is sound when it starts at a unit
// whose first line follows a blank line (or starts the note) and lies before
// the change, and when the parse of the window starts a top-level block at a
// unit after the change whose first line, and the blank line above it, the
// change did not touch: block parsing carries no state across a blank line
// and a fresh top-level start other than the open containers, and it looks
// at most a line ahead, so the window parses as the whole note would, and
// the units from that start on are the old ones. A window that finds no such
// start grows, up to the note's end (an unclosed fence, math or HTML block).
// Link and footnote labels reach across blocks: the window is parsed after
// definitions of every label the note defines, and a change of the set of
// labels parses the whole note again. Not thread-safe: one per renderer.
import type { Definition, FootnoteDefinition, FootnoteReference, Nodes, Root, RootContent } from "mdast";
import { VFile } from "vfile";

/** What a unit defines and refers to, as far as other units depend on it. */
export interface UnitRefs {
  /** Definitions anywhere inside, in document order. */
  definitions: Definition[];
  footnoteDefinitions: FootnoteDefinition[];
  /** Labels defined ("l" or "f" and the upper-cased identifier). */
  labels: string[];
  /** Identifiers of link and image references rendered in place (outside footnote definitions). */
  linkRefs: string[];
  /** Footnote calls rendered in place, in document order. */
  footnoteRefs: FootnoteReference[];
}

export interface Unit {
  /** Unique per unit made: a unit is never changed, only replaced. */
  uid: number;
  /** Its source in the note: `text.slice(start, end)`. */
  start: number;
  end: number;
  source: string;
  node: RootContent;
  refs: UnitRefs;
}

type Parse = (text: string) => Root;

const idOf = (node: { identifier: string }) => String(node.identifier).toUpperCase();

function refsOf(node: RootContent): UnitRefs {
  const refs: UnitRefs = { definitions: [], footnoteDefinitions: [], labels: [], linkRefs: [], footnoteRefs: [] };
  const walk = (n: Nodes, inFootnote: boolean) => {
    if (n.type === "definition") {
      refs.definitions.push(n);
      refs.labels.push("l" + idOf(n));
    } else if (n.type === "footnoteDefinition") {
      refs.footnoteDefinitions.push(n);
      refs.labels.push("f" + idOf(n));
      inFootnote = true;
    } else if (!inFootnote && (n.type === "linkReference" || n.type === "imageReference")) {
      refs.linkRefs.push(idOf(n));
    } else if (!inFootnote && n.type === "footnoteReference") {
      refs.footnoteRefs.push(n);
    }
    if ("children" in n) for (const child of n.children) walk(child, inFootnote);
  };
  walk(node, false);
  return refs;
}

const lineStart = (text: string, at: number) => text.lastIndexOf("\n", at - 1) + 1;
const isBlank = (text: string, from: number, to: number) => /^[ \t]*$/.test(text.slice(from, to));

/** Whether the line starting at `start` follows a blank line or starts the text. */
function afterBlank(text: string, start: number): boolean {
  if (start === 0) return true;
  const prev = lineStart(text, start - 1);
  return isBlank(text, prev, start - 1);
}

/** The end of the line `count` lines below the one starting at `start` (without its line break). */
function linesEnd(text: string, start: number, count: number): number {
  let at = start;
  for (let i = 0; i <= count; i++) {
    const nl = text.indexOf("\n", at);
    if (nl < 0) return text.length;
    if (i === count) return nl;
    at = nl + 1;
  }
  return text.length;
}

const labelKey = (units: Unit[]) => {
  const all: string[] = [];
  for (const u of units) for (const l of u.refs.labels) all.push(l);
  return [...new Set(all)].sort().join("\n");
};

/** How many notes shown before keep their units. */
const RECENT_NOTES = 2;

/** The lengths of the start and of the end that `a` and `b` share, not overlapping. */
function common(a: string, b: string): [number, number] {
  const most = Math.min(a.length, b.length);
  let head = 0;
  while (head < most && a.charCodeAt(head) === b.charCodeAt(head)) head++;
  let tail = 0;
  while (tail < most - head && a.charCodeAt(a.length - 1 - tail) === b.charCodeAt(b.length - 1 - tail)) tail++;
  return [head, tail];
}

export function createNoteUnits(parse: Parse) {
  let recent: { text: string; units: Unit[] }[] = [];
  let text = "";
  let units: Unit[] = [];
  let labels = "";
  let uid = 0;

  const make = (source: string, offset: number, node: RootContent, at: number): Unit => {
    const start = node.position!.start.offset! - offset + at;
    const end = node.position!.end.offset! - offset + at;
    return { uid: ++uid, start, end, source: source.slice(start, end), node, refs: refsOf(node) };
  };

  function parseAll(next: string): Unit[] {
    return parse(next).children.map((node) => make(next, 0, node, 0));
  }

  // Definitions of every label the note defines, ahead of a window: its
  // references resolve as in the whole note. A thematic break and a blank
  // line close them, so the window starts as after a blank line.
  function stubs(): string {
    const footnotes = new Map<string, string>();
    const links = new Map<string, string>();
    for (const u of units) {
      for (const d of u.refs.footnoteDefinitions)
        if (!footnotes.has(idOf(d))) footnotes.set(idOf(d), `[^${d.label ?? d.identifier}]: x\n\n`);
      for (const d of u.refs.definitions)
        if (!links.has(idOf(d))) links.set(idOf(d), `[${d.label ?? d.identifier}]: x\n`);
    }
    if (footnotes.size === 0 && links.size === 0) return "";
    return [...footnotes.values()].join("") + [...links.values()].join("") + "***\n\n";
  }

  /**
   * The units of `next` in place of the window [from, to) of it; `until` is
   * where the window's parse must start a top-level block (null: the
   * window runs to the note's end). Null when it does not.
   */
  function parseWindow(next: string, from: number, to: number, until: number | null, prefix: string): Unit[] | null {
    const tree = parse(prefix + next.slice(from, to));
    const out: Unit[] = [];
    let found = until === null;
    for (const node of tree.children) {
      const at = node.position!.start.offset!;
      if (at < prefix.length) continue;
      const unit = make(next, prefix.length, node, from);
      if (until !== null && unit.start >= until) {
        found = lineStart(next, unit.start) === until;
        break;
      }
      out.push(unit);
    }
    return found ? out : null;
  }

  function update(next: string, a: number, suffix: number): Unit[] {
    const old = text;
    const bOld = old.length - suffix;
    const delta = next.length - old.length;

    // The last unit whose first line, its line break and the blank line above it come before the change.
    let first = 0;
    let from = 0;
    for (let i = units.length - 1; i >= 0; i--) {
      const ls = lineStart(old, units[i].start);
      const nl = old.indexOf("\n", ls);
      if (nl >= 0 && nl < a && afterBlank(old, ls)) {
        first = i;
        from = ls;
        break;
      }
    }
    // Candidates for the window's end: units whose first line and the blank line above it the change left alone.
    const ends: number[] = [];
    for (let j = first + 1; j < units.length; j++) {
      const ls = lineStart(old, units[j].start);
      if (ls > 0 && lineStart(old, ls - 1) >= bOld && afterBlank(old, ls)) ends.push(j);
    }
    const prefix = stubs();
    // The nearest end, then ones further away, then the note's end.
    for (const k of [0, 4, 32, -1]) {
      const j = k < 0 || k >= ends.length ? -1 : ends[k];
      if (k >= 0 && j < 0) continue;
      const until = j < 0 ? null : lineStart(old, units[j].start) + delta;
      const to = until === null ? next.length : linesEnd(next, until, 2);
      const window = parseWindow(next, from, to, until, prefix);
      if (!window) continue;
      const kept = j < 0 ? [] : units.slice(j).map((u) => ({ ...u, start: u.start + delta, end: u.end + delta }));
      return [...units.slice(0, first), ...window, ...kept];
    }
    return parseAll(next);
  }

  return {
    /** The units of `next`, reusing those of the last text that the change left alone. */
    parse(next: string): Unit[] {
      if (next === text && units.length > 0) return units;
      const whole = units.length === 0 || text === "";
      // Another note (a switch): one shown a moment ago keeps its units.
      const [head, tail] = whole ? [0, 0] : common(text, next);
      const other = !whole && (head + tail) * 2 < next.length;
      const again = other ? recent.find((r) => r.text === next) : undefined;
      let out = again ? again.units : whole || other ? parseAll(next) : update(next, head, tail);
      // Another set of labels turns text into references, or back, anywhere.
      if (!whole && !other && labelKey(out) !== labels) out = parseAll(next);
      labels = labelKey(out);
      if (other) recent = [{ text, units }, ...recent.filter((r) => r.text !== text)].slice(0, RECENT_NOTES);
      text = next;
      units = out;
      return out;
    },
    /** Forgets the last text: the next one is parsed whole. */
    reset() {
      recent = [];
      text = "";
      units = [];
      labels = "";
    },
  };
}

/** The Markdown tree of a text as the preview's processor parses it. */
export function parserOf(processor: { parse(file: VFile): unknown }): Parse {
  return (text) => processor.parse(new VFile(text)) as Root;
}
