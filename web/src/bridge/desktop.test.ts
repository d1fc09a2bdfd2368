import { beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../test/fakeShell";
import * as bridge from "./desktop";

vi.mock("../shell", async () => (await import("../test/fakeShell")).shellModule);

beforeEach(() => shell.reset());

describe("desktop bridge", () => {
  it("outside the shell rejects with the not-desktop error and sends nothing", async () => {
    shell.desktop = false;
    expect(bridge.isDesktop()).toBe(false);
    const err = await bridge.listNotes("/r").catch((e: Error) => e);
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).toMatch(/^\[quorvex\] .*list_notes/);
    expect(shell.calls).toEqual([]);
  });

  it.each([
    ["listNotes", () => bridge.listNotes("/r"), "list_notes", { repoPath: "/r", sub: null }],
    ["listNotes with sub", () => bridge.listNotes("/r", "a"), "list_notes", { repoPath: "/r", sub: "a" }],
    [
      "renamePath",
      () => bridge.renamePath("/r", "a.md", "b.md"),
      "rename_path",
      { repoPath: "/r", fromRel: "a.md", toRel: "b.md" },
    ],
    [
      "commitAndPush without a token",
      () => bridge.commitAndPush({ repoPath: "/r", message: "m", authorName: "n", authorEmail: "e" }),
      "commit_and_push",
      { repoPath: "/r", message: "m", authorName: "n", authorEmail: "e", token: null },
    ],
    [
      "startDeviceFlow without a scope",
      () => bridge.startDeviceFlow("cid"),
      "start_device_flow",
      { clientId: "cid", scope: null },
    ],
    [
      "pollDeviceFlow",
      () => bridge.pollDeviceFlow("cid", "dc", 5),
      "poll_device_flow",
      { clientId: "cid", deviceCode: "dc", lastIntervalSecs: 5 },
    ],
  ])("%s sends its argument record", async (_, call, cmd, args) => {
    await call();
    expect(shell.calls).toEqual([{ cmd, args }]);
    expect(JSON.stringify(shell.calls[0].args)).toBe(JSON.stringify(args));
  });

  it("passes a command's failure text through unchanged", async () => {
    shell.handlers.read_note = () => {
      throw "invalid path: ../x";
    };
    await expect(bridge.readNote("/r", "../x")).rejects.toBe("invalid path: ../x");
  });

  it("dispatches the refresh event on the window", () => {
    const seen = vi.fn();
    window.addEventListener("quorvex:refresh-repo-status", seen);
    bridge.requestRepoStatusRefresh();
    window.removeEventListener("quorvex:refresh-repo-status", seen);
    expect(seen).toHaveBeenCalledTimes(1);
  });
});
