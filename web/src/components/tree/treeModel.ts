// The file tree's data: one node per listed folder or note, the order of a
// level, the copy-on-write update of one folder and the search filter. Pure
// functions; the state that holds a tree lives in useNoteTree.
import { listNotes } from "../../bridge/desktop";
import type { NoteEntry } from "../../bridge/types";

export interface TreeDir {
  type: "dir";
  name: string;
  path: string;
  /** null until the folder's level has been listed. */
  children: TreeNode[] | null;
  loading?: boolean;
}

export interface TreeFile {
  type: "file";
  name: string;
  path: string;
}

export type TreeNode = TreeDir | TreeFile;

export function toTreeNode(entry: NoteEntry): TreeNode {
  return entry.is_dir
    ? { type: "dir", name: entry.name, path: entry.path, children: null }
    : { type: "file", name: entry.name, path: entry.path };
}

// Pinyin order for Chinese, base letters before case and accents (tertiary
// strength), digit runs by value.
const collator = new Intl.Collator("zh-Hans-CN", { numeric: true, sensitivity: "variant" });

export function compareTreeEntries(a: NoteEntry, b: NoteEntry): number {
  if (a.is_dir !== b.is_dir) return a.is_dir ? -1 : 1;
  return collator.compare(a.name, b.name);
}

/** One level, in the tree's own order (the back end's is not kept). */
export async function loadTreeLevel(repoPath: string, sub?: string | null): Promise<TreeNode[]> {
  const entries = await listNotes(repoPath, sub ?? null);
  return [...entries].sort(compareTreeEntries).map(toTreeNode);
}

const isAtOrBelow = (path: string, folder: string) => path === folder || path.startsWith(`${folder}/`);

/**
 * A copy of the tree with the folder at `path` replaced by `change(folder)`.
 * Folders on the way are copied, everything else is shared; without such a
 * folder the same array comes back.
 */
export function updateDirNode(nodes: TreeNode[], path: string, change: (dir: TreeDir) => TreeDir): TreeNode[] {
  for (let i = 0; i < nodes.length; i++) {
    const node = nodes[i];
    if (node.type !== "dir" || !isAtOrBelow(path, node.path)) continue;
    let next: TreeDir;
    if (node.path === path) next = change(node);
    else {
      if (!node.children) continue;
      const children = updateDirNode(node.children, path, change);
      if (children === node.children) continue;
      next = { ...node, children };
    }
    const copy = nodes.slice();
    copy[i] = next;
    return copy;
  }
  return nodes;
}

/** The matched paths as a tree of names: a note's last segment is a leaf. */
interface MatchNode {
  path: string;
  note: boolean;
  below: Map<string, MatchNode>;
}

function matchTree(matched: Set<string>): MatchNode {
  const root: MatchNode = { path: "", note: false, below: new Map() };
  for (const path of matched) {
    let at = root;
    for (const name of path.split("/")) {
      let next = at.below.get(name);
      if (!next) {
        next = { path: at.path === "" ? name : `${at.path}/${name}`, note: false, below: new Map() };
        at.below.set(name, next);
      }
      at = next;
    }
    at.note = true;
  }
  return root;
}

const lastName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

const compareNodes = (a: TreeNode, b: TreeNode) =>
  compareTreeEntries(
    { name: a.name, path: a.path, is_dir: a.type === "dir" },
    { name: b.name, path: b.path, is_dir: b.type === "dir" },
  );

/** A match the listing does not hold (it changed on disk since): drawn from its path alone. */
function matchedNode(name: string, match: MatchNode): TreeNode {
  if (match.below.size === 0) return { type: "file", name, path: match.path };
  const children = [...match.below].map(([n, m]) => matchedNode(n, m)).sort(compareNodes);
  return { type: "dir", name, path: match.path, children };
}

/**
 * The tree narrowed to the header search's matches: exactly the matched notes
 * and the folders on their way. A folder not listed yet is kept as it is (it
 * is listed when opened, and filtered then); a listed level shows only its
 * matches, and a match its listing does not hold (a note moved in after the
 * folder was listed) is added in its place.
 */
export function filterTreeByMatches(nodes: TreeNode[], query: string, matched: Set<string>): TreeNode[] {
  if (query.trim() === "") return nodes;
  if (matched.size === 0) return [];
  const judge = (level: TreeNode[], matches: MatchNode): TreeNode[] => {
    const kept: TreeNode[] = [];
    const seen = new Set<string>();
    for (const node of level) {
      const name = lastName(node.path);
      const match = matches.below.get(name);
      if (!match) continue;
      seen.add(name);
      if (node.type === "file") {
        if (match.note) kept.push(node);
      } else if (!node.children) {
        if (match.below.size > 0) kept.push(node);
      } else {
        const children = judge(node.children, match);
        if (children.length > 0) kept.push({ ...node, children });
      }
    }
    const added = [...matches.below].filter(([name]) => !seen.has(name)).map(([name, m]) => matchedNode(name, m));
    return added.length === 0 ? kept : [...kept, ...added].sort(compareNodes);
  };
  return judge(nodes, matchTree(matched));
}

const demoDir = (path: string, children: TreeNode[]): TreeDir => ({ type: "dir", name: path, path, children });
const demoFile = (path: string): TreeFile => ({ type: "file", name: path.slice(path.lastIndexOf("/") + 1), path });

/** Shown while no repository is open; its folders are already listed. */
export const demoTree: TreeNode[] = [
  demoDir("Daily", [demoFile("Daily/2026-04-26.md"), demoFile("Daily/2026-04-25.md"), demoFile("Daily/2026-04-24.md")]),
  demoDir("Projects", [demoFile("Projects/Quorvex 路线图.md"), demoFile("Projects/设计语言.md")]),
  demoFile("README.md"),
  demoFile("inbox.md"),
];
