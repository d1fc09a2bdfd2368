// The rendered tree of a note from its units, each unit turned into HTML on
// its own and kept while its source and what it reads of other units stay:
// the definitions its references name, the numbers of its footnote calls.
// The footnotes' section at the end is one more unit, of every footnote
// definition. HTML written in a note can leave elements open across units
// (a <div> here, its </div> three paragraphs down): each run of units is
// given to the raw-HTML step with a marker element after it, and a run whose
// marker does not come out alone and last at the top takes in the units
// after it until it does, so the step sees what it would in the whole note.
// The runs' results are never changed once made; the tree joins them with
// the line breaks the whole note has between blocks. Not thread-safe.
import type { Element, Root, RootContent } from "hast";
import type { Definition, FootnoteReference, Root as MdastRoot, RootContent as MdastContent } from "mdast";
import remarkRehype, { defaultHandlers } from "remark-rehype";
import { unified } from "unified";
import { VFile } from "vfile";
import { afterRaw, finishTree, rawHtml } from "./pipeline";
import type { Unit } from "./noteUnits";

type Numbering = Map<FootnoteReference, [number, number]>;
type State = Parameters<typeof defaultHandlers.footnoteReference>[0];

/** A run of units made into finished HTML. */
interface Made {
  nodes: RootContent[];
  /** Whether any of its units gave HTML at all (the line break between blocks goes only between those). */
  some: boolean;
  /** Whether the raw-HTML step ended with nothing left open. */
  closed: boolean;
}

const MARK = "qx-run-end";
const marker = (): Element => ({
  type: "element",
  tagName: "span",
  properties: { dataQxMark: MARK },
  children: [{ type: "text", value: MARK }],
});
const isMarker = (node: RootContent | undefined) =>
  node?.type === "element" &&
  node.tagName === "span" &&
  node.properties.dataQxMark === MARK &&
  node.children.length === 1 &&
  node.children[0].type === "text" &&
  node.children[0].value === MARK;

const FOOTER = "qxFootnotes";

/** How many renders back a run made is kept. */
const KEPT_RENDERS = 3;

export function createUnitTree() {
  // The footnote calls of the units being made: their number and which call of that note each is.
  let numbering: Numbering = new Map();
  let footnotes: { order: string[]; counts: Map<string, number> } = { order: [], counts: new Map() };
  const footnoteReference = (state: State, node: FootnoteReference) => {
    const [n, call] = numbering.get(node)!;
    const id = String(node.identifier).toUpperCase();
    state.footnoteOrder = footnotes.order.slice(0, call > 1 ? n : n - 1);
    state.footnoteCounts = new Map(call > 1 ? [[id, call - 1]] : []);
    const out = defaultHandlers.footnoteReference(state, node);
    // The section comes from its own unit.
    state.footnoteOrder = [];
    state.footnoteCounts = new Map();
    return out;
  };
  const toHtml = unified()
    .use(remarkRehype, {
      allowDangerousHtml: true,
      handlers: {
        footnoteReference,
        // Stands last in the section's tree: the calls as the whole note numbers them.
        [FOOTER]: (state: State) => {
          state.footnoteOrder = [...footnotes.order];
          state.footnoteCounts = new Map(footnotes.counts);
          return undefined;
        },
      },
    })
    .freeze();
  const raw = unified().use(rawHtml).freeze();
  const rest = unified().use(afterRaw).freeze();

  // Runs made at this render and the last few, by their units and what those
  // read: a note shown again a switch or two later is made anew from none.
  let before: Map<string, Made>[] = [];
  let now = new Map<string, Made>();
  // Where each run that had to take in units after it ended, by its first unit.
  let runs = new Map<number, number>();

  interface Item {
    key: string;
    tree: () => MdastContent[];
  }

  function make(items: Item[]): Made {
    const hast: RootContent[] = [];
    const file = new VFile();
    for (const item of items) {
      const tree = toHtml.runSync({ type: "root", children: item.tree() } as MdastRoot, file) as Root;
      const kids = tree.children.filter(
        (n, i) => !(n.type === "text" && n.value === "\n" && i === 0 && item.key.startsWith(FOOTER + ":")),
      );
      if (kids.length === 0) continue;
      if (hast.length > 0) hast.push({ type: "text", value: "\n" });
      hast.push(...kids);
    }
    const some = hast.length > 0;
    let parsed = raw.runSync({ type: "root", children: [...hast, marker()] } as Root as never, file) as Root;
    const closed = isMarker(parsed.children.at(-1));
    // Left open, the run is kept only at the note's end, as the step makes it without the marker.
    if (closed) parsed.children.pop();
    else parsed = raw.runSync({ type: "root", children: hast } as Root as never, file) as Root;
    const done = finishTree(rest.runSync(parsed, file) as Root);
    return { nodes: done.children, some, closed };
  }

  function made(items: Item[]): Made {
    const key = items.map((i) => i.key).join("\u0001");
    let m = now.get(key);
    for (let g = 0; !m && g < before.length; g++) m = before[g].get(key);
    if (!m) m = make(items);
    now.set(key, m);
    return m;
  }

  return function tree(units: Unit[]): Root {
    // What the units read of each other: the first definition of each label, the footnotes' order.
    const definitions = new Map<string, Definition>();
    const footnoteDefs: MdastContent[] = [];
    const seenFootnotes = new Set<string>();
    for (const u of units) {
      for (const d of u.refs.definitions) {
        const id = String(d.identifier).toUpperCase();
        if (!definitions.has(id)) definitions.set(id, d);
      }
      for (const d of u.refs.footnoteDefinitions) {
        const id = String(d.identifier).toUpperCase();
        if (seenFootnotes.has(id)) continue;
        seenFootnotes.add(id);
        footnoteDefs.push(d);
      }
    }
    const order: string[] = [];
    const counts = new Map<string, number>();
    numbering = new Map();
    const items: Item[] = units.map((u) => {
      let reads = "";
      const defs: Definition[] = [];
      for (const id of u.refs.linkRefs) {
        const d = definitions.get(id);
        reads += d ? JSON.stringify([id, d.url, d.title]) : "-";
        if (d && !defs.includes(d)) defs.push(d);
      }
      for (const ref of u.refs.footnoteRefs) {
        const id = String(ref.identifier).toUpperCase();
        const call = (counts.get(id) ?? 0) + 1;
        if (call === 1) order.push(id);
        counts.set(id, call);
        const n = order.indexOf(id) + 1;
        numbering.set(ref, [n, call]);
        reads += `^${n}.${call}`;
      }
      return { key: `${u.uid}:${reads}`, tree: () => [u.node, ...defs] };
    });
    footnotes = { order, counts };
    if (order.length > 0) {
      const allDefs = [...definitions.values()];
      const footer = { type: FOOTER } as unknown as MdastContent;
      items.push({
        key: `${FOOTER}:${JSON.stringify([order, [...counts], units.filter((u) => u.refs.labels.length).map((u) => u.uid)])}`,
        tree: () => [...footnoteDefs, ...allDefs, footer],
      });
    }

    const out: RootContent[] = [];
    let some = false;
    const nextRuns = new Map<number, number>();
    const places = new Map<number, number>();
    if (runs.size > 0) units.forEach((u, k) => places.set(u.uid, k));
    for (let i = 0; i < items.length;) {
      // The run's end last time, then twice as far, until nothing is left open.
      const uid = units[i]?.uid;
      let end = i;
      const hint = uid === undefined ? undefined : runs.get(uid);
      const at = hint === undefined ? undefined : places.get(hint);
      if (at !== undefined && at > i) end = at;
      let m = made(items.slice(i, end + 1));
      while (!m.closed && end < items.length - 1) {
        end = Math.min(items.length - 1, i + 2 * (end - i + 1) - 1);
        m = made(items.slice(i, end + 1));
      }
      if (end > i && uid !== undefined && units[end]) nextRuns.set(uid, units[end].uid);
      if (m.some) {
        if (some) out.push({ type: "text", value: "\n" });
        some = true;
      }
      out.push(...m.nodes);
      i = end + 1;
    }
    runs = nextRuns;
    before = [now, ...before].slice(0, KEPT_RENDERS);
    now = new Map();
    return { type: "root", children: joinTexts(out) };
  };
}

// Text nodes side by side are one, as the raw-HTML step leaves them in the whole note.
function joinTexts(nodes: RootContent[]): RootContent[] {
  const out: RootContent[] = [];
  for (const n of nodes) {
    const last = out.at(-1);
    if (n.type === "text" && last?.type === "text") out[out.length - 1] = { type: "text", value: last.value + n.value };
    else out.push(n);
  }
  return out;
}
