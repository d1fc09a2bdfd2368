/// <reference types="vitest/config" />
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// KaTeX's style sheet offers each font as woff2, woff and ttf; every web view
// the page runs in reads woff2, so only those files are emitted.
function katexWoff2Only(): Plugin {
  return {
    name: "quorvex-katex-woff2-only",
    enforce: "pre",
    transform(code, id) {
      if (!/[\\/]katex[\\/]dist[\\/]katex(\.min)?\.css$/.test(id.split("?")[0])) return null;
      const out = code.replace(/,\s*url\([^)]*\.(woff|ttf)\)\s*format\("(woff|truetype)"\)/g, "");
      if (/\.(woff|ttf)\)/.test(out)) this.error("KaTeX style sheet: a font source other than woff2 is left");
      return { code: out, map: null };
    },
  };
}

// The executable embeds dist/ whole: index.html, one script, one style sheet
// and the KaTeX fonts it names; code splitting and CSS splitting are off.
export default defineConfig({
  plugins: [katexWoff2Only(), react(), tailwindcss()],
  build: {
    outDir: fileURLToPath(new URL("../dist", import.meta.url)),
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    // The script's size matters (it is embedded and parsed at every start):
    // terser's two passes make it a few per cent smaller than esbuild does.
    target: "es2022",
    minify: "terser",
    terserOptions: { compress: { passes: 2 }, format: { comments: false } },
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith(".css"))
            ? "assets/index-[hash][extname]"
            : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
  },
});
