// The preview's worker: renders each text it is sent and answers with the
// blocks the page does not hold yet. The page sends a text only once the
// answer to the one before has arrived, so the page always holds exactly the
// blocks of the last answer.
import { createBlockRenderer } from "./blocks";
import type { RenderReply, RenderRequest } from "./blockTypes";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<RenderRequest>) => void) | null;
  postMessage: (reply: RenderReply) => void;
};
const render = createBlockRenderer();

scope.onmessage = (event) => scope.postMessage(render(event.data.seq, event.data.text));
