// Path and name rules of the tree's actions: where a new entry goes, which
// names are refused, which drops would move nothing or move a folder into
// itself, and how a rename or move carries a remembered folder along.

export type EntryKind = "file" | "dir";

export function parentDir(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

export function lastSegment(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

export function joinRelPath(base: string, name: string): string {
  const clean = name.trim().replaceAll("\\", "/").replace(/^\/+/, "");
  return base === "" ? clean : `${base.replace(/\/+$/, "")}/${clean}`;
}

// The tree lists no entry whose name begins with ".": a note or folder so
// named would exist only on disk.
const HIDDEN_NAME = "名称不能以 . 开头";

export function validateCreateName(text: string): string | null {
  const name = text.trim();
  if (name === "") return "请输入名称";
  if (name.includes("..")) return "名称不能包含 ..";
  const segments = name.replaceAll("\\", "/").split("/");
  // An empty part (a/, a//b) would name the note otherwise than the tree
  // lists it: one note, two tabs, each saving over the other.
  if (segments.some((s) => s === "")) return "名称不合法";
  if (segments.some((s) => s.startsWith("."))) return HIDDEN_NAME;
  return null;
}

export function validateRenameName(text: string): string | null {
  const name = text.trim();
  if (name === "") return "名称不能为空";
  if (name.includes("..") || name.includes("/") || name.includes("\\")) return "名称不能含路径符号";
  if (name.startsWith(".")) return HIDDEN_NAME;
  return null;
}

const hasMdSuffix = (name: string) => name.toLowerCase().endsWith(".md");

/** A note's name as created or renamed: ".md" appended unless it ends so in any case. */
export const withMdSuffix = (name: string) => (hasMdSuffix(name) ? name : `${name}.md`);

/** The file name without its final ".md" (any case): the new note's heading. */
export function noteTitle(path: string): string {
  const name = lastSegment(path);
  return hasMdSuffix(name) ? name.slice(0, -3) : name;
}

/** True when the drop would move nothing, or move a folder into itself. */
export function isInvalidDrop(sourcePath: string, sourceKind: EntryKind, target: string): boolean {
  if (sourceKind === "dir" && (target === sourcePath || target.startsWith(`${sourcePath}/`))) return true;
  return parentDir(sourcePath) === target;
}

/** A path at or below `from` after `from` became `to`; other paths unchanged. */
export function relocatePath(path: string, from: string, to: string): string {
  if (path === from) return to;
  return path.startsWith(`${from}/`) ? `${to}/${path.slice(from.length + 1)}` : path;
}

/** The folder of the active note: what a create falls back to ("" = the root). */
export function activeFolder(active: string | null | undefined): string {
  return active && active.endsWith(".md") ? parentDir(active) : "";
}
