import { beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../test/fakeShell";
import * as secrets from "./secrets";

vi.mock("../shell", async () => (await import("../test/fakeShell")).shellModule);

beforeEach(() => {
  shell.reset();
  localStorage.clear();
  secrets.resetSecretMigrationForTests();
});

describe("secrets", () => {
  it("stores, reads and removes; an empty value removes the entry", async () => {
    await secrets.storeGithubToken("gho_1");
    expect(await secrets.readGithubToken()).toBe("gho_1");
    await secrets.storeGithubToken("");
    expect(await secrets.readGithubToken()).toBeNull();
    expect(await secrets.readAiApiKey()).toBe("");
    await secrets.storeAiApiKey("sk");
    await secrets.clearAiApiKey();
    expect(shell.secrets.size).toBe(0);
  });

  it("moves older plain copies into the store before the first read", async () => {
    localStorage.setItem("quorvex.githubToken", "old");
    localStorage.setItem("quorvex.ai", JSON.stringify({ modelId: "m", apiKey: "sk-old" }));
    expect(await secrets.readGithubToken()).toBe("old");
    expect(shell.secrets.get("ai-api-key")).toBe("sk-old");
    expect(localStorage.getItem("quorvex.githubToken")).toBeNull();
    expect(JSON.parse(localStorage.getItem("quorvex.ai")!)).toEqual({ modelId: "m" });
  });

  it("the first screen takes the read begun at start-up once; later takes, and any after a write, read afresh", async () => {
    shell.secrets.set("github-token", "gho_1");
    secrets.beginStartupTokenRead();
    await vi.waitFor(() => expect(shell.secretReads).toBe(1));
    shell.secrets.set("github-token", "gho_2");
    expect(await secrets.takeStartupTokenRead()).toBe("gho_1");
    expect(shell.secretReads).toBe(1);
    expect(await secrets.takeStartupTokenRead()).toBe("gho_2");
    secrets.beginStartupTokenRead();
    await vi.waitFor(() => expect(shell.secretReads).toBe(3));
    await secrets.storeGithubToken("gho_3");
    expect(await secrets.takeStartupTokenRead()).toBe("gho_3");
  });

  it("keeps the plain copy when the store refuses it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    shell.failSecretWrites = "secret store locked";
    localStorage.setItem("quorvex.githubToken", "old");
    await secrets.migrateLegacySecrets();
    expect(localStorage.getItem("quorvex.githubToken")).toBe("old");
    await expect(secrets.storeGithubToken("new")).rejects.toBe("secret store locked");
  });

  it("without a credential store reads give nothing, storing fails, and the user is told once", async () => {
    const told: string[] = [];
    shell.failSecretReads = shell.failSecretWrites = secrets.SECRET_STORE_UNAVAILABLE;
    expect(await secrets.readGithubToken()).toBeNull();
    expect(await secrets.readAiApiKey()).toBe("");
    // Learned before anyone could show it: given to the first listener.
    const stop = secrets.onSecretStoreUnavailable((text) => told.push(text));
    await expect(secrets.storeGithubToken("gho_1")).rejects.toBe(secrets.SECRET_STORE_UNAVAILABLE);
    expect(await secrets.readGithubToken()).toBeNull();
    stop();
    expect(told).toEqual([secrets.SECRET_STORE_UNAVAILABLE]);
    expect(localStorage.length).toBe(0);
    // Other failures of the store stay failures.
    shell.failSecretReads = "credential store: locked";
    await expect(secrets.readGithubToken()).rejects.toBe("credential store: locked");
  });

  it("outside the shell reads nothing and leaves the plain copies alone", async () => {
    shell.desktop = false;
    localStorage.setItem("quorvex.githubToken", "old");
    expect(await secrets.readGithubToken()).toBeNull();
    await expect(secrets.clearGithubToken()).rejects.toThrow(/^\[quorvex\]/);
    expect(localStorage.getItem("quorvex.githubToken")).toBe("old");
  });
});
