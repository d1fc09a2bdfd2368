// One AI request streamed through the native `ai_stream_chat` command over a
// shell channel. The promise settles once, on the stream's final event; an
// abort only asks the back end to stop (`ai_stream_abort`), and the stream
// then still ends with its `done` event. The channel and the abort listener
// belong to this one call and are released when it has settled.
import { invokeCommand } from "../../bridge/desktop";
import { Channel } from "../../shell";
import type { AiChatMessage } from "./messages";
import type { StreamSlot } from "./streamSlot";

/** One channel message of the stream. */
export type AiStreamEvent = { kind: "delta"; text: string } | { kind: "error"; message: string } | { kind: "done" };

export interface StreamChatRequest {
  endpoint: string;
  apiKey: string;
  model: string;
  messages: AiChatMessage[];
  signal: AbortSignal;
  onDelta: (text: string) => void;
  /** Told of this stream's start and of its stop. */
  slot?: StreamSlot | null;
}

export function streamChat(request: StreamChatRequest): Promise<void> {
  const { endpoint, apiKey, model, messages, signal, onDelta, slot } = request;
  slot?.touch();
  return new Promise<void>((resolve, reject) => {
    let settled = false;
    let invocationDone = false;
    const release = () => {
      if (settled && invocationDone) channel.close();
    };
    const settle = (finish: () => void) => {
      if (settled) return;
      settled = true;
      // After its final event an abort could only reach a newer stream.
      signal.removeEventListener("abort", onAbort);
      finish();
      release();
    };
    const channel = new Channel<AiStreamEvent>((event) => {
      if (settled) return;
      if (event.kind === "delta") onDelta(event.text);
      else if (event.kind === "error") settle(() => reject(new Error(event.message)));
      else if (event.kind === "done") settle(resolve);
    });
    const onAbort = () => {
      slot?.touch();
      invokeCommand("ai_stream_abort").catch(() => {});
    };
    signal.addEventListener("abort", onAbort);

    invokeCommand("ai_stream_chat", { onEvent: channel, endpoint, apiKey, model, messages }).then(
      () => {
        signal.removeEventListener("abort", onAbort);
        invocationDone = true;
        release();
        // The command answers only after its final event was sent, and the
        // shell delivers both in order; should the event have been lost with
        // the channel, end as stopped rather than wait for ever.
        setTimeout(() => settle(resolve), 0);
      },
      (reason: unknown) => {
        signal.removeEventListener("abort", onAbort);
        invocationDone = true;
        settle(() => reject(reason));
      },
    );
  });
}

/** Streams a request and resolves with all its text, in order. */
export async function completeChat(request: Omit<StreamChatRequest, "onDelta">): Promise<string> {
  const parts: string[] = [];
  await streamChat({ ...request, onDelta: (text) => parts.push(text) });
  return parts.join("");
}
