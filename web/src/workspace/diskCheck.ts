// What a note's file holds just before its tab is written. Another program
// (another editor, a script, a checkout in a terminal) may have changed it
// while the tab was open; writing the buffer then would put the tab's text
// over theirs without a word.
import { readNote } from "../bridge/desktop";
import { errorText } from "../lib/errorText";
import { shortcutLabel } from "../lib/shortcut";

// The back end's text when the file, or a folder above it, is not there.
const MISSING = /^io: .*\(os error 2\)$/;

/**
 * The note's text on disk, or null when no file is there (deleted meanwhile:
 * the write recreates it). Rejects with the read's failure otherwise, so that
 * a file that cannot be checked is not written over.
 */
export async function textOnDisk(repo: string, relPath: string): Promise<string | null> {
  try {
    return await readNote(repo, relPath);
  } catch (e) {
    if (MISSING.test(errorText(e))) return null;
    throw e;
  }
}

export function changedElsewhereText(relPath: string): string {
  return `「${relPath}」已被其他程序修改，编辑器中的改动未保存。再按 ${shortcutLabel("s")} 用编辑器中的内容覆盖磁盘上的版本。`;
}
