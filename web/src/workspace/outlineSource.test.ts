import { describe, expect, it } from "vitest";
import { extractOutline } from "../lib/outline";
import { lineNow, outlineSourceKeeper } from "./outlineSource";

describe("outlineSourceKeeper", () => {
  it("passes on a text exactly when its outline differs from the one last passed on", () => {
    const keep = outlineSourceKeeper();
    const steps: [string, boolean][] = [
      ["# A\ntext", true],
      ["# A\ntext more", false], // typed in a paragraph
      ["# A\ntext more\n", false], // a line break after the last heading
      ["# AB\ntext more\n", true], // the heading's text
      ["## AB\ntext more\n", true], // its level
      ["\n## AB\ntext more\n", true], // its line
      ["\n## AB\ntext more\n#", false], // "#" alone is no heading yet
      ["\n## AB\ntext more\n# C", true], // a new heading
      ["", true],
      ["plain", false],
    ];
    let shown = "";
    for (const [text, passed] of steps) {
      const got = keep(text);
      if (passed) expect(got).toBe(text);
      else expect(got).toBe(shown);
      // Whatever it keeps, the outline built from it is the newest text's.
      expect(extractOutline(got)).toEqual(extractOutline(text));
      shown = got;
    }
  });
});

describe("lineNow", () => {
  const shown = "# A\ntext\n## B\nmore\n## B\nend";
  it.each([
    ["the same text", shown, 3, 3],
    ["two lines typed at the start", `x\ny\n${shown}`, 1, 3],
    ["a line typed between two headings, the one before", shown.replace("text", "text\nnew"), 1, 1],
    ["a line typed between two headings, the one after", shown.replace("text", "text\nnew"), 5, 6],
    ["a line typed just before a heading", shown.replace("more\n", "more\nx\n"), 5, 6],
    ["a line removed above", shown.replace("more\n", ""), 5, 4],
    ["the heading's own text changed", shown.replace("## B\nmore", "## Bx\nmore"), 3, 3],
    ["a line past the end", "# A", 9, 9],
  ])("%s", (_, now, line, expected) => {
    expect(lineNow(shown, now, line)).toBe(expected);
  });
});
