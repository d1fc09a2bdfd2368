import { createRequire } from "node:module";
import { common, createLowlight } from "lowlight";
import { describe, expect, it } from "vitest";

// The build lets SCSS, Less, TypeScript and Arduino import the code they
// repeat from CSS, JavaScript and C++; highlight.js's CommonJS files, loaded
// around the build, keep every grammar whole.
const own = createRequire(import.meta.url);

const samples: [string, string][] = [
  ["css", "@media (min-width: 40em) { a:hover::before, svg circle { color: #fff !important; grid-area: x } }"],
  ["scss", "@use 'base';\n$c: red;\nnav { ul:first-child::after { margin: 0; } &:hover { color: darken($c, 5%); } }"],
  ["less", "@w: 10px;\n.m(@a) { width: @a; }\n#h { .m(@w); a:not(:visited)::selection { font-weight: bold; } }"],
  [
    "javascript",
    "export async function f(a) { const m = new Map(); await Promise.all([a]); return JSON.parse(`${a}`); }",
  ],
  [
    "typescript",
    "interface P<T> { x: T }\nexport const f = async (p: P<number>): Promise<void> => { throw new TypeError(String(p)); };",
  ],
  ["cpp", "#include <vector>\ntemplate <class T> auto f(std::vector<T>& v) -> T { return v.empty() ? T{} : v[0]; }"],
  ["arduino", "#include <Servo.h>\nvoid setup() { pinMode(LED_BUILTIN, OUTPUT); Serial.begin(9600); std::string s; }"],
];

describe("highlight.js grammars in the preview", () => {
  it("highlight as the grammars' own files do", () => {
    const bundled = createLowlight(common);
    const whole = createLowlight();
    for (const [language, code] of samples) {
      whole.register(language, own(`highlight.js/lib/languages/${language}`));
      expect(bundled.highlight(language, code), language).toEqual(whole.highlight(language, code));
    }
  });
});
