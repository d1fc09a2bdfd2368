// "AI 排版": the reformatted document without trailing white space, or null.
import { formatPrompt, formatUserMessage } from "./prompts";
import { FORMAT_CUT_TEXT, useAiAction } from "./useAiAction";

// A reformat stopped half-way would replace the note by its first part.
const SPEC = {
  systemPrompt: formatPrompt,
  userMessage: formatUserMessage,
  finish: (a: string) => a.trimEnd(),
  cutShortText: FORMAT_CUT_TEXT,
};

export function useAiFormat() {
  const { run, cancel, isGenerating } = useAiAction(SPEC);
  return { format: run, cancel, isGenerating };
}
