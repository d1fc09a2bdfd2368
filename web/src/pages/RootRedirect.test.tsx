import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createHashRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { shell } from "../test/fakeShell";
import { resetSecretMigrationForTests } from "../state/secrets";
import { useUserStore } from "../state/userStore";
import { RootRedirect } from "./RootRedirect";

vi.mock("../shell", async () => (await import("../test/fakeShell")).shellModule);

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const USER = { login: "octo", name: "Octo", avatar_url: null };
let root: Root | null = null;

beforeEach(() => {
  shell.reset();
  resetSecretMigrationForTests();
  localStorage.clear();
  window.location.hash = "";
  useUserStore.getState().setUser(USER);
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

it.each([
  { stored: "gho_token", fails: null, route: "#/workspace", user: USER },
  // Removed from the store outside the application: no longer signed in.
  { stored: null, fails: null, route: "#/login/github", user: null },
  // A store that cannot answer says nothing about the sign-in: the user stays.
  { stored: null, fails: "credential store: locked", route: "#/login/github", user: USER },
])("a launch with the token $stored (read failing: $fails) goes to $route", async ({ stored, fails, route, user }) => {
  if (stored) shell.secrets.set("github-token", stored);
  shell.failSecretReads = fails;
  const router = createHashRouter([
    { path: "/", element: <RootRedirect /> },
    { path: "/login/github", element: <p>login</p> },
    { path: "/workspace", element: <p>workspace</p> },
  ]);
  const host = document.createElement("div");
  root = createRoot(host);
  await act(async () => root!.render(<RouterProvider router={router} />));
  await vi.waitFor(() => expect(window.location.hash).toBe(route));
  expect(useUserStore.getState().user).toEqual(user);
});
