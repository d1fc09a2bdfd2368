// The message list of one chat request: the custom system prompt and the
// mention context folded into one system message, then the visible history.
// Pure; the panel's greeting and any system entries of the history are never sent.

/** One chat message as the native command takes it. */
export interface AiChatMessage {
  role: string;
  content: string;
}

/** A history entry as the chat panel keeps it. */
export interface ChatHistoryEntry {
  id: string;
  role: string;
  content: string;
}

export const WELCOME_ID = "welcome";
export const CONTEXT_HEADER = "用户通过 @文件 / #大纲 引用的上下文：";

export function buildChatMessages(
  history: readonly ChatHistoryEntry[],
  context?: string | null,
  customPrompt?: string | null,
): AiChatMessage[] {
  let system = customPrompt?.trim() ?? "";
  if (context && context.trim() !== "") {
    if (system !== "") system += "\n\n";
    system += `${CONTEXT_HEADER}\n\n${context}`;
  }
  const messages: AiChatMessage[] = system !== "" ? [{ role: "system", content: system }] : [];
  for (const entry of history) {
    if (entry.role === "system" || entry.id === WELCOME_ID) continue;
    messages.push({ role: entry.role, content: entry.content });
  }
  return messages;
}
