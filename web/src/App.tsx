import { createHashRouter, RouterProvider } from "react-router";
import { RootRedirect } from "./pages/RootRedirect";
import { LoginPage } from "./pages/LoginPage";
import { WorkspacePage } from "./pages/WorkspacePage";

export const appRouter = createHashRouter([
  { path: "/", element: <RootRedirect /> },
  { path: "/login/github", element: <LoginPage /> },
  { path: "/workspace", element: <WorkspacePage /> },
]);

export function App() {
  return <RouterProvider router={appRouter} />;
}
