import { describe, expect, it } from "vitest";
import type { NoteEntry } from "../../bridge/types";
import { compareTreeEntries, filterTreeByMatches, updateDirNode, type TreeDir, type TreeNode } from "./treeModel";

const entry = (name: string, is_dir = false): NoteEntry => ({ path: name, name, is_dir });
const sorted = (entries: NoteEntry[]) => [...entries].sort(compareTreeEntries).map((e) => e.name);

describe("compareTreeEntries", () => {
  it.each([
    [
      "folders first, digit runs by value",
      [entry("10.md"), entry("2.md"), entry("b", true), entry("A", true)],
      ["A", "b", "2.md", "10.md"],
    ],
    [
      "Chinese in pinyin order",
      ["中国.md", "上海.md", "北京.md", "阿里.md"].map((n) => entry(n)),
      ["阿里.md", "北京.md", "上海.md", "中国.md"],
    ],
    [
      "base letter before case",
      ["b.md", "B.md", "a.md", "A.md"].map((n) => entry(n)),
      ["a.md", "A.md", "b.md", "B.md"],
    ],
    ["numbers inside names", ["a10.md", "a9.md", "a1.md"].map((n) => entry(n)), ["a1.md", "a9.md", "a10.md"]],
  ])("%s", (_, entries, want) => {
    expect(sorted(entries)).toEqual(want);
  });
});

const file = (path: string): TreeNode => ({ type: "file", name: path.split("/").pop()!, path });
const dir = (path: string, children: TreeNode[] | null): TreeDir => ({
  type: "dir",
  name: path.split("/").pop()!,
  path,
  children,
});

describe("updateDirNode", () => {
  it("replaces one folder, copies the folders above it and shares the rest", () => {
    const other = dir("Other", [file("Other/x.md")]);
    const sub = dir("A/Sub", null);
    const tree = [dir("A", [sub, file("A/a.md")]), other, file("r.md")];
    const next = updateDirNode(tree, "A/Sub", (d) => ({ ...d, children: [file("A/Sub/s.md")] }));
    expect(next).not.toBe(tree);
    expect((next[0] as TreeDir).children![0]).toEqual(dir("A/Sub", [file("A/Sub/s.md")]));
    expect([next[1], next[2], (next[0] as TreeDir).children![1]]).toEqual([other, tree[2], file("A/a.md")]);
    expect(next[1]).toBe(other);
    // A path the tree does not hold (or below an unlisted folder) changes nothing.
    expect(updateDirNode(tree, "A/Sub/deeper", (d) => d)).toBe(tree);
    expect(updateDirNode(tree, "Ab", (d) => ({ ...d, loading: true }))).toBe(tree);
  });
});

describe("filterTreeByMatches", () => {
  const tree: TreeNode[] = [
    dir("Daily", [file("Daily/a.md"), file("Daily/b.md"), dir("Daily/Sub", null)]),
    dir("Unlisted", null),
    dir("Empty", []),
    file("inbox.md"),
  ];
  const names = (nodes: TreeNode[]): unknown[] =>
    nodes.map((n) => (n.type === "dir" && n.children ? [n.path, names(n.children)] : n.path));

  it.each([
    ["an empty query shows everything", " ", [], tree.map((n) => n.path).length],
    ["a query without matches shows nothing", "ab", [], 0],
  ])("%s", (_, query, matched, count) => {
    expect(filterTreeByMatches(tree, query, new Set(matched))).toHaveLength(count);
  });

  it("keeps matched notes, folders holding them, and unlisted folders a match lies below", () => {
    const got = filterTreeByMatches(
      tree,
      "ab",
      new Set(["Daily/b.md", "Daily/Sub/deep/x.md", "Unlisted/y.md", "inbox.md"]),
    );
    expect(names(got)).toEqual([["Daily", ["Daily/b.md", "Daily/Sub"]], "Unlisted", "inbox.md"]);
  });

  // The listing is older than the search: notes moved in (or out) since the
  // folders were listed. The tree shows what the search found, no more.
  it.each([
    ["a note moved into a listed folder", ["Daily/x.md"], [["Daily", ["Daily/x.md"]]]],
    [
      "beside a listed match, in tree order",
      ["Daily/b.md", "Daily/0.md", "Daily/New/n.md"],
      [["Daily", [["Daily/New", ["Daily/New/n.md"]], "Daily/0.md", "Daily/b.md"]]],
    ],
    [
      "into a listed empty folder and a folder the root listing lacks",
      ["Empty/e.md", "Dailyx/a.md", "Dailyx/z/z.md"],
      [
        ["Dailyx", [["Dailyx/z", ["Dailyx/z/z.md"]], "Dailyx/a.md"]],
        ["Empty", ["Empty/e.md"]],
      ],
    ],
    ["a listed note the search did not find is left out", ["Daily/Sub/s.md"], [["Daily", ["Daily/Sub"]]]],
  ])("%s", (_, matched, want) => {
    expect(names(filterTreeByMatches(tree, "he", new Set(matched)))).toEqual(want);
  });
});
