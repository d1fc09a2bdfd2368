/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { packFontMetrics } from "./src/components/preview/fontMetrics";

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

// Inside the preview's pipeline, rehype-katex's and rehype-highlight's pure
// steps (KaTeX's markup, its parse into a tree, highlighting) get memory per
// input, so an unchanged formula or code block costs nothing on the next
// render; the libraries' own code still walks and changes the tree. Their
// imports, and only theirs, resolve to the wrappers.
function previewStepMemory(): Plugin {
  const memo = (file: string) => fileURLToPath(new URL(`./src/components/preview/memo/${file}`, import.meta.url));
  const routes: [RegExp, Record<string, string>][] = [
    [
      /[\\/]node_modules[\\/]rehype-katex[\\/]/,
      { katex: memo("katex.ts"), "hast-util-from-html-isomorphic": memo("fromHtml.ts") },
    ],
    [/[\\/]node_modules[\\/]rehype-highlight[\\/]/, { lowlight: memo("lowlight.ts") }],
  ];
  return {
    name: "quorvex-preview-step-memory",
    enforce: "pre",
    resolveId(source, importer) {
      for (const [from, map] of routes)
        if (importer && from.test(importer) && Object.hasOwn(map, source)) return map[source];
      return null;
    },
  };
}

// A library module replaced, wherever it is imported, by a file of ours.
function moduleInPlaceOf(name: string, source: string, file: string): Plugin {
  const path = fileURLToPath(new URL(file, import.meta.url));
  return { name, enforce: "pre", resolveId: (id) => (id === source ? path : null) };
}

// The named texts of a library file replaced by others; the build stops when
// one is no longer there, so a changed library cannot slip through uncut.
function cutExactly(ctx: { error: (message: string) => never }, code: string, cuts: [string, string][], what: string) {
  let out = code;
  for (const [text, replacement] of cuts) {
    if (!out.includes(text)) ctx.error(what);
    out = out.replace(text, replacement);
  }
  return { code: out, map: null };
}

// Markdown's named character references are decoded with the HTML parser's
// entity table (one table in the preview's worker, not two).
const oneEntityTable = () =>
  moduleInPlaceOf(
    "quorvex-one-entity-table",
    "decode-named-character-reference",
    "./src/components/preview/characterReference.ts",
  );

// highlight.js ships every grammar as a file of its own, so a grammar built
// on another carries a copy of it: SCSS and Less repeat CSS's tag and property
// lists, TypeScript repeats JavaScript, Arduino repeats C++. Each copy is cut
// out and imported from the grammar it came from, which exports those names;
// the copies are module-level lists and builder functions that no grammar
// changes, so sharing one is the same as having two.
function sharedGrammarCode(): Plugin {
  const repeats: Record<string, { from: string; cut?: string; rename?: [string, string] }> = {
    scss: { from: "css", cut: "\n/*\nLanguage: CSS" },
    less: { from: "css", cut: "\n/*\nLanguage: CSS" },
    typescript: { from: "javascript" },
    arduino: { from: "cpp", rename: ["cpp", "cPlusPlus"] },
  };
  const grammar = (id: string) => /[\\/]highlight\.js[\\/]es[\\/]languages[\\/]([\w-]+)\.js$/.exec(id)?.[1];
  const topLevelNames = (code: string) => [...code.matchAll(/^(?:const|function) ([\w$]+)/gm)].map((m) => m[1]);
  const repeated = (dir: string, from: string, cut?: string) => {
    const code = readFileSync(join(dir, `${from}.js`), "utf8").replace(/^export \{ [\w$]+ as default \};\n*$/m, "");
    return cut ? code.slice(0, code.indexOf(cut) + 1) : code;
  };
  return {
    name: "quorvex-shared-grammar-code",
    enforce: "pre",
    transform(code, id) {
      const name = grammar(id.split("?")[0]);
      if (!name) return null;
      const dir = dirname(id.split("?")[0]);
      const users = Object.entries(repeats).filter(([, r]) => r.from === name);
      if (users.length) {
        const names = new Set(users.flatMap(([, r]) => topLevelNames(repeated(dir, name, r.cut))));
        return { code: `${code}\nexport { ${[...names].join(", ")} };\n`, map: null };
      }
      const r = repeats[name];
      if (!r) return null;
      let copy = repeated(dir, r.from, r.cut);
      if (r.rename) copy = copy.replace(`\nfunction ${r.rename[0]}(`, `\nfunction ${r.rename[1]}(`);
      if (!code.startsWith(copy)) this.error(`highlight.js: ${name}.js no longer starts with a copy of ${r.from}.js`);
      const imports = topLevelNames(copy).map((n) => (r.rename?.[1] === n ? `${r.rename[0]} as ${n}` : n));
      return { code: `import { ${imports.join(", ")} } from "./${r.from}.js";\n${code.slice(copy.length)}`, map: null };
    },
  };
}

// The preview's tree steps copy nodes through @ungap/structured-clone, which
// hands plain values to the built-in structuredClone wherever one exists (the
// web view's worker has it); its own serialiser is never reached.
const builtInStructuredClone = () =>
  moduleInPlaceOf(
    "quorvex-built-in-structured-clone",
    "@ungap/structured-clone",
    "./src/components/preview/structuredClone.ts",
  );

// The editor loads no autocompletion, so the completion sources that the
// Markdown language's HTML support registers (HTML tags and attributes, and
// inside <script> and <style> JavaScript's and CSS's) are never read; left in,
// they keep the tables they complete from. Parsing, nesting, auto-closing of
// tags, the keymap and pasting are untouched.
function noCompletionSources(): Plugin {
  const files: [RegExp, [string, string][]][] = [
    [
      /[\\/]@codemirror[\\/]lang-markdown[\\/]dist[\\/]index\.js$/,
      [["    if (completeHTMLTags)\n        support.push(lang.data.of({ autocomplete: htmlTagCompletion }));\n", ""]],
    ],
    [
      /[\\/]@codemirror[\\/]lang-html[\\/]dist[\\/]index\.js$/,
      [
        ["        htmlLanguage.data.of({ autocomplete: htmlCompletionSourceWith(config) }),\n", ""],
        [",\n        javascript().support,\n        css().support\n", "\n"],
      ],
    ],
  ];
  return {
    name: "quorvex-no-completion-sources",
    enforce: "pre",
    transform(code, id) {
      const file = files.find(([path]) => path.test(id.split("?")[0]));
      if (!file) return null;
      return cutExactly(this, code, file[1], `${id}: the completion source to leave out is no longer there`);
    },
  };
}

// React Router makes Link, NavLink and Form with forwardRef calls that are not
// marked pure and names them for React's developer tools, so the bundle kept
// them, and the prefetching and form submission they use, though the page
// renders none. Marked pure and unnamed, they go when unused.
function pureRouterComponents(): Plugin {
  return {
    name: "quorvex-pure-router-components",
    enforce: "pre",
    transform(code, id) {
      if (!/[\\/]node_modules[\\/]react-router[\\/]dist[\\/]/.test(id.split("?")[0])) return null;
      const names: string[] = [];
      let out = code.replace(/^var ([\w$]+) = (React\d*\.forwardRef)\(/gm, (_, name: string, call: string) => {
        names.push(name);
        return `var ${name} = /* @__PURE__ */ ${call}(`;
      });
      if (!names.length) return null;
      for (const name of names) {
        const naming = `\n${name}.displayName = "${name}";\n`;
        if (!out.includes(naming)) this.error(`react-router: ${name} is no longer named as expected`);
        out = out.replace(naming, "\n");
      }
      return { code: out, map: null };
    },
  };
}

// KaTeX's font metrics table is a fifth of its script written out as an
// object literal; it is packed into a string the script unpacks as it starts
// (packing fails when the numbers would not come back exactly).
function packedKatexFontMetrics(): Plugin {
  const unpack = fileURLToPath(new URL("./src/components/preview/fontMetrics.ts", import.meta.url));
  const start = "\nvar fontMetricsData = {\n";
  const end = "\n};\n";
  return {
    name: "quorvex-packed-katex-font-metrics",
    enforce: "pre",
    transform(code, id) {
      if (!/[\\/]katex[\\/]dist[\\/]katex\.mjs$/.test(id.split("?")[0])) return null;
      const from = code.indexOf(start);
      const to = code.indexOf(end, from);
      if (from < 0 || to < 0 || code.includes(start, from + 1))
        this.error("KaTeX: its font metrics table is no longer where expected");
      const { names, packed } = packFontMetrics(JSON.parse(code.slice(from + start.length - 2, to + 2)));
      return {
        code:
          `import { unpackFontMetrics } from ${JSON.stringify(unpack)};\n${code.slice(0, from)}` +
          `\nvar fontMetricsData = unpackFontMetrics(${JSON.stringify(names)}, ${JSON.stringify(packed)});\n` +
          code.slice(to + end.length),
        map: null,
      };
    },
  };
}

// lowlight calls highlight.js's core for the highlighting alone, with an
// emitter of its own; the core's HTML output and its DOM and language
// detection entry points are left out of the object it answers with, so
// that they and the default emitter go.
function highlighterCoreOnly(): Plugin {
  const cuts: [string, string][] = [
    [
      "    highlightAuto,\n    highlightAll,\n    highlightElement,\n    // TODO: Remove with v12 API\n    highlightBlock: deprecateHighlightBlock,\n",
      "",
    ],
    ["    initHighlighting,\n    initHighlightingOnLoad,\n", ""],
    ["    __emitter: TokenTreeEmitter\n", "    __emitter: null\n"],
  ];
  return {
    name: "quorvex-highlighter-core-only",
    enforce: "pre",
    transform(code, id) {
      if (!/[\\/]highlight\.js[\\/]lib[\\/]core\.js$/.test(id)) return null;
      return cutExactly(this, code, cuts, "highlight.js: its core no longer reads as expected");
    },
  };
}

// The executable embeds dist/ whole: index.html, the page's entry script, the
// workspace's chunk (fetched when the workspace is entered, so a start on the
// sign-in screen parses none of it), the preview's worker script, one style
// sheet and the KaTeX fonts it names; CSS splitting is off.
export default defineConfig({
  // The preview's steps are listed here too for the tests, which run its
  // pipeline in-thread.
  plugins: [
    katexWoff2Only(),
    previewStepMemory(),
    sharedGrammarCode(),
    highlighterCoreOnly(),
    packedKatexFontMetrics(),
    noCompletionSources(),
    pureRouterComponents(),
    react(),
    tailwindcss(),
  ],
  worker: {
    format: "es",
    plugins: () => [
      oneEntityTable(),
      previewStepMemory(),
      sharedGrammarCode(),
      highlighterCoreOnly(),
      packedKatexFontMetrics(),
      builtInStructuredClone(),
    ],
    rollupOptions: {
      output: { inlineDynamicImports: true, entryFileNames: "assets/[name]-[hash].js" },
      // The worker takes react-markdown's URL rule only; React itself, which
      // that module imports for its component, has no effect worth keeping.
      treeshake: { moduleSideEffects: (id) => !/[\\/]node_modules[\\/]react[\\/]/.test(id) },
    },
  },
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
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith(".css"))
            ? "assets/index-[hash][extname]"
            : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    // A test fails on what it checks, never on the machine's speed: these
    // only end a test that hangs, far beyond what a loaded machine takes.
    testTimeout: 300_000,
    hookTimeout: 300_000,
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // Run through Vite, so that they are built as in the build: the preview's
    // wrappers, the grammars' shared code, no completion sources.
    server: {
      deps: {
        inline: [
          "rehype-katex",
          "rehype-highlight",
          "lowlight",
          "highlight.js",
          "katex",
          "@codemirror/lang-markdown",
          "@codemirror/lang-html",
        ],
      },
    },
  },
});
