// The GitHub token and the AI API key live only in the system credential
// store, reached through the shell. Older builds kept plain copies in local
// storage; those are moved into the store once, before the first read.
// A desktop without a credential store (no Secret Service on the bus) has
// nothing stored: reads give nothing, the user is told once, and every
// attempt to store fails with the shell's text, so nothing is kept elsewhere.
import { create } from "zustand";
import { deleteSecret, readSecret, storeSecret, type SecretName } from "../shell";
import { isDesktop, notDesktopError } from "../bridge/desktop";
import { AI_KEY } from "./storage";

export const LEGACY_TOKEN_KEY = "quorvex.githubToken";

const GITHUB_TOKEN: SecretName = "github-token";
const AI_API_KEY: SecretName = "ai-api-key";

interface SecretsSession {
  /** The move of older plain copies, begun at most once. */
  migration: Promise<void> | null;
  /** The token's read begun at start-up, before React's first render, kept for the first screen to take. */
  startupTokenRead: Promise<string | null> | null;
  /** The page has learned that this desktop has no credential store. */
  unavailable: boolean;
  /** And the user has been told so. */
  told: boolean;
}

const NEW_SESSION: SecretsSession = { migration: null, startupTokenRead: null, unavailable: false, told: false };

const useSecretsStore = create<SecretsSession>()(() => NEW_SESSION);

// The shell's failure text for every credential operation on such a desktop.
export const SECRET_STORE_UNAVAILABLE =
  "此桌面没有可用的密钥服务（Secret Service），无法保存 GitHub 令牌和 AI 密钥；" +
  "它们不会被写入任何文件。请安装并启动 GNOME 密钥环（gnome-keyring）或 KWallet 后重启 Quorvex。";

/** Calls `listener` the one time the page learns that secrets cannot be stored here. */
export function onSecretStoreUnavailable(listener: (text: string) => void): () => void {
  const tell = () => {
    const { unavailable, told } = useSecretsStore.getState();
    if (!unavailable || told) return;
    useSecretsStore.setState({ told: true });
    listener(SECRET_STORE_UNAVAILABLE);
  };
  // Learned before anyone listened: told now.
  tell();
  return useSecretsStore.subscribe(tell);
}

// Each plain copy is removed only after the store has taken it, so a failing
// store keeps the copy for the next start instead of losing it.
async function moveLegacySecrets(): Promise<void> {
  const store = window.localStorage;
  const token = store.getItem(LEGACY_TOKEN_KEY);
  if (token !== null) {
    try {
      if (token !== "") await storeSecret(GITHUB_TOKEN, token);
      store.removeItem(LEGACY_TOKEN_KEY);
    } catch (e) {
      console.error("[quorvex] moving the stored GitHub token failed", e);
    }
  }
  const text = store.getItem(AI_KEY);
  if (text) {
    try {
      const record: unknown = JSON.parse(text);
      if (record && typeof record === "object" && !Array.isArray(record)) {
        const { apiKey, ...rest } = record as Record<string, unknown>;
        if (typeof apiKey === "string" && apiKey !== "") {
          await storeSecret(AI_API_KEY, apiKey);
          store.setItem(AI_KEY, JSON.stringify(rest));
        }
      }
    } catch (e) {
      console.error("[quorvex] moving the stored AI API key failed", e);
    }
  }
}

export function migrateLegacySecrets(): Promise<void> {
  if (!isDesktop()) return Promise.resolve();
  const { migration } = useSecretsStore.getState();
  if (migration) return migration;
  const started = moveLegacySecrets();
  useSecretsStore.setState({ migration: started });
  return started;
}

// For tests: forget that the move already ran and that the notice was given.
export function resetSecretMigrationForTests(): void {
  useSecretsStore.setState(NEW_SESSION);
}

async function readStored(name: SecretName): Promise<string | null> {
  if (!isDesktop()) return null;
  await migrateLegacySecrets();
  try {
    const value = await readSecret(name);
    return value ? value : null;
  } catch (e) {
    if (e !== SECRET_STORE_UNAVAILABLE) throw e;
    useSecretsStore.setState({ unavailable: true });
    return null;
  }
}

async function writeStored(name: SecretName, value: string | null | undefined, op: string) {
  if (!isDesktop()) throw notDesktopError(op);
  if (name === GITHUB_TOKEN) useSecretsStore.setState({ startupTokenRead: null });
  await migrateLegacySecrets();
  try {
    if (value) await storeSecret(name, value);
    else await deleteSecret(name);
  } catch (e) {
    if (e === SECRET_STORE_UNAVAILABLE) useSecretsStore.setState({ unavailable: true });
    throw e;
  }
}

export const readGithubToken = (): Promise<string | null> => readStored(GITHUB_TOKEN);

export function beginStartupTokenRead(): void {
  const read = readGithubToken();
  read.catch(() => {});
  useSecretsStore.setState({ startupTokenRead: read });
}

// The start-up read the first time it is asked for, a fresh read after that
// or once the token has been written since.
export function takeStartupTokenRead(): Promise<string | null> {
  const read = useSecretsStore.getState().startupTokenRead ?? readGithubToken();
  useSecretsStore.setState({ startupTokenRead: null });
  return read;
}
export const storeGithubToken = (token: string | null | undefined): Promise<void> =>
  writeStored(GITHUB_TOKEN, token, "storeGithubToken");
export const clearGithubToken = (): Promise<void> => writeStored(GITHUB_TOKEN, null, "clearGithubToken");

export const readAiApiKey = async (): Promise<string> => (await readStored(AI_API_KEY)) ?? "";
export const storeAiApiKey = (key: string): Promise<void> => writeStored(AI_API_KEY, key, "storeAiApiKey");
export const clearAiApiKey = (): Promise<void> => writeStored(AI_API_KEY, null, "clearAiApiKey");
