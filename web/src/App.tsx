import { createHashRouter, RouterProvider } from "react-router";
import { RootRedirect } from "./pages/RootRedirect";
import { LoginPage } from "./pages/LoginPage";

// The workspace's code (the editor, the preview, the assistant) is a chunk of
// its own, fetched when its route is entered: a start on the sign-in screen
// parses none of it. The router keeps the old screen until it has arrived.
export const appRouter = createHashRouter([
  { path: "/", element: <RootRedirect /> },
  { path: "/login/github", element: <LoginPage /> },
  {
    path: "/workspace",
    lazy: async () => ({ Component: (await import("./pages/WorkspacePage")).WorkspacePage }),
  },
]);

export function App() {
  return <RouterProvider router={appRouter} />;
}
