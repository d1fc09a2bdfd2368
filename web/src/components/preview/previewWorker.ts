// The preview's worker: renders each text it is sent and answers with the
// blocks the page does not hold yet. The page sends a text only once the
// answer to the one before has arrived, so the page always holds exactly the
// blocks of the last answer. As it starts, it renders a small note of every
// kind of block once, with a renderer of its own that answers no one: the
// first note shown with math, code or a table would otherwise wait for the
// steps' first, slow runs (about a second and a half).
import { createBlockRenderer } from "./blocks";
import type { RenderReply, RenderRequest } from "./blockTypes";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<RenderRequest>) => void) | null;
  postMessage: (reply: RenderReply) => void;
};
const render = createBlockRenderer();

scope.onmessage = (event) => scope.postMessage(render(event.data.seq, event.data.text));

const WARM_UP = [
  "# Title",
  "Words with **strong**, *em*, ~~gone~~, `code`, [a link](https://example.org) www.example.org and $x^2 + \\frac{a}{b}$.[^1]",
  "$$\n\\sum_{k=1}^{n} k = \\int_0^1 \\sqrt{x}\\,dx\n$$",
  "| a | b |\n|:-|-:|\n| 1 | 2 |",
  "```ts\nexport function f(x: number): number {\n  return x * 2; // twice\n}\n```",
  "- [ ] open\n- [x] done\n  1. nested",
  "> quoted <kbd>k</kbd>",
  "[^1]: A note.",
].join("\n\n");
createBlockRenderer()(0, WARM_UP);
