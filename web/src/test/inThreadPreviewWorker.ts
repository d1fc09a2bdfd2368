// The preview's worker for tests in jsdom (which has no Worker): the same
// renderer, answering on a later task as a real worker would.
import { createBlockRenderer } from "../components/preview/blocks";
import type { RenderRequest } from "../components/preview/blockTypes";
import type { PreviewWorker } from "../components/preview/previewWorkerStart";

export function startInThreadPreviewWorker(): PreviewWorker {
  const render = createBlockRenderer();
  let live = true;
  const worker: PreviewWorker = {
    onmessage: null,
    onerror: null,
    postMessage(message) {
      const { seq, text } = message as RenderRequest;
      setTimeout(() => live && worker.onmessage?.({ data: render(seq, text) } as MessageEvent));
    },
    terminate() {
      live = false;
    },
  };
  return worker;
}

export const previewWorkerStartModule = { startPreviewWorker: startInThreadPreviewWorker };
