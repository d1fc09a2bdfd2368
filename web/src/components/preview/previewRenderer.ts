// The page's side of the preview's worker. Every change of the text is
// sent; while the worker renders one text, only the newest change waits and
// goes out once the answer has arrived and the next frame is painted, so the
// latest text is always rendered and nothing waits for typing to stop. Each
// answer's new blocks are turned into React elements once and kept while
// later answers still use them. Runs on the page's thread; one renderer per
// preview.
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import type { ElementType, ReactNode } from "react";
import type { BlockData, NodeData, RenderReply } from "./blockTypes";
import { startPreviewWorker, type PreviewWorker } from "./previewWorkerStart";
import { afterPaint } from "../../lib/afterPaint";

export type Block =
  | { id: number; element: ReactNode }
  | { id: number; type: string; props: Record<string, unknown>; kids: Block[]; tail: string[] };

/** A render as the preview shows it: the root block, or the text of a failure. */
export type Rendered = { root: Block } | { error: string };

function toReact(node: NodeData): ReactNode {
  if (typeof node === "string") return node;
  const { children, ...props } = node.props;
  const type = node.type as ElementType;
  if (Array.isArray(children)) return jsxs(type, { ...props, children: children.map(toReact) }, node.key);
  return jsx(type, children === undefined ? props : { ...props, children: toReact(children) }, node.key);
}

export class PreviewRenderer {
  private readonly worker: PreviewWorker;
  private held = new Map<number, Block>();
  private busy = false;
  private waiting: string | null = null;
  private seq = 0;
  private disposed = false;

  constructor(
    private readonly onRender: (rendered: Rendered) => void,
    start: () => PreviewWorker = startPreviewWorker,
    private readonly schedule: (run: () => void) => void = afterPaint,
  ) {
    this.worker = start();
    this.worker.onmessage = (event) => this.receive(event.data as RenderReply);
    this.worker.onerror = (event) => {
      event.preventDefault?.();
      this.busy = false;
      this.onRender({ error: event.message || "worker error" });
    };
  }

  render(text: string): void {
    this.waiting = text;
    if (!this.busy) this.send();
  }

  dispose(): void {
    this.disposed = true;
    this.worker.onmessage = null;
    this.worker.onerror = null;
    this.worker.terminate();
  }

  // The text goes out after the next frame is painted, the newest one then:
  // a render running on another core slows the page's own work on a key by
  // about a fifth, so it starts in the gap after the key's frame.
  private send() {
    this.busy = true;
    this.schedule(() => {
      if (this.disposed) return;
      const text = this.waiting!;
      this.waiting = null;
      this.worker.postMessage({ seq: ++this.seq, text });
    });
  }

  private receive(reply: RenderReply) {
    this.busy = false;
    if (this.waiting !== null) this.send();
    if ("error" in reply) {
      this.onRender({ error: reply.error });
      return;
    }
    for (const data of reply.blocks) this.held.set(data.id, this.build(data));
    const root = this.held.get(reply.root)!;
    const live = new Map<number, Block>();
    const keep = (block: Block) => {
      live.set(block.id, block);
      if ("kids" in block) for (const kid of block.kids) if (!live.has(kid.id)) keep(kid);
    };
    keep(root);
    this.held = live;
    this.onRender({ root });
  }

  private build(data: BlockData): Block {
    if ("leaf" in data) return { id: data.id, element: jsxs(Fragment, { children: data.leaf.map(toReact) }) };
    const { type, props, kids, tail } = data.box;
    return { id: data.id, type, props, kids: kids.map((id) => this.held.get(id)!), tail };
  }
}
