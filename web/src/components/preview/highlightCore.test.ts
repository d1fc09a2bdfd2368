import { createRequire } from "node:module";
import type { ElementContent, Root } from "hast";
import type { HLJSApi } from "highlight.js";
import { common, createLowlight } from "lowlight";
import { describe, expect, it } from "vitest";

// The build keeps of highlight.js's core what lowlight calls; the core
// lowlight depends on, loaded around the build, is whole and writes its own
// HTML, which the preview's tree must match.
const lowlightsOwn = createRequire(createRequire(import.meta.url).resolve("lowlight"));

const escape = (text: string) =>
  text.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#x27;" })[c]!);

// lowlight names a nested language's span by the language alone.
function html(nodes: ElementContent[]): string {
  return nodes
    .map((node) => {
      if (node.type !== "element") return node.type === "text" ? escape(node.value) : "";
      const names = node.properties.className as string[];
      const name = names[0].startsWith("hljs-") ? names.join(" ") : `language-${names[0]}`;
      return `<span class="${name}">${html(node.children)}</span>`;
    })
    .join("");
}

const samples: [string, string][] = [
  [
    "xml",
    '<!doctype html>\n<p class="a" onclick="go(1)">x &amp; y</p>\n<script>let a = "<b>";</script><style>p{color:red}</style>',
  ],
  ["markdown", "# Title\n\n- [x] *em* **strong** `code` [link](http://a.b)\n\n```js\nconst a = 1;\n```\n"],
  ["php", "<?php\nnamespace A;\nfunction f(array $a): ?int { return $a['k'] ?? null; }\n?>\n<b>html</b>"],
  [
    "python",
    "@dataclass\nclass P:\n    x: int = 0\n    def f(self, *a, **k) -> str:\n        return f'{self.x!r:>4}'  # note\n",
  ],
  ["javascript", "const re = /a+b/g; // c\nclass A extends B { #p = 1; async *g() { yield* h`t${1}`; } }"],
  ["bash", '#!/bin/sh\nfor f in "$@"; do echo "${f%.md}" >> out.txt; done <<EOF\nx\nEOF\n'],
  ["sql", "SELECT a, COUNT(*) FROM t WHERE b LIKE '%x%' GROUP BY a HAVING COUNT(*) > 1; -- c"],
  ["plaintext", "no <tags> & nothing"],
];

describe("highlight.js's core as the preview uses it", () => {
  it("highlights as the whole core does", () => {
    const lowlight = createLowlight(common);
    const whole = (lowlightsOwn("highlight.js/lib/core") as HLJSApi).newInstance();
    for (const [name, grammar] of Object.entries(common)) whole.registerLanguage(name, grammar);
    for (const [language, code] of samples) {
      const tree: Root = lowlight.highlight(language, code);
      const expected = whole.highlight(code, { language, ignoreIllegals: true });
      expect(html(tree.children as ElementContent[]), language).toBe(expected.value);
      expect(tree.data?.relevance, language).toBe(expected.relevance);
    }
  });
});
