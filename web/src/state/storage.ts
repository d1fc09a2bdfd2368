// Records the page keeps in local storage. Every function reads or writes
// storage afresh; nothing is cached. Without a window the loaders give the
// defaults and the savers do nothing.

export interface LayoutPrefs {
  fileTree: number;
  aiPanel: number;
  editorPercent: number;
  previewCollapsed: boolean;
  aiPanelCollapsed: boolean;
  outlineHeight: number;
  outlineOpen: boolean;
}

export interface AiSettings {
  endpointUrl: string;
  modelId: string;
  systemPrompt: string;
}

export interface WorkspaceSession {
  lastActiveByRepo: Record<string, string>;
}

export const LAYOUT_KEY = "quorvex.layout";
export const AI_KEY = "quorvex.ai";
export const SESSION_KEY = "quorvex.workspaceSession";
export const LEGACY_APP_KEY = "quorvex.app";

export const DEFAULT_LAYOUT: Readonly<LayoutPrefs> = Object.freeze({
  fileTree: 200,
  aiPanel: 280,
  editorPercent: 50,
  previewCollapsed: false,
  aiPanelCollapsed: false,
  outlineHeight: 200,
  outlineOpen: true,
});

export const DEFAULT_AI_SETTINGS: Readonly<AiSettings> = Object.freeze({
  endpointUrl: "https://api.openai.com/v1",
  modelId: "gpt-4o-mini",
  systemPrompt: "",
});

// Older per-field layout keys: "quorvex.layout." + suffix.
const LEGACY_LAYOUT_FIELDS: ReadonlyArray<{ field: keyof LayoutPrefs; suffix: string }> = [
  { field: "fileTree", suffix: "fileTree" },
  { field: "aiPanel", suffix: "aiPanel" },
  { field: "editorPercent", suffix: "editorPercent" },
  { field: "previewCollapsed", suffix: "previewCollapsed" },
  { field: "aiPanelCollapsed", suffix: "aiPanelCollapsed" },
  { field: "outlineHeight", suffix: "fileTree.outlineHeight" },
  { field: "outlineOpen", suffix: "fileTree.outlineOpen" },
];

function storage(): Storage | null {
  return typeof window === "undefined" ? null : window.localStorage;
}

function readJsonObject(key: string): Record<string, unknown> | null {
  const text = storage()?.getItem(key);
  if (!text) return null;
  try {
    const value: unknown = JSON.parse(text);
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export function readLegacyLayout(): LayoutPrefs | null {
  const store = storage();
  if (!store) return null;
  const prefs: LayoutPrefs = { ...DEFAULT_LAYOUT };
  let found = false;
  for (const { field, suffix } of LEGACY_LAYOUT_FIELDS) {
    const text = store.getItem(`${LAYOUT_KEY}.${suffix}`);
    if (text === null) continue;
    if (typeof DEFAULT_LAYOUT[field] === "boolean") {
      if (text !== "1" && text !== "0") continue;
      (prefs[field] as boolean) = text === "1";
    } else {
      const n = text.trim() === "" ? NaN : Number(text);
      if (!Number.isFinite(n)) continue;
      (prefs[field] as number) = n;
    }
    found = true;
  }
  return found ? prefs : null;
}

export function removeLegacyLayoutKeys(): void {
  const store = storage();
  if (!store) return;
  for (const { suffix } of LEGACY_LAYOUT_FIELDS) store.removeItem(`${LAYOUT_KEY}.${suffix}`);
  store.removeItem(LEGACY_APP_KEY);
}

export function loadLayout(): LayoutPrefs {
  const store = storage();
  if (!store) return { ...DEFAULT_LAYOUT };
  const text = store.getItem(LAYOUT_KEY);
  if (!text) {
    const legacy = readLegacyLayout();
    if (!legacy) return { ...DEFAULT_LAYOUT };
    saveLayout(legacy);
    removeLegacyLayoutKeys();
    return legacy;
  }
  const stored = readJsonObject(LAYOUT_KEY);
  return stored ? ({ ...DEFAULT_LAYOUT, ...stored } as LayoutPrefs) : { ...DEFAULT_LAYOUT };
}

export function saveLayout(prefs: LayoutPrefs): void {
  storage()?.setItem(LAYOUT_KEY, JSON.stringify(prefs));
}

export function getLayoutField<K extends keyof LayoutPrefs>(key: K): LayoutPrefs[K] {
  return loadLayout()[key];
}

export function setLayoutField<K extends keyof LayoutPrefs>(key: K, value: LayoutPrefs[K]): void {
  const prefs = loadLayout();
  prefs[key] = value;
  saveLayout(prefs);
}

export function loadAiSettings(): AiSettings {
  const stored = readJsonObject(AI_KEY);
  if (!stored) return { ...DEFAULT_AI_SETTINGS };
  const { apiKey: _secret, ...rest } = stored;
  return { ...DEFAULT_AI_SETTINGS, ...rest } as AiSettings;
}

export function saveAiSettings(settings: AiSettings): void {
  storage()?.setItem(AI_KEY, JSON.stringify(settings));
}

export function setAiSetting<K extends keyof AiSettings>(key: K, value: AiSettings[K]): void {
  if (!storage()) return;
  const settings = loadAiSettings();
  settings[key] = value;
  saveAiSettings(settings);
}

export function loadWorkspaceSession(): WorkspaceSession {
  const map = readJsonObject(SESSION_KEY)?.lastActiveByRepo;
  const lastActiveByRepo: Record<string, string> = {};
  if (map && typeof map === "object" && !Array.isArray(map)) {
    for (const [repo, note] of Object.entries(map)) {
      if (typeof note === "string") lastActiveByRepo[repo] = note;
    }
  }
  return { lastActiveByRepo };
}

export function saveWorkspaceSession(session: WorkspaceSession): void {
  storage()?.setItem(SESSION_KEY, JSON.stringify(session));
}

export function getLastActiveNote(repoPath: string): string | null {
  const map = loadWorkspaceSession().lastActiveByRepo;
  return Object.prototype.hasOwnProperty.call(map, repoPath) ? map[repoPath] : null;
}

export function setLastActiveNote(repoPath: string, relPath: string | null): void {
  if (!storage()) return;
  const session = loadWorkspaceSession();
  if (relPath) session.lastActiveByRepo[repoPath] = relPath;
  else delete session.lastActiveByRepo[repoPath];
  saveWorkspaceSession(session);
}

export function repoNameFromPath(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  const slash = trimmed.lastIndexOf("/");
  return slash < 0 ? trimmed : trimmed.slice(slash + 1);
}
