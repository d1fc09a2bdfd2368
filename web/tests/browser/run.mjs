// Browser tests of the built page (run `npm run build` first).
import { mkdir, readdir } from "node:fs/promises";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { DIST, launchBrowser, startServer } from "./harness.mjs";

const SHOTS = fileURLToPath(new URL("../../test-results/", import.meta.url));
const HERE = fileURLToPath(new URL(".", import.meta.url));

// Every *.cases.mjs file beside this one exports its own list of cases; a
// name given on the command line keeps only the cases whose title contains it.
const only = process.argv[2];
const cases = [];
for (const file of (await readdir(HERE)).filter((f) => f.endsWith(".cases.mjs")).sort()) {
  const mod = await import(join(HERE, file));
  for (const c of mod.cases) if (!only || c[0].includes(only)) cases.push(c);
}

if (!existsSync(join(DIST, "index.html"))) {
  console.error(`no build in ${DIST}: run npm run build first`);
  process.exit(1);
}
await mkdir(SHOTS, { recursive: true });
const server = await startServer();
const browser = await launchBrowser();
let passed = 0;
let failed = 0;
try {
  for (const [name, run] of cases) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 780 } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    try {
      await run({ page, context, url: server.url, shot: (file) => page.screenshot({ path: join(SHOTS, file) }) });
      if (errors.length) throw new Error(`page errors: ${errors.join("; ")}`);
      passed++;
      console.log(`ok   ${name}`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${name}\n     ${e.message.split("\n").join("\n     ")}`);
    } finally {
      await context.close();
    }
  }
} finally {
  await browser.close();
  await server.close();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
