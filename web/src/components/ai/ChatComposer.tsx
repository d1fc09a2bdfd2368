// The input strip of the chat panel: the text area that grows with its text,
// the send or stop button, and the mention picker that opens while an "@" or
// "#" mention is typed at the caret.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { Send, Square } from "lucide-react";
import { cn } from "../../lib/cn";
import { isInputMethodKey } from "../../lib/inputMethodKey";
import { isMacPlatform } from "../../lib/shortcut";
import { findMentionAtCaret, insertMention } from "../../lib/mentions";
import { extractOutline } from "../../lib/outline";
import { MentionPicker } from "./MentionPicker";
import { pickerRows, type PickerItem } from "./pickerRows";
import { useMentionNotes } from "./useMentionNotes";

export const composerMaxHeight = 192;

// The send key is written as the key that sends here: Command on macOS, Control elsewhere.
export function composerPlaceholder(mac: boolean): string {
  return mac ? "问点什么… ↵换行/⌘↵ 发送" : "问点什么… ↵换行/Ctrl+↵ 发送";
}

export function ChatComposer({
  repoPath,
  headingSource,
  onHeadingsShown,
  isStreaming,
  onSend,
  onStop,
}: {
  repoPath: string | null;
  /** The open note's text while `onHeadingsShown` last heard true. */
  headingSource: string;
  /** Told whether a "#" mention is being typed, and so the note's headings are listed. */
  onHeadingsShown: (shown: boolean) => void;
  isStreaming: boolean;
  /** Called with the composer's text, which is cleared at once. */
  onSend: (text: string) => void;
  onStop: () => void;
}) {
  const [text, setText] = useState("");
  const [caret, setCaret] = useState(0);
  const [activeIndex, setActiveIndex] = useState(0);
  // Escape closes the picker until the text or the caret next changes.
  const [dismissed, setDismissed] = useState(false);
  const areaRef = useRef<HTMLTextAreaElement>(null);
  const { notes, load } = useMentionNotes(repoPath);
  const mention = useMemo(() => findMentionAtCaret(text, caret), [text, caret]);
  // The note's headings are read only while a "#" mention is being typed,
  // not at every edit of the note. The text arrives before the picker is painted.
  const headingsShown = mention?.sigil === "#";
  useLayoutEffect(() => onHeadingsShown(headingsShown), [headingsShown, onHeadingsShown]);
  const outline = useMemo(() => extractOutline(headingsShown ? headingSource : ""), [headingsShown, headingSource]);
  const picker = useMemo(
    () => (mention && !dismissed ? pickerRows(mention, notes, outline) : null),
    [mention, dismissed, notes, outline],
  );

  useEffect(() => {
    if (mention?.sigil === "@") load(false);
  });

  const mentionKey = mention ? `${mention.sigil}${mention.query}` : "";
  useEffect(() => setActiveIndex(0), [mentionKey]);

  useLayoutEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    area.style.height = "auto";
    area.style.height = `${Math.min(area.scrollHeight, composerMaxHeight)}px`;
  }, [text]);

  useEffect(() => setDismissed(false), [text, caret]);

  const readCaret = (fallback: number) => setCaret(areaRef.current?.selectionStart ?? fallback);

  const changeText = (next: string, nextCaret: number) => {
    setText(next);
    setCaret(nextCaret);
  };

  // The caret goes where the pick says in the same update that writes the
  // new text, before any further key can be handled: deferred to a later
  // frame, keys typed meanwhile would land after the caret is moved back.
  const pendingCaret = useRef<number | null>(null);
  const [pickCount, setPickCount] = useState(0);
  useLayoutEffect(() => {
    const area = areaRef.current;
    const at = pendingCaret.current;
    if (!area || at === null) return;
    pendingCaret.current = null;
    area.focus();
    area.setSelectionRange(at, at);
  }, [pickCount]);

  const pick = (item: PickerItem) => {
    if (!mention) return;
    const result = insertMention(text, caret, mention, item.value);
    pendingCaret.current = result.caret;
    setPickCount((n) => n + 1);
    changeText(result.text, result.caret);
  };

  const send = () => {
    const message = text;
    changeText("", 0);
    onSend(message);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    // Keys that an input method is composing with (Enter commits Chinese
    // text, arrows pick a candidate) belong to it, not to the picker.
    if (isInputMethodKey(e.nativeEvent)) return;
    const modified = e.shiftKey || e.metaKey || e.ctrlKey;
    if (picker && picker.rows.length > 0) {
      const count = picker.rows.length;
      let handled = true;
      if (e.key === "ArrowDown") setActiveIndex((i) => (i + 1) % count);
      else if (e.key === "ArrowUp") setActiveIndex((i) => (i - 1 + count) % count);
      else if ((e.key === "Enter" || e.key === "Tab") && !modified) pick(picker.rows[Math.min(activeIndex, count - 1)]);
      else if (e.key === "Escape") {
        const area = e.currentTarget;
        area.setSelectionRange(area.selectionStart, area.selectionStart);
        setDismissed(true);
      } else handled = false;
      if (handled) {
        e.preventDefault();
        return;
      }
    }
    if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
      e.preventDefault();
      send();
    }
  };

  const blank = text.trim() === "";

  return (
    <div className="shrink-0 border-t border-border-subtle bg-ai px-3 py-2.5">
      <div className="relative flex items-end gap-2 rounded-xl border border-border-subtle bg-surface px-3 py-2 focus-within:border-primary/50">
        {picker && mention && (
          <MentionPicker
            sigil={mention.sigil}
            rows={picker.rows}
            totalMatches={picker.totalMatches}
            activeIndex={activeIndex}
            onActivate={setActiveIndex}
            onPick={pick}
          />
        )}
        <textarea
          ref={areaRef}
          rows={1}
          value={text}
          placeholder={composerPlaceholder(isMacPlatform())}
          aria-label="问点什么"
          onChange={(e) => changeText(e.target.value, e.target.selectionStart ?? e.target.value.length)}
          onKeyDown={onKeyDown}
          onKeyUp={() => readCaret(0)}
          onClick={() => readCaret(0)}
          onFocus={() => readCaret(0)}
          onSelect={() => readCaret(0)}
          className={cn(
            "qx-chat-textarea min-w-0 flex-1 resize-none border-none bg-transparent text-[12.5px] leading-[1.5rem] text-fg outline-none",
            "placeholder:text-fg-muted",
          )}
        />
        {isStreaming ? (
          <button
            type="button"
            title="停止"
            aria-label="停止生成"
            onClick={onStop}
            className="flex size-7 shrink-0 items-center justify-center rounded-lg bg-warning text-white hover:bg-warning/80"
          >
            <Square className="size-3 fill-current" />
          </button>
        ) : (
          <button
            type="button"
            title="发送"
            aria-label="发送"
            disabled={blank}
            onClick={send}
            className={cn(
              "flex size-7 shrink-0 items-center justify-center rounded-lg",
              blank ? "cursor-not-allowed bg-subtle text-fg-muted" : "bg-primary text-white hover:bg-primary-deep",
            )}
          >
            <Send className="size-3.5" />
          </button>
        )}
      </div>
    </div>
  );
}
