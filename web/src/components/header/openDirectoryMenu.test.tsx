import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createHashRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../../test/fakeShell";
import { LoginPage } from "../../pages/LoginPage";
import { useRepoStore } from "../../state/repoStore";
import { HeaderSearch } from "./HeaderSearch";
import { listenOpenDirectoryMenu, resetOpenDirectoryMenuForTests } from "./openDirectoryMenu";

vi.mock("../../shell", async () => (await import("../../test/fakeShell")).shellModule);

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let router: ReturnType<typeof createHashRouter> | null = null;
const render = (ui: React.ReactNode) =>
  act(async () => {
    root = createRoot(document.createElement("div"));
    root.render(ui);
  });
const chooseOpenDirectory = () => act(async () => shell.emit("menu:open_directory"));
const dialogs = () => shell.commands().filter((c) => c === "folder_dialog").length;

beforeEach(async () => {
  shell.reset();
  resetOpenDirectoryMenuForTests();
  localStorage.clear();
  useRepoStore.getState().setActive(null);
  window.location.hash = "";
  // As the page does when it starts.
  listenOpenDirectoryMenu();
  await vi.waitFor(() => expect(shell.listeners.get("menu:open_directory")?.size).toBe(1));
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  router?.dispose();
  router = null;
});

describe("the menu's 打开目录", () => {
  it("is heard from the moment the header appears, and by nobody while no screen is shown", async () => {
    await chooseOpenDirectory();
    expect(dialogs()).toBe(0);
    shell.handlers.folder_dialog = () => "/notes";
    await render(<HeaderSearch />);
    await chooseOpenDirectory();
    expect(dialogs()).toBe(1);
    await vi.waitFor(() => expect(useRepoStore.getState().activePath).toBe("/notes"));
    act(() => root?.unmount());
    root = null;
    await chooseOpenDirectory();
    expect(dialogs()).toBe(1);
  });

  it.each([
    { chosen: "/notes", route: "#/workspace", active: "/notes" },
    { chosen: null, route: "#/login/github", active: null },
  ])("on the sign-in card opens the dialog; $chosen goes to $route", async ({ chosen, route, active }) => {
    shell.handlers.folder_dialog = () => chosen;
    window.location.hash = "#/login/github";
    router = createHashRouter([
      { path: "/login/github", element: <LoginPage /> },
      { path: "/workspace", element: <p>workspace</p> },
    ]);
    await render(<RouterProvider router={router} />);
    await chooseOpenDirectory();
    expect(dialogs()).toBe(1);
    await act(async () => {});
    expect(window.location.hash).toBe(route);
    expect(useRepoStore.getState().activePath).toBe(active);
  });
});
