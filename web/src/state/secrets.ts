// The GitHub token and the AI API key live only in the system credential
// store, reached through the shell. Older builds kept plain copies in local
// storage; those are moved into the store once, before the first read.
import { deleteSecret, readSecret, storeSecret, type SecretName } from "../shell";
import { isDesktop, notDesktopError } from "../bridge/desktop";
import { AI_KEY } from "./storage";

export const LEGACY_TOKEN_KEY = "quorvex.githubToken";

const GITHUB_TOKEN: SecretName = "github-token";
const AI_API_KEY: SecretName = "ai-api-key";

let migration: Promise<void> | null = null;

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
  migration ??= moveLegacySecrets();
  return migration;
}

// For tests: forget that the move already ran.
export function resetSecretMigrationForTests(): void {
  migration = null;
}

async function readStored(name: SecretName): Promise<string | null> {
  if (!isDesktop()) return null;
  await migrateLegacySecrets();
  const value = await readSecret(name);
  return value ? value : null;
}

async function writeStored(name: SecretName, value: string | null | undefined, op: string) {
  if (!isDesktop()) throw notDesktopError(op);
  await migrateLegacySecrets();
  if (value) await storeSecret(name, value);
  else await deleteSecret(name);
}

export const readGithubToken = (): Promise<string | null> => readStored(GITHUB_TOKEN);
export const storeGithubToken = (token: string | null | undefined): Promise<void> =>
  writeStored(GITHUB_TOKEN, token, "storeGithubToken");
export const clearGithubToken = (): Promise<void> =>
  writeStored(GITHUB_TOKEN, null, "clearGithubToken");

export const readAiApiKey = async (): Promise<string> => (await readStored(AI_API_KEY)) ?? "";
export const storeAiApiKey = (key: string): Promise<void> =>
  writeStored(AI_API_KEY, key, "storeAiApiKey");
export const clearAiApiKey = (): Promise<void> => writeStored(AI_API_KEY, null, "clearAiApiKey");
