import { beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../test/fakeShell";
import {
  buildMentionContext,
  extractSection,
  findMentionAtCaret,
  formatOutlineList,
  insertMention,
  normalizeHeadingText,
  parseMentions,
} from "./mentions";
import { extractOutline } from "./outline";
import { pickerRows } from "../components/ai/pickerRows";

vi.mock("../shell", async () => (await import("../test/fakeShell")).shellModule);

const atEnd = (text: string) => findMentionAtCaret(text, text.length);

describe("findMentionAtCaret", () => {
  it.each([
    ["after a space", "see @no", { sigil: "@", query: "no", start: 4 }],
    ["a lone hash", "#", { sigil: "#", query: "", start: 0 }],
    ["at the start with a path query", "@notes/a.md", { sigil: "@", query: "notes/a.md", start: 0 }],
    ["after CJK text", "看看#设计", { sigil: "#", query: "设计", start: 2 }],
    ["a full-width space stays in the query", "@a\u3000b", { sigil: "@", query: "a\u3000b", start: 0 }],
    ["after a line feed", "x\n#H", { sigil: "#", query: "H", start: 2 }],
    ["after an opening bracket", "(@a", { sigil: "@", query: "a", start: 1 }],
  ])("finds the mention %s", (_, text, expected) => {
    expect(atEnd(text)).toEqual(expected);
  });

  it.each([
    ["an e-mail address", "mail me at bob@example.com"],
    ["a sigil after a slash", "a/#b"],
    ["a sigil after a dot", "v1.#2"],
    ["a sigil after a digit", "1#"],
    ["a space after the query", "@no "],
    ["a tab after the sigil", "@\tx"],
    ["a backtick after the sigil", "@`notes/a b"],
    ["no sigil at all", "plain words"],
    ["an empty text", ""],
  ])("finds nothing in %s", (_, text) => {
    expect(atEnd(text)).toBeNull();
  });

  it("looks only at the text before the caret", () => {
    expect(findMentionAtCaret("@abc def", 2)).toEqual({ sigil: "@", query: "a", start: 0 });
    expect(findMentionAtCaret("@abc def", 6)).toBeNull();
    expect(findMentionAtCaret("@abc", 0)).toBeNull();
  });
});

describe("insertMention", () => {
  const mention = atEnd("see @no")!;
  it.each([
    [
      "a path with a space goes in backticks, no space at the end",
      "see @no",
      7,
      "notes/a b.md",
      "see @`notes/a b.md`",
      19,
    ],
    ["text right after the caret gets a space", "see @nomore", 7, "notes/ab.md", "see @notes/ab.md more", 17],
    ["a space after the caret is kept, none added", "see @no rest", 7, "x.md", "see @x.md rest", 9],
    ["a line feed after the caret is not a space", "see @no\nnext", 7, "x.md", "see @x.md \nnext", 10],
    ["a full-width space counts as white space", "see @no", 7, "a\u3000b", "see @`a\u3000b`", 10],
  ])("%s", (_, text, caret, value, newText, newCaret) => {
    expect(insertMention(text, caret, mention, value)).toEqual({ text: newText, caret: newCaret });
  });

  // What the picker inserts is what the sent message quotes.
  it.each([
    ["@", "notes/ab.md", "@notes/ab.md"],
    ["@", "会议(1).md", "@`会议(1).md`"],
    ["@", "《三体》读后.md", "@`《三体》读后.md`"],
    ["@", "草稿，二.md", "@`草稿，二.md`"],
    ["@", "[draft].md", "@`[draft].md`"],
    ["@", "C#.md", "@`C#.md`"],
    ["#", "Why?", "#`Why?`"],
    ["#", "API(v2)", "#`API(v2)`"],
    ["#", "设计（草案）", "#设计（草案）"],
    ["@", "@inbox.md", "@`@inbox.md`"],
    ["#", "#tag 标签", "#`#tag 标签`"],
  ] as const)("the picked %s value %s is read back whole from the message", (sigil, value, token) => {
    const text = `about ${sigil}q`;
    const { text: message } = insertMention(text, text.length, atEnd(text)!, value);
    expect(message).toBe(`about ${token}`);
    const parsed = parseMentions(message);
    expect(sigil === "@" ? parsed.files : parsed.headings).toEqual([value]);
  });

  it("a picked heading with inline code quotes that section, not another one containing its first word", () => {
    const md = "# Doc\n## The bar\nbar body\n## The `foo` function\nfoo body";
    const text = "explain #foo";
    const mention = atEnd(text)!;
    const [row] = pickerRows(mention, [], extractOutline(md)).rows;
    expect(row.label).toBe("The `foo` function");
    const message = insertMention(text, text.length, mention, row.value).text;
    const [heading] = parseMentions(message).headings;
    expect(extractSection(md, heading)).toBe("## The `foo` function\nfoo body");
  });

  it("replaces a heading query with the picked heading", () => {
    const text = "总结 #设 一下";
    const m = findMentionAtCaret(text, 5)!;
    expect(insertMention(text, 5, m, "设计 方案")).toEqual({ text: "总结 #`设计 方案` 一下", caret: 11 });
  });
});

describe("parseMentions", () => {
  it.each<[string, string, string[], string[]]>([
    ["a comma ends a path", "read @a.md, please", ["a.md"], []],
    ["CJK punctuation ends a path; a heading after it", "看 @notes/x.md。然后 #设计", ["notes/x.md"], ["设计"]],
    ["each file once, in order of first appearance", "@b.md @a.md @b.md", ["b.md", "a.md"], []],
    ["backquoted values keep their spaces, trimmed", "@` notes/a b.md ` and #`My Plan`", ["notes/a b.md"], ["My Plan"]],
    ["trailing ASCII and CJK punctuation is stripped", "@x.md?! #标题：、", ["x.md"], ["标题"]],
    ["brackets, braces and angle brackets end the run", "(@a.md) [#H1] {@b} <@c>", ["a.md", "b", "c"], ["H1"]],
    ["CJK quotes end the run", "「@a.md」『#B』“@c”《#D》", ["a.md", "c"], ["B", "D"]],
    ["an e-mail address or path fragment is no mention", "bob@example.com a/#x v.#y x_@z", [], []],
    ["a sigil alone or followed by punctuation only", "@ # @. #，", [], []],
    ["a sigil after a space inside backticks is found too", "@`notes/a @b.md`", ["notes/a @b.md", "b.md"], []],
    ["backquoted values are collected before bare ones", "@a.md then @`b c.md`", ["b c.md", "a.md"], []],
    ["an unclosed backtick gives nothing", "@`open", [], []],
    ["backquoted values do not cross lines", "@`a\nb`", [], []],
    ["a path with dots inside keeps them", "@v1.2/notes.md.", ["v1.2/notes.md"], []],
  ])("%s", (_, text, files, headings) => {
    expect(parseMentions(text)).toEqual({ files, headings });
  });
});

describe("normalizeHeadingText", () => {
  it.each([
    ["full-width brackets", "计划（草稿）", "计划(草稿)"],
    ["curly double quotes", "“Plan” A", '"plan" a'],
    ["curly single quotes and primes", "‘it’s′", "'it's'"],
    ["full-width letters and digits through NFKC", "ＡＢＣ１", "abc1"],
    ["runs of white space, trimmed", "  a \t\u3000 b  ", "a b"],
    ["full-width quote and apostrophe", "＂x＇", "\"x'"],
    ["inline code marks dropped", "The `foo` function", "the foo function"],
  ])("%s", (_, text, expected) => {
    expect(normalizeHeadingText(text)).toBe(expected);
  });
});

describe("extractSection", () => {
  const note = ["# A", "text a", "## B", "text b", "# C", "text c"].join("\n");

  it.each([
    ["a level-2 heading ends at the next level-1 heading", "b", "## B\ntext b"],
    ["a level-1 heading runs up to the next level-1 heading", "A", "# A\ntext a\n## B\ntext b"],
    ["the last heading runs to the end", "C", "# C\ntext c"],
  ])("%s", (_, heading, expected) => {
    expect(extractSection(note, heading)).toBe(expected);
    expect(extractSection(`\uFEFF${note}`, heading)).toBe(expected); // a note saved with a byte-order mark
  });

  it("prefers an exact match over a heading that only contains the text", () => {
    const md = "# Design notes\nx\n# Design\ny";
    expect(extractSection(md, "design")).toBe("# Design\ny");
    expect(extractSection(md, "notes")).toBe("# Design notes\nx");
  });

  it("matches full-width and ASCII brackets and quotes both ways", () => {
    const md = "# 方案（一）\none\n# “Quoted” title\ntwo";
    expect(extractSection(md, "方案(一)")).toBe("# 方案（一）\none");
    expect(extractSection(md, '"quoted" TITLE')).toBe("# “Quoted” title\ntwo");
    expect(extractSection("# 方案(一)\nx", "方案（一）")).toBe("# 方案(一)\nx");
  });

  it("ends at a deeper-looking line only when its level is at most the target's", () => {
    const md = "## T\n### child\nbody\n####### seven\n## next";
    expect(extractSection(md, "T")).toBe("## T\n### child\nbody\n####### seven");
  });

  it("does not treat fenced code differently", () => {
    const md = "# A\n```\n# install\n```\n";
    expect(extractSection(md, "A")).toBe("# A\n```");
  });

  it.each([
    ["a heading that is not there", "# A\nx", "Z"],
    ["a note without headings", "just text", "A"],
    ["a heading that normalises to nothing", "# A", " \u3000 "],
  ])("gives null for %s", (_, md, heading) => {
    expect(extractSection(md, heading)).toBeNull();
  });
});

describe("formatOutlineList", () => {
  it("indents by level, or says there are no headings", () => {
    const outline = [
      { level: 1, text: "A", line: 1 },
      { level: 3, text: "B", line: 2 },
    ];
    expect(formatOutlineList(outline)).toBe("- A\n    - B");
    expect(formatOutlineList([])).toBe("（当前笔记没有任何 # 标题）");
  });
});

describe("buildMentionContext", () => {
  beforeEach(() => {
    shell.reset();
    shell.handlers.read_note = (args) => {
      if (args.relPath === "a.md") return "alpha text";
      if (args.relPath === "b.md") return "beta text";
      throw `io: 没有那个文件或目录`;
    };
  });

  const reads = () => shell.calls.filter((c) => c.cmd === "read_note").map((c) => c.args);

  it("quotes notes and sections in the message's order, with failures in place", async () => {
    const md = "# Plan\nsteps\n# Other\nx";
    const text = await buildMentionContext("/repo", md, {
      files: ["a.md", "missing.md", "b.md"],
      headings: ["plan", "Nope"],
    });
    expect(text.split("\n\n---\n\n")).toEqual([
      "文件 `a.md`：\n\nalpha text",
      "文件 `missing.md` 读取失败：io: 没有那个文件或目录",
      "文件 `b.md`：\n\nbeta text",
      "当前笔记章节《plan》：\n\n# Plan\nsteps",
      "当前笔记中未找到章节《Nope》。当前可用的标题：\n- Plan\n- Other",
    ]);
    expect(reads()).toEqual([
      { repoPath: "/repo", relPath: "a.md" },
      { repoPath: "/repo", relPath: "missing.md" },
      { repoPath: "/repo", relPath: "b.md" },
    ]);
  });

  it("reads all notes at the same time", async () => {
    const pending: ((v: string) => void)[] = [];
    shell.handlers.read_note = () => new Promise<string>((resolve) => pending.push(resolve));
    const result = buildMentionContext("/repo", "", { files: ["a.md", "b.md"], headings: [] });
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    pending[1]("second");
    pending[0]("first");
    expect(await result).toBe("文件 `a.md`：\n\nfirst\n\n---\n\n文件 `b.md`：\n\nsecond");
  });

  it("without a repository says so once and reads nothing", async () => {
    const text = await buildMentionContext(null, "", { files: ["a.md", "b.md"], headings: [] });
    expect(text).toBe("（未连接仓库，无法读取被 @ 引用的文件。）");
    expect(reads()).toEqual([]);
  });

  it("lists no headings for a note without any", async () => {
    const text = await buildMentionContext(null, "plain", { files: [], headings: ["X"] });
    expect(text).toBe("当前笔记中未找到章节《X》。当前可用的标题：\n（当前笔记没有任何 # 标题）");
  });

  it("is empty for an empty mention set", async () => {
    expect(await buildMentionContext("/repo", "# A", { files: [], headings: [] })).toBe("");
  });

  it("quotes a note of several megabytes whole", async () => {
    const big = "段落文字。".repeat(600_000); // 9 MB of UTF-8
    shell.handlers.read_note = () => big;
    const text = await buildMentionContext("/repo", "", { files: ["big.md"], headings: [] });
    expect(text.length).toBe("文件 `big.md`：\n\n".length + big.length);
    expect(text.endsWith(big)).toBe(true);
  });

  it("turns an error object's rejection into its message", async () => {
    shell.handlers.read_note = () => {
      throw new Error("[quorvex] outside");
    };
    const text = await buildMentionContext("/repo", "", { files: ["a.md"], headings: [] });
    expect(text).toBe("文件 `a.md` 读取失败：[quorvex] outside");
  });
});
