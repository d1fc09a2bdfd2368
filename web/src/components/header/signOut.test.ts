import { beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../../test/fakeShell";
import { resetSecretMigrationForTests } from "../../state/secrets";
import { useRepoStore } from "../../state/repoStore";
import { useTabsStore } from "../../state/tabsStore";
import { useUserStore } from "../../state/userStore";
import { signOut } from "./signOut";

vi.mock("../../shell", async () => (await import("../../test/fakeShell")).shellModule);

const REPO = "/home/u/notes";
const USER = { login: "octo", name: "Octo", avatar_url: null };
let disk: Map<string, string>;

beforeEach(() => {
  shell.reset();
  resetSecretMigrationForTests();
  localStorage.clear();
  disk = new Map();
  shell.handlers.write_note = (args) => {
    if (args.relPath === "locked.md") throw "io: Permission denied (os error 13)";
    disk.set(args.relPath as string, args.content as string);
    return null;
  };
  shell.secrets.set("github-token", "gho_token");
  useUserStore.getState().setUser(USER);
  useRepoStore.setState({ activePath: REPO });
});

const openTabs = (...tabs: [string, string, boolean][]) =>
  useTabsStore.setState({
    tabs: tabs.map(([relPath, buffer, dirty]) => ({ relPath, title: relPath, buffer, dirty, diskText: buffer })),
    activeId: tabs[tabs.length - 1][0],
  });

describe("signing out", () => {
  it("writes every unsaved tab, the inactive ones too, before the token goes and the workspace is left", async () => {
    openTabs(["a.md", "typed in a", true], ["b.md", "B", false]);
    const leave = vi.fn(() => {
      expect(disk.get("a.md")).toBe("typed in a");
      expect(shell.secrets.has("github-token")).toBe(false);
    });
    await signOut(leave);
    expect(leave).toHaveBeenCalledTimes(1);
    expect([...disk.keys()]).toEqual(["a.md"]);
    expect(useTabsStore.getState().tabs.every((t) => !t.dirty)).toBe(true);
    expect(useUserStore.getState().user).toBeNull();
  });

  it.each(["a.md", "locked.md"])(
    "writes what reached %s while the token was being removed before the workspace is left, or stays",
    async (relPath) => {
      openTabs([relPath, "A", false]);
      shell.secrets = new (class extends Map<string, string> {
        override delete(name: string) {
          useTabsStore.getState().updateBuffer(relPath, "A typed late");
          return super.delete(name);
        }
      })(shell.secrets);
      const leave = vi.fn(() => expect(disk.get(relPath)).toBe("A typed late"));
      const done = signOut(leave);
      if (relPath === "locked.md") {
        await expect(done).rejects.toThrow("笔记「locked.md」未能保存");
        expect(leave).not.toHaveBeenCalled();
      } else {
        await done;
        expect(leave).toHaveBeenCalledTimes(1);
      }
      // The token is gone either way, and so is the user the header shows.
      expect([shell.secrets.has("github-token"), useUserStore.getState().user]).toEqual([false, null]);
      expect(useTabsStore.getState().tabs[0]).toMatchObject({ buffer: "A typed late", dirty: relPath === "locked.md" });
    },
  );

  it("stays signed in and in the workspace when a note cannot be written", async () => {
    openTabs(["locked.md", "unsaved", true]);
    const leave = vi.fn();
    await expect(signOut(leave)).rejects.toThrow("笔记「locked.md」未能保存：io: Permission denied (os error 13)");
    expect(leave).not.toHaveBeenCalled();
    expect(shell.secrets.get("github-token")).toBe("gho_token");
    expect(useUserStore.getState().user).toEqual(USER);
    expect(useTabsStore.getState().tabs[0]).toMatchObject({ buffer: "unsaved", dirty: true });
  });
});
