// The conversation of the chat panel: the message list, one answer streaming
// at a time, stop and new chat. The streaming itself is the AI client's; this
// hook only turns its deltas and its outcome into messages and state.
//
// Each send gets a generation number. "新对话" moves the generation on, so a
// stream that is still running after it (the back end stops it only at its
// next chunk) can no longer change the list, the error or the busy state.
import { useCallback, useRef, useState } from "react";
import { isDesktop } from "../../bridge/desktop";
import { buildChatMessages, resolveAiSettings, streamChat, useStreamSlot } from "../../lib/ai";
import { errorText } from "../../lib/errorText";
import { useAiSettingsStore } from "../../state/aiSettingsStore";
import { newMessageId, welcomeMessage, type PanelMessage } from "./panelMessages";

export const NOT_DESKTOP_CHAT_TEXT = "AI 功能需要在桌面应用中运行（make run）";
export const MISSING_KEY_CHAT_TEXT = "未找到 API Key，请先在「设置」中填入。";

export const failedAnswerText = (failure: string) => `（请求失败：${failure}）`;

export interface AiChat {
  messages: PanelMessage[];
  send: (text: string, context?: string | null) => Promise<void>;
  cancel: () => void;
  reset: () => void;
  isStreaming: boolean;
  error: string | null;
}

export function useAiChat(): AiChat {
  const [messages, setMessagesState] = useState<PanelMessage[]>([welcomeMessage]);
  const [isStreaming, setStreamingState] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Mirrors of the state for the synchronous checks of send. busyRef is set
  // from the moment a send starts reading the settings, so a second send
  // meanwhile is refused like one during the stream.
  const messagesRef = useRef(messages);
  const busyRef = useRef(false);
  const controllerRef = useRef<AbortController | null>(null);
  const generationRef = useRef(0);
  const slot = useStreamSlot();

  const setMessages = useCallback((update: (list: PanelMessage[]) => PanelMessage[]) => {
    messagesRef.current = update(messagesRef.current);
    setMessagesState(messagesRef.current);
  }, []);
  const setStreaming = useCallback((value: boolean) => {
    busyRef.current = value;
    setStreamingState(value);
  }, []);

  const send = useCallback(
    async (text: string, context?: string | null) => {
      const content = text.trim();
      if (content === "" || busyRef.current) return;
      if (!isDesktop()) {
        setError(NOT_DESKTOP_CHAT_TEXT);
        return;
      }
      busyRef.current = true;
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
        busyRef.current = false;
        setError(settings ?? MISSING_KEY_CHAT_TEXT);
        return;
      }

      const user: PanelMessage = { id: newMessageId(), role: "user", content };
      const answerId = newMessageId();
      const history = [...messagesRef.current, user];
      setMessages((list) => [...list, user, { id: answerId, role: "assistant", content: "" }]);
      setStreaming(true);
      setError(null);
      const controller = new AbortController();
      controllerRef.current = controller;

      const setAnswer = (answer: (old: string) => string) =>
        setMessages((list) => list.map((m) => (m.id === answerId ? { ...m, content: answer(m.content) } : m)));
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
        if (running === "" && current()) setMessages((list) => list.filter((m) => m.id !== answerId));
      } catch (e) {
        if (current()) {
          const failure = errorText(e);
          setError(failure);
          setAnswer((old) => (old !== "" ? old : failedAnswerText(failure)));
        }
      } finally {
        if (current()) {
          setStreaming(false);
          controllerRef.current = null;
        }
      }
    },
    [setMessages, setStreaming, slot],
  );

  const cancel = useCallback(() => controllerRef.current?.abort(), []);

  const reset = useCallback(() => {
    controllerRef.current?.abort();
    controllerRef.current = null;
    generationRef.current++;
    setMessages(() => [welcomeMessage]);
    setError(null);
    setStreaming(false);
  }, [setMessages, setStreaming]);

  return { messages, send, cancel, reset, isStreaming, error };
}
