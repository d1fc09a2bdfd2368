// Lint for the page: typescript-eslint's recommended rules, the rules of
// hooks, and the boundaries of components and pages: they reach the desktop
// only through src/bridge/, and the workspace only through its entry point
// (src/workspace/index.ts). Their tests may drive the workspace's modules.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const offShell = {
  regex: "(^|/)shell(/|$)",
  message: "Components reach the desktop shell only through src/bridge/.",
};
const offWorkspaceModules = {
  regex: "(^|/)workspace/.",
  message: "Components reach the workspace only through its entry point, src/workspace/index.ts.",
};

export default tseslint.config(
  { ignores: ["node_modules/", "../dist/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    // The rules of hooks; the plugin's compiler-readiness rules are left out,
    // since the page is not built with the React Compiler.
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["src/components/**", "src/pages/**"],
    rules: { "no-restricted-imports": ["error", { patterns: [offShell, offWorkspaceModules] }] },
  },
  {
    files: ["src/components/**/*.test.*", "src/pages/**/*.test.*"],
    rules: { "no-restricted-imports": ["error", { patterns: [offShell] }] },
  },
);
