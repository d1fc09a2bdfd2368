// Starts the preview's worker. The worker is its own script under assets/,
// served from the page's origin like the page's own script.

/** What the preview needs of a worker (a test may give an in-thread one). */
export interface PreviewWorker {
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(message: unknown): void;
  terminate(): void;
}

export function startPreviewWorker(): PreviewWorker {
  return new Worker(new URL("./previewWorker.ts", import.meta.url), { type: "module", name: "preview" });
}
