// Chat mentions: "@path" quotes a whole note, "#heading" a section of the
// note open in the editor. Everything here is pure text work except
// buildMentionContext, which reads the quoted notes through the bridge.
// Indices and the caret are UTF-16 offsets, as a text area reports them.
import { readNote } from "../bridge/desktop";
import { errorText } from "./errorText";
import { extractOutline, firstLineStart, type OutlineItem } from "./outline";

export type Sigil = "@" | "#";

export interface ActiveMention {
  sigil: Sigil;
  query: string;
  /** Index of the sigil in the text. */
  start: number;
}

export interface MentionSet {
  files: string[];
  headings: string[];
}

export const CONTEXT_SEPARATOR = "\n\n---\n\n";
export const NO_HEADINGS_TEXT = "（当前笔记没有任何 # 标题）";
export const NO_REPOSITORY_TEXT = "（未连接仓库，无法读取被 @ 引用的文件。）";

const WORD_CHAR = /[A-Za-z0-9_]/;

// A sigil right after one of these belongs to an e-mail address or a path,
// not to a mention.
function blocksSigil(ch: string | undefined): boolean {
  return ch !== undefined && (WORD_CHAR.test(ch) || ch === "/" || ch === ".");
}

function trimWhiteSpace(text: string): string {
  return text.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, "");
}

export function findMentionAtCaret(text: string, caret: number): ActiveMention | null {
  for (let i = Math.min(caret, text.length) - 1; i >= 0; i--) {
    const ch = text[i];
    // Only these end the search: a full-width space belongs to the query.
    if (ch === " " || ch === "\n" || ch === "\t" || ch === "`") return null;
    if (ch === "@" || ch === "#") {
      if (i > 0 && blocksSigil(text[i - 1])) return null;
      return { sigil: ch, query: text.slice(i + 1, caret), start: i };
    }
  }
  return null;
}

const BACKQUOTED = /(?<![A-Za-z0-9_/.])([@#])`([^`\n]+)`/g;
// The run of a bare mention stops at white space, backticks, sigils,
// brackets of every kind and CJK quotes and sentence punctuation.
const BARE_RUN = "[^\\p{White_Space}`@#()[\\]{}<>“”‘’《》「」『』，。？！；]+";
const BARE = new RegExp(`(?<![A-Za-z0-9_/.])([@#])(${BARE_RUN})`, "gu");
const BARE_VALUE = new RegExp(`^${BARE_RUN}$`, "u");
const TRAILING_PUNCTUATION = /[.,;:!?，。；：！？、]+$/u;

// A value goes in backticks when its bare form would be read back otherwise:
// white space, a bracket or CJK punctuation would cut it short, and trailing
// punctuation would be stripped (a note "会议(1).md" would quote "会议").
function readsBackBare(value: string): boolean {
  return BARE_VALUE.test(value) && !TRAILING_PUNCTUATION.test(value);
}

export function mentionToken(sigil: Sigil, value: string): string {
  return sigil + (readsBackBare(value) ? value : `\`${value}\``);
}

export function insertMention(
  text: string,
  caret: number,
  mention: ActiveMention,
  value: string,
): { text: string; caret: number } {
  const after = text.slice(caret);
  const token = mentionToken(mention.sigil, value);
  const inserted = after === "" || after.startsWith(" ") ? token : `${token} `;
  return { text: text.slice(0, mention.start) + inserted + after, caret: mention.start + inserted.length };
}

export function parseMentions(text: string): MentionSet {
  const files: string[] = [];
  const headings: string[] = [];
  const record = (sigil: string, value: string) => {
    if (value === "") return;
    const list = sigil === "@" ? files : headings;
    if (!list.includes(value)) list.push(value);
  };
  // Where a backquoted value starts: a sigil there is the value's own first
  // character (the note "@inbox.md", the heading "#tag"), not a mention of its own.
  const valueStarts = new Set<number>();
  for (const m of text.matchAll(BACKQUOTED)) {
    valueStarts.add(m.index + 2);
    record(m[1], trimWhiteSpace(m[2]));
  }
  for (const m of text.matchAll(BARE)) {
    if (valueStarts.has(m.index)) continue;
    record(m[1], trimWhiteSpace(trimWhiteSpace(m[2]).replace(TRAILING_PUNCTUATION, "")));
  }
  return { files, headings };
}

const TO_QUOTATION_MARK = /[\u201C\u201D\u201E\u201F\u2033\u2036\uFF02]/g;
const TO_APOSTROPHE = /[\u2018\u2019\u201A\u201B\u2032\u2035\uFF07]/g;

export function normalizeHeadingText(text: string): string {
  const mapped = text
    .normalize("NFKC")
    .replace(TO_QUOTATION_MARK, '"')
    .replace(TO_APOSTROPHE, "'")
    .replace(/\uFF08/g, "(")
    .replace(/\uFF09/g, ")")
    // Inline code marks: a mention cannot carry them (see pickerRows).
    .replaceAll("`", "")
    .replace(/\p{White_Space}+/gu, " ");
  return trimWhiteSpace(mapped).toLowerCase();
}

const HEADING_LINE = /^(#{1,6})\p{White_Space}/u;

function findTarget(outline: OutlineItem[], wanted: string): OutlineItem | undefined {
  const normalized = outline.map((item) => normalizeHeadingText(item.text));
  const exact = normalized.indexOf(wanted);
  if (exact >= 0) return outline[exact];
  const partial = normalized.findIndex((text) => text.includes(wanted));
  return partial >= 0 ? outline[partial] : undefined;
}

// The outline is passed in so that a message with several headings scans the
// note once.
function sectionFromOutline(markdown: string, outline: OutlineItem[], heading: string): string | null {
  const wanted = normalizeHeadingText(heading);
  if (wanted === "") return null;
  const target = findTarget(outline, wanted);
  if (!target) return null;
  const lines = markdown.slice(firstLineStart(markdown)).split("\n");
  const start = target.line - 1;
  let end = start + 1;
  for (; end < lines.length; end++) {
    const m = HEADING_LINE.exec(lines[end]);
    if (m && m[1].length <= target.level) break;
  }
  return trimWhiteSpace(lines.slice(start, end).join("\n"));
}

export function extractSection(markdown: string, heading: string): string | null {
  return sectionFromOutline(markdown, extractOutline(markdown), heading);
}

export function formatOutlineList(outline: OutlineItem[]): string {
  if (outline.length === 0) return NO_HEADINGS_TEXT;
  return outline.map((item) => `${"  ".repeat(item.level - 1)}- ${item.text}`).join("\n");
}

async function filePart(repoPath: string, path: string): Promise<string> {
  try {
    const text = await readNote(repoPath, path);
    return `文件 \`${path}\`：\n\n${text}`;
  } catch (e) {
    return `文件 \`${path}\` 读取失败：${errorText(e)}`;
  }
}

function headingParts(markdown: string, headings: string[]): string[] {
  const outline = extractOutline(markdown);
  return headings.map((heading) => {
    const section = sectionFromOutline(markdown, outline, heading);
    if (section !== null) return `当前笔记章节《${heading}》：\n\n${section}`;
    return `当前笔记中未找到章节《${heading}》。当前可用的标题：\n${formatOutlineList(outline)}`;
  });
}

// Never rejects: every failure becomes a text inside the context. Nothing is
// shortened, however long the quoted notes are.
export async function buildMentionContext(
  repoPath: string | null,
  currentMarkdown: string,
  mentions: MentionSet,
): Promise<string> {
  const parts: string[] = [];
  if (mentions.files.length > 0) {
    if (!repoPath) parts.push(NO_REPOSITORY_TEXT);
    else parts.push(...(await Promise.all(mentions.files.map((path) => filePart(repoPath, path)))));
  }
  if (mentions.headings.length > 0) parts.push(...headingParts(currentMarkdown ?? "", mentions.headings));
  return parts.join(CONTEXT_SEPARATOR);
}
