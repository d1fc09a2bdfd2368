// Every start of a stream and every stop reaches whichever native stream
// holds the one cancel slot, so each may have cut a running answer short.
// The page that hosts the AI callers (the chat panel, the editor's actions)
// owns one count of them and hands it down; a caller that takes an answer as
// whole compares the count from its start to its end.
import { createContext, useContext } from "react";

export interface StreamSlot {
  touch: () => void;
  /** Starts and stops so far. */
  touches: () => number;
}

export function createStreamSlot(): StreamSlot {
  let touches = 0;
  return { touch: () => void touches++, touches: () => touches };
}

export const StreamSlotContext = createContext<StreamSlot | null>(null);

export const useStreamSlot = () => useContext(StreamSlotContext);
