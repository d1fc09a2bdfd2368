import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { App } from "./App";
import { beginStartupTokenRead, migrateLegacySecrets } from "./state/secrets";
import { listenOpenDirectoryMenu } from "./components/header/openDirectoryMenu";

// Chooses the font stack's order (index.css) before anything is laid out.
if (/Linux/.test(navigator.platform)) document.documentElement.dataset.os = "linux";

void migrateLegacySecrets();
listenOpenDirectoryMenu();
// Started on the root route, the first screen depends on the token: its read
// starts before React's first render instead of after it.
if (["", "#", "#/"].includes(window.location.hash)) beginStartupTokenRead();

const root = document.getElementById("root");
if (!root) throw new Error("#root not found");
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
