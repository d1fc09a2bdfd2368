// The shared body of the editor's two AI actions: refuse an empty document, a
// page outside the shell and a missing key with a toast each, then collect one
// whole answer. Every failure becomes a toast and a null answer; nothing rejects.
import { useCallback, useRef, useState } from "react";
import { isDesktop } from "../../bridge/desktop";
import { errorText } from "../errorText";
import { useLatest } from "../useLatest";
import { useAiSettingsStore } from "../../state/aiSettingsStore";
import { useToastStore } from "../../state/toastStore";
import { resolveAiSettings } from "./settings";
import { completeChat } from "./stream";
import { useStreamSlot } from "./streamSlot";

export const EMPTY_DOCUMENT_TEXT = "文档内容为空";
export const NOT_DESKTOP_TEXT = "AI 功能需要在 Quorvex 桌面应用中运行";
export const MISSING_KEY_TEXT = "未找到 API Key，请先在 AI 面板设置";
export const FORMAT_CUT_TEXT = "AI 排版被另一个 AI 请求中断，结果未应用";

export interface AiActionSpec {
  systemPrompt: string;
  userMessage: (doc: string) => string;
  finish: (answer: string) => string;
  /** An answer cut short by another request or a stop is refused, with this toast. */
  cutShortText?: string;
}

export interface AiAction {
  run: (doc: string) => Promise<string | null>;
  cancel: () => void;
  isGenerating: boolean;
}

export function useAiAction(spec: AiActionSpec): AiAction {
  const endpointUrl = useAiSettingsStore((s) => s.endpointUrl);
  const modelId = useAiSettingsStore((s) => s.modelId);
  const showToast = useToastStore((s) => s.showToast);
  const slot = useStreamSlot();
  const [isGenerating, setIsGenerating] = useState(false);
  const controller = useRef<AbortController | null>(null);
  const specRef = useLatest(spec);

  const run = useCallback(
    async (doc: string): Promise<string | null> => {
      const { systemPrompt, userMessage, finish, cutShortText } = specRef.current;
      if (doc.trim() === "") {
        showToast(EMPTY_DOCUMENT_TEXT, "error");
        return null;
      }
      if (!isDesktop()) {
        showToast(NOT_DESKTOP_TEXT, "error");
        return null;
      }
      const own = new AbortController();
      try {
        const settings = await resolveAiSettings({ endpointUrl, modelId });
        if (!settings) {
          showToast(MISSING_KEY_TEXT, "error");
          return null;
        }
        setIsGenerating(true);
        controller.current = own;
        const touched = (slot?.touches() ?? 0) + 1;
        const answer = await completeChat({
          endpoint: settings.endpoint,
          apiKey: settings.apiKey,
          model: settings.model,
          messages: [
            { role: "system", content: systemPrompt },
            { role: "user", content: userMessage(doc) },
          ],
          signal: own.signal,
          slot,
        });
        if (cutShortText && (own.signal.aborted || (slot !== null && slot.touches() !== touched))) {
          showToast(cutShortText, "error");
          return null;
        }
        return finish(answer);
      } catch (reason) {
        showToast(errorText(reason), "error");
        return null;
      } finally {
        // A newer call owns the flag and the controller once it has started.
        if (controller.current === own || controller.current === null) {
          controller.current = null;
          setIsGenerating(false);
        }
      }
    },
    [endpointUrl, modelId, showToast, slot, specRef],
  );

  const cancel = useCallback(() => controller.current?.abort(), []);
  return { run, cancel, isGenerating };
}
