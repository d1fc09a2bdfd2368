// "AI 续写": the text that continues the document, or null.
import { continuePrompt, continueUserMessage } from "./prompts";
import { useAiAction } from "./useAiAction";

const SPEC = { systemPrompt: continuePrompt, userMessage: continueUserMessage, finish: (a: string) => a };

export function useAiContinue() {
  const { run, cancel, isGenerating } = useAiAction(SPEC);
  return { generate: run, cancel, isGenerating };
}
