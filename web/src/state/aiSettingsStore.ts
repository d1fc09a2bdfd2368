import { create } from "zustand";
import { loadAiSettings, setAiSetting, type AiSettings } from "./storage";

interface AiSettingsState extends AiSettings {
  setEndpoint: (text: string) => void;
  setModel: (text: string) => void;
  setSystemPrompt: (text: string) => void;
}

// Storage is read once, here; later changes come through the setters, which
// write the record first.
export const useAiSettingsStore = create<AiSettingsState>()((set) => ({
  ...loadAiSettings(),
  setEndpoint: (endpointUrl) => {
    setAiSetting("endpointUrl", endpointUrl);
    set({ endpointUrl });
  },
  setModel: (modelId) => {
    setAiSetting("modelId", modelId);
    set({ modelId });
  },
  setSystemPrompt: (systemPrompt) => {
    setAiSetting("systemPrompt", systemPrompt);
    set({ systemPrompt });
  },
}));
