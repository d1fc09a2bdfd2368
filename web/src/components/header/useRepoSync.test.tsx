import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, it, vi } from "vitest";
import { shell } from "../../test/fakeShell";
import { useRepoStore } from "../../state/repoStore";
import { useRepoSync } from "./useRepoSync";

vi.mock("../../shell", async () => (await import("../../test/fakeShell")).shellModule);
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

it("a failed sync's text is shown while its folder is open, not under another folder", async () => {
  shell.reset();
  shell.handlers.commit_and_push = () => {
    throw "git: could not find repository at '/plain'";
  };
  useRepoStore.setState({ activePath: "/plain" });
  let sync!: ReturnType<typeof useRepoSync>;
  function Probe() {
    sync = useRepoSync();
    return null;
  }
  const root = createRoot(document.createElement("div"));
  await act(async () => root.render(<Probe />));
  await act(async () => sync.runSync());
  expect(sync.syncError).toMatch(/^git: could not find repository/);

  await act(async () => useRepoStore.setState({ activePath: "/notes" }));
  expect(sync.syncError).toBeNull();
  await act(async () => useRepoStore.setState({ activePath: "/plain" }));
  expect(sync.syncError).toMatch(/^git: could not find repository/);
  await act(async () => root.unmount());
});
