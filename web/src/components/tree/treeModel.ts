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

/** Every folder that holds a matched note somewhere below it. */
function foldersAbove(matched: Set<string>): Set<string> {
  const folders = new Set<string>();
  for (const path of matched) {
    for (let slash = path.indexOf("/"); slash >= 0; slash = path.indexOf("/", slash + 1))
      folders.add(path.slice(0, slash));
  }
  return folders;
}

/** The tree narrowed to the header search's matches. */
export function filterTreeByMatches(nodes: TreeNode[], query: string, matched: Set<string>): TreeNode[] {
  if (query.trim() === "") return nodes;
  if (matched.size === 0) return [];
  const holders = foldersAbove(matched);
  const judge = (level: TreeNode[]): TreeNode[] => {
    const kept: TreeNode[] = [];
    for (const node of level) {
      if (node.type === "file") {
        if (matched.has(node.path)) kept.push(node);
        continue;
      }
      const children = node.children ? judge(node.children) : null;
      if (children && children.length > 0) kept.push({ ...node, children });
      else if (holders.has(node.path)) kept.push(node);
    }
    return kept;
  };
  return judge(nodes);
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
