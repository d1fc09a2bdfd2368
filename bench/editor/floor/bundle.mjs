// The floor page, bundled with the page's own CodeMirror packages into a
// folder that editor-floor serves, with the notes beside it.
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

export async function floorRoot(root, notes) {
  const web = join(here, "../../../web");
  const esbuild = createRequire(join(web, "package.json"))("esbuild");
  mkdirSync(root, { recursive: true });
  await esbuild.build({
    entryPoints: [join(here, "floorPage.ts")],
    bundle: true,
    minify: process.env.FLOOR_MINIFY !== "0",
    format: "esm",
    target: "es2022",
    nodePaths: [join(web, "node_modules")],
    outfile: join(root, "floorPage.js"),
    logLevel: "warning",
  });
  copyFileSync(join(here, "index.html"), join(root, "index.html"));
  for (const [note, text] of notes) writeFileSync(join(root, note), text);
  return root;
}
