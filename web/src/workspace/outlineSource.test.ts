import { describe, expect, it } from "vitest";
import { extractOutline } from "../lib/outline";
import { outlineSourceKeeper } from "./outlineSource";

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
