import { describe, expect, it } from "vitest";
import { extractOutline } from "./outline";

const fence = "```";

describe("extractOutline", () => {
  it("takes and leaves the lines of the eleven-line text", () => {
    const text = ["# A", "", "## B", fence, "# install", fence, "####### C", "#D", "  # E", "### F ###", ""].join("\n");
    expect(extractOutline(text)).toEqual([
      { level: 1, text: "A", line: 1 },
      { level: 2, text: "B", line: 3 },
      { level: 1, text: "install", line: 5 },
      { level: 3, text: "F ###", line: 10 },
    ]);
  });

  it.each([
    ["empty text", "", []],
    ["absent text", undefined, []],
    [
      "CR LF lines keep LF text and numbers",
      "# Title   \r\n## Sub\r\n",
      [
        [1, "Title", 1],
        [2, "Sub", 2],
      ],
    ],
    ["ideographic space after the run", "#\u3000标题", [[1, "标题", 1]]],
    ["CJK text, tab and trailing ideographic space", "##\t第二章 总结\u3000\u3000", [[2, "第二章 总结", 1]]],
    ["six is the deepest level", "###### Six", [[6, "Six", 1]]],
    ["a byte-order mark before the first heading", "\uFEFF# Title\n\uFEFF# Not a mark here", [[1, "Title", 1]]],
    ["a run followed only by white space", "#\n##   \n###\t\u3000\n#  \r", []],
    ['a "\\r" inside the text', "# a\rb", []],
    ["a line separator inside the text", "# a\u2028b", []],
    ["setext underlines are not headings", "Title\n=====\nSub\n---", []],
    ['a lone "\\r" is not a line break', "x\r# A\n# B", [[1, "B", 2]]],
    [
      "same text twice, each with its line",
      "# Same\ntext\n# Same",
      [
        [1, "Same", 1],
        [1, "Same", 3],
      ],
    ],
  ])("%s", (_, text, want) => {
    expect(extractOutline(text).map((i) => [i.level, i.text, i.line])).toEqual(want);
  });
});
