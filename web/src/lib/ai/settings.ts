// The endpoint, model, system prompt and API key of one request. The stored
// record wins over the values the caller holds, which win over the defaults;
// without a stored key there is no request.
import { DEFAULT_AI_SETTINGS, loadAiSettings } from "../../state/storage";
import { readAiApiKey } from "../../state/secrets";

export interface ResolvedAiSettings {
  apiKey: string;
  endpoint: string;
  model: string;
  systemPrompt: string;
}

export interface CurrentAiValues {
  endpointUrl: string;
  modelId: string;
  systemPrompt?: string;
}

export const DEFAULT_MODEL = "gpt-4o-mini";

export async function resolveAiSettings(current: CurrentAiValues): Promise<ResolvedAiSettings | null> {
  const apiKey = await readAiApiKey();
  if (!apiKey) return null;
  const stored = loadAiSettings();
  const pick = (storedValue: string, currentValue: string | undefined, fallback: string) =>
    storedValue.trim() || currentValue || fallback;
  return {
    apiKey,
    endpoint: pick(stored.endpointUrl, current.endpointUrl, DEFAULT_AI_SETTINGS.endpointUrl),
    model: pick(stored.modelId, current.modelId, DEFAULT_MODEL),
    systemPrompt: stored.systemPrompt.trim() || (current.systemPrompt ?? "").trim(),
  };
}
