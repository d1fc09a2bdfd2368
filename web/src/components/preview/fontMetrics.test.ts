import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import katex from "katex";
import { describe, expect, it } from "vitest";
import { packFontMetrics, unpackFontMetrics } from "./fontMetrics";
import { katexOptions } from "./pipeline";

// The build hands KaTeX its font metrics packed; KaTeX's CommonJS script,
// loaded around the build, keeps the table as written.
const own = createRequire(import.meta.url);
const whole = own("katex") as typeof katex;

// Every font the table has: letters, operators, big and stacked delimiters,
// accents, italic corrections and skews, text modes.
const formulas = [
  "x^2 + y_i' = \\frac{a}{b} \\sqrt[3]{\\alpha\\beta\\Gamma}",
  "\\sum_{n=1}^{\\infty} \\int_0^1 \\oint \\prod \\bigcup \\bigoplus f(x)\\,dx",
  "\\mathbb{R} \\mathfrak{g} \\mathcal{L} \\mathscr{H} \\mathsf{Ab} \\mathtt{id} \\mathrm{d} \\mathit{ff}",
  "\\boldsymbol{\\nabla \\times F} \\mathbf{v} \\textbf{\\textit{bold italic}} \\textsf{\\textbf{s}\\textit{i}}",
  "\\left( \\begin{matrix} a & b \\\\ c & d \\end{matrix} \\right] \\Bigg\\{ \\bigg\\langle \\Big| \\big\\| x \\rVert",
  "\\left\\lfloor \\frac{\\frac{\\frac{1}{2}}{3}}{\\frac{4}{\\frac{5}{6}}} \\right\\rceil \\left. \\vphantom{\\int^{2^{2^2}}} \\right\\uparrow",
  "\\hat{f} \\widehat{xyz} \\tilde{A} \\vec{v} \\dot{y} \\overrightarrow{AB} \\overbrace{a+b}^{n} \\underbrace{c}_{m}",
  "\\text{width } \\texttt{mono} \\lesssim \\ncong \\varkappa \\circledast \\nleqslant \\blacktriangleright \\digamma",
  "\\begin{aligned} f(x) &= \\lim_{h \\to 0} \\frac{f(x+h)-f(x)}{h} \\\\ &\\approx \\sqrt{\\frac{\\pi}{2}} \\end{aligned}",
  "\\ce \\undefined{x} \\frac{1}",
];

describe("KaTeX with packed font metrics", () => {
  it("renders every formula as KaTeX's own script does", () => {
    for (const tex of formulas)
      for (const displayMode of [false, true]) {
        const options = { ...katexOptions, displayMode, throwOnError: false };
        expect(katex.renderToString(tex, options), tex).toBe(whole.renderToString(tex, options));
      }
  });

  it("unpacks to exactly the table KaTeX's script writes out", () => {
    const code = readFileSync(own.resolve("katex/dist/katex.mjs"), "utf8");
    const from = code.indexOf("\nvar fontMetricsData = {\n");
    const table = JSON.parse(code.slice(code.indexOf("{", from), code.indexOf("\n};\n", from) + 2));
    const { names, packed } = packFontMetrics(table);
    expect(packed.length).toBeLessThan(JSON.stringify(table).length / 2);
    expect(unpackFontMetrics(names, packed)).toEqual(table);
  });
});
