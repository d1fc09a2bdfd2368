// The page's AI client: message lists, one streamed request, settings and
// key resolution, and the editor's two actions.
export { buildChatMessages, CONTEXT_HEADER, WELCOME_ID } from "./messages";
export type { AiChatMessage, ChatHistoryEntry } from "./messages";
export { streamChat, completeChat } from "./stream";
export type { AiStreamEvent, StreamChatRequest } from "./stream";
export { createStreamSlot, StreamSlotContext, useStreamSlot } from "./streamSlot";
export type { StreamSlot } from "./streamSlot";
export { resolveAiSettings, DEFAULT_MODEL } from "./settings";
export type { ResolvedAiSettings, CurrentAiValues } from "./settings";
export { continuePrompt, formatPrompt } from "./prompts";
export { useAiContinue } from "./useAiContinue";
export { useAiFormat } from "./useAiFormat";
export { EMPTY_DOCUMENT_TEXT, MISSING_KEY_TEXT, NOT_DESKTOP_TEXT } from "./useAiAction";
