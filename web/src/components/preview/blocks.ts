// The preview's renderer as it runs in the worker: the note's top-level
// blocks through the pipeline, each on its own and only when it changed
// (noteUnits, unitTree), then the finished tree cut into blocks for the
// page. A block is an element with the text nodes after it; an element with
// a large subtree (a long list, a big table's body) is a box whose children
// are blocks again, so one edit in it sends only the block it touched.
// Blocks are known by their content: one the page already holds is not
// built or sent again. Not thread-safe state: one renderer per worker.
import type { Element, ElementContent, Root, RootContent } from "hast";
import { toJsxRuntime, type Options as JsxOptions } from "hast-util-to-jsx-runtime";
import { whitespace } from "hast-util-whitespace";
import { startRender } from "./memo/renderMemo";
import { createNoteUnits, parserOf } from "./noteUnits";
import { createPreviewProcessor } from "./pipeline";
import { createUnitTree } from "./unitTree";
import { FRAGMENT, type BlockData, type ElementData, type NodeData, type RenderReply } from "./blockTypes";

/** An element with more nodes than this below it becomes a box. */
export const BOX_NODES = 1000;

// Whitespace text in these is dropped when elements are built, as the React
// conversion does.
const TABLE_ELEMENTS = new Set(["table", "tbody", "thead", "tfoot", "tr"]);

const asData = (type: unknown, props: ElementData["props"], key?: string): ElementData =>
  key === undefined ? { type: type as string, props } : { type: type as string, props, key };

// The conversion react-markdown makes, producing data instead of elements.
const jsxOptions = {
  Fragment: FRAGMENT,
  jsx: asData,
  jsxs: asData,
  ignoreInvalidStyle: true,
  passKeys: true,
  passNode: true,
} as unknown as JsxOptions;

function toData(nodes: RootContent[]): NodeData[] {
  const fragment = toJsxRuntime({ type: "root", children: nodes }, jsxOptions) as unknown as ElementData;
  const children = fragment.props.children;
  return children === undefined ? [] : Array.isArray(children) ? children : [children];
}

// A finished tree's nodes are never changed: what is worked out of one is kept with it.
const prints = new WeakMap<Element, string>();
const boxes = new WeakMap<Element, boolean>();

/** The content of a node as far as the page's elements depend on it. */
function fingerprint(node: RootContent): string {
  if (node.type === "text") return JSON.stringify(node.value);
  if (node.type !== "element") return "";
  let out = prints.get(node);
  if (out !== undefined) return out;
  out = "<" + node.tagName + JSON.stringify(node.properties);
  for (const child of node.children) out += fingerprint(child);
  out += ">";
  prints.set(node, out);
  return out;
}

function nodeCountOver(node: Element, limit: number): boolean {
  let count = 0;
  const walk = (n: ElementContent): boolean => {
    if (++count > limit) return true;
    return n.type === "element" && n.children.some(walk);
  };
  return node.children.some(walk);
}

// An svg subtree is built in its own attribute space; it is never cut.
function isBox(el: Element): boolean {
  let box = boxes.get(el);
  if (box === undefined)
    boxes.set(el, (box = el.tagName !== "svg" && el.children.length > 1 && nodeCountOver(el, BOX_NODES)));
  return box;
}

// A leaf's content string, one object per element and the text after it, so
// that looking it up again hashes nothing anew.
const leafKeys = new WeakMap<Element, Map<string, string>>();
function leafKey(group: RootContent[]): string {
  const [first] = group;
  const tail = group.length > 1 ? group.slice(1).map(fingerprint).join("") : "";
  if (first.type !== "element") return "L" + fingerprint(first) + tail;
  let byTail = leafKeys.get(first);
  if (!byTail) leafKeys.set(first, (byTail = new Map()));
  let key = byTail.get(tail);
  if (key === undefined) byTail.set(tail, (key = "L" + fingerprint(first) + tail));
  return key;
}

export function createBlockRenderer() {
  const units = createNoteUnits(parserOf(createPreviewProcessor()));
  const tree = createUnitTree();
  // Content → number of every block the page holds (those of the last render).
  let held = new Map<string, number>();
  let lastId = 0;

  return function render(seq: number, text: string): RenderReply {
    startRender();
    try {
      return renderTree(seq, tree(units.parse(String(text))));
    } catch (error) {
      // Nothing of a failed render is kept: the page still holds the last
      // answer's blocks, and the next text is parsed whole.
      units.reset();
      return { seq, error: String(error) };
    }
  };

  function renderTree(seq: number, tree: Root): RenderReply {
    const now = new Map<string, number>();
    const blocks: BlockData[] = [];

    const intern = (content: string, make: (id: number) => BlockData): number => {
      let id = now.get(content) ?? held.get(content);
      if (id === undefined) blocks.push(make((id = ++lastId)));
      now.set(content, id);
      return id;
    };

    const encodeChildren = (parent: Root | Element): number[] => {
      const list = (parent.children as RootContent[]).filter(
        (n) =>
          n.type === "element" ||
          (n.type === "text" && !(parent.type === "element" && TABLE_ELEMENTS.has(parent.tagName) && whitespace(n))),
      );
      const ids: number[] = [];
      for (let start = 0, i = 1; start < list.length; i++) {
        if (i < list.length && list[i].type !== "element") continue;
        ids.push(encodeBlock(list.slice(start, i)));
        start = i;
      }
      return ids;
    };

    const encodeBlock = (group: RootContent[]): number => {
      const [first] = group;
      if (first.type === "element" && isBox(first)) {
        const kids = encodeChildren(first);
        const tail = group.slice(1).map((t) => (t as { value: string }).value);
        const content = `B${first.tagName}${JSON.stringify(first.properties)}[${kids}]${JSON.stringify(tail)}`;
        return intern(content, (id) => {
          const shell = toData([{ ...first, children: [] }])[0] as ElementData;
          return { id, box: { type: shell.type, props: shell.props, kids, tail } };
        });
      }
      return intern(leafKey(group), (id) => ({ id, leaf: toData(group) }));
    };

    const kids = encodeChildren(tree);
    const root = intern(`R[${kids}]`, (id) => ({ id, box: { type: FRAGMENT, props: {}, kids, tail: [] } }));
    held = now;
    return { seq, root, blocks };
  }
}
