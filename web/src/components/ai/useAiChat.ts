// The conversation of the chat panel: the message list, one answer streaming
// at a time, stop and new chat. The streaming itself is the AI client's; this
// hook only turns its deltas and its outcome into messages and state.
//
// Each send gets a generation number. "新对话" moves the generation on, so a
// stream that is still running after it (the back end stops it only at its
// next chunk) can no longer change the list, the error or the busy state.
//
// The conversation is one store per panel: the list, the error and the step
// of the send on its way. The step is what refuses a second message, from
// the moment the first starts reading the notes it quotes until its answer
// has ended.
import { useCallback, useRef, useState } from "react";
import { createStore, useStore } from "zustand";
import { isDesktop } from "../../bridge/desktop";
import { buildChatMessages, resolveAiSettings, streamChat, useStreamSlot } from "../../lib/ai";
import { errorText } from "../../lib/errorText";
import { useAiSettingsStore } from "../../state/aiSettingsStore";
import { newMessageId, welcomeMessage, type PanelMessage } from "./panelMessages";

export const NOT_DESKTOP_CHAT_TEXT = "AI 功能需要在桌面应用中运行（make run）";
export const MISSING_KEY_CHAT_TEXT = "未找到 API Key，请先在「设置」中填入。";

export const failedAnswerText = (failure: string) => `（请求失败：${failure}）`;

/** What the send on its way is doing, if any. */
type SendStep = "idle" | "readingContext" | "readingSettings" | "streaming";

interface Conversation {
  messages: PanelMessage[];
  error: string | null;
  step: SendStep;
}

const newConversation = () =>
  createStore<Conversation>()(() => ({ messages: [welcomeMessage], error: null, step: "idle" }));

export interface AiChat {
  messages: PanelMessage[];
  /** Sends `text` with the context `readContext` gives (null for none), unless a send is on its way. */
  send: (text: string, readContext?: () => Promise<string | null>) => Promise<void>;
  cancel: () => void;
  reset: () => void;
  isStreaming: boolean;
  error: string | null;
}

export function useAiChat(): AiChat {
  const [store] = useState(newConversation);
  const messages = useStore(store, (s) => s.messages);
  const error = useStore(store, (s) => s.error);
  const isStreaming = useStore(store, (s) => s.step === "streaming");
  const controllerRef = useRef<AbortController | null>(null);
  const generationRef = useRef(0);
  const slot = useStreamSlot();

  const send = useCallback(
    async (text: string, readContext?: () => Promise<string | null>) => {
      const content = text.trim();
      if (content === "" || store.getState().step !== "idle") return;
      let context: string | null = null;
      if (readContext) {
        store.setState({ step: "readingContext" });
        try {
          context = await readContext();
        } finally {
          store.setState({ step: "idle" });
        }
      }
      if (!isDesktop()) {
        store.setState({ error: NOT_DESKTOP_CHAT_TEXT });
        return;
      }
      store.setState({ step: "readingSettings" });
      const generation = ++generationRef.current;
      const current = () => generation === generationRef.current;
      const { endpointUrl, modelId, systemPrompt } = useAiSettingsStore.getState();
      let settings;
      try {
        settings = await resolveAiSettings({ endpointUrl, modelId, systemPrompt });
      } catch (e) {
        // The credential store refused: nothing was sent.
        settings = errorText(e);
      }
      if (!current()) return;
      if (settings === null || typeof settings === "string") {
        store.setState({ step: "idle", error: settings ?? MISSING_KEY_CHAT_TEXT });
        return;
      }

      const user: PanelMessage = { id: newMessageId(), role: "user", content };
      const answerId = newMessageId();
      const history = [...store.getState().messages, user];
      store.setState((s) => ({
        messages: [...s.messages, user, { id: answerId, role: "assistant", content: "" }],
        step: "streaming",
        error: null,
      }));
      const controller = new AbortController();
      controllerRef.current = controller;

      const setAnswer = (answer: (old: string) => string) =>
        store.setState((s) => ({
          messages: s.messages.map((m) => (m.id === answerId ? { ...m, content: answer(m.content) } : m)),
        }));
      let running = "";
      try {
        await streamChat({
          endpoint: settings.endpoint,
          apiKey: settings.apiKey,
          model: settings.model,
          messages: buildChatMessages(history, context, settings.systemPrompt),
          signal: controller.signal,
          slot,
          onDelta: (delta) => {
            if (!current()) return;
            running += delta;
            const snapshot = running;
            setAnswer(() => snapshot);
          },
        });
        // Stopped before any text (or a stream that carried none): an empty
        // answer would stand as a blank bubble and go out with every later
        // request, which Anthropic refuses for an empty assistant message.
        if (running === "" && current())
          store.setState((s) => ({ messages: s.messages.filter((m) => m.id !== answerId) }));
      } catch (e) {
        if (current()) {
          const failure = errorText(e);
          store.setState({ error: failure });
          setAnswer((old) => (old !== "" ? old : failedAnswerText(failure)));
        }
      } finally {
        if (current()) {
          store.setState({ step: "idle" });
          controllerRef.current = null;
        }
      }
    },
    [store, slot],
  );

  const cancel = useCallback(() => controllerRef.current?.abort(), []);

  // A message whose quoted notes are still being read goes on into the new
  // conversation once they are.
  const reset = useCallback(() => {
    controllerRef.current?.abort();
    controllerRef.current = null;
    generationRef.current++;
    store.setState((s) => ({
      messages: [welcomeMessage],
      error: null,
      step: s.step === "readingContext" ? "readingContext" : "idle",
    }));
  }, [store]);

  return { messages, send, cancel, reset, isStreaming, error };
}
