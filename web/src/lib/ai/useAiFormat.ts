// "AI 排版": the reformatted document without trailing white space, or null.
import { formatPrompt, formatUserMessage } from "./prompts";
import { useAiAction } from "./useAiAction";

const SPEC = { systemPrompt: formatPrompt, userMessage: formatUserMessage, finish: (a: string) => a.trimEnd() };

export function useAiFormat() {
  const { run, cancel, isGenerating } = useAiAction(SPEC);
  return { format: run, cancel, isGenerating };
}
