// The Markdown source editor: one CodeMirror view per mount. The text comes
// in as `value`; edits go out through `onChange` with the whole text. A key
// itself costs only its change: in the task after the frame that shows it,
// `onDirty` is told and the whole text (and the cursor with it) is reported,
// so keys typed within one frame are reported together and nothing that
// reacts to them (an unsaved mark that re-renders the frame, the preview)
// runs before the key is painted. On a long note, where taking and passing on
// the text costs a lot, the text follows after a short quiet instead (at most
// a second after the first unreported key). `flush` reports at once; the
// editor also reports before it unmounts or shows another note. The report
// goes to the `onChange` of the note the key was typed into.
// A `value` that differs from the editor's text replaces it from outside
// (another note, a reformat result) without being reported back. A new
// `docId` (another note shown) starts a fresh undo history, so undo never
// carries one note's text into another; a new text with it starts a fresh
// state altogether (cursor at the start, scrolled to the top). A new `base`
// (the note's text taken from disk) starts a fresh history too, keeping the
// cursor: an undo must not bring back the text the disk has replaced.
import { useEffect, useImperativeHandle, useLayoutEffect, useRef, type Ref } from "react";
import { history, defaultKeymap, historyKeymap, indentWithTab } from "@codemirror/commands";
import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import { indentOnInput, syntaxHighlighting } from "@codemirror/language";
import { Compartment, EditorState, Prec, type Extension, type TransactionSpec } from "@codemirror/state";
import { drawSelection, EditorView, highlightActiveLine, keymap, lineNumbers } from "@codemirror/view";
import { cn } from "../../lib/cn";
import { afterPaint } from "../../lib/afterPaint";
import { differingStretch } from "../../lib/differingStretch";
import { editorTheme } from "./editorTheme";
import { appendSpec, insertSpec, insertTableSpec, wrapCodeSpec, wrapSelectionSpec } from "./editorCommands";
import { markdownHighlightStyle } from "./markdownHighlightStyle";

// The web view keeps one undo list for the whole page: an undo asked for in
// another field (the Edit menu, or its key) that has nothing left of its own
// reaches the editor. The note is left alone unless the editor has the focus.
const undoOnlyWhenFocused = Prec.highest(
  EditorView.domEventHandlers({
    beforeinput(e, view) {
      if (e.inputType !== "historyUndo" && e.inputType !== "historyRedo") return false;
      if (view.root.activeElement === view.contentDOM) return false;
      e.preventDefault();
      return true;
    },
  }),
);

// From this length the text is reported after a quiet time, not per frame.
export const LONG_NOTE_CHARS = 250_000;
export const LONG_NOTE_QUIET_MS = 300;
export const LONG_NOTE_MAX_WAIT_MS = 1000;

export interface EditorHandle {
  /** Reports an edit not reported yet, now. */
  flush: () => void;
  /** The editor's text as it is now. */
  text: () => string;
  insert: (text: string) => void;
  append: (text: string) => void;
  wrapSelection: (before: string, after: string) => void;
  wrapCode: () => void;
  insertTable: () => void;
  scrollToLine: (line: number) => void;
}

export interface CodeMirrorEditorProps {
  value: string;
  onChange: (text: string) => void;
  /**
   * Told once the frame that shows an edit is painted, before its text is
   * reported; answers true when that changed what is shown (the text then
   * follows a frame later).
   */
  onDirty?: () => boolean | void;
  onCursorChange?: (offset: number) => void;
  /** Identity of the shown note; a change starts a fresh history. */
  docId?: string | null;
  /** Changes, with `value`, when the note's text was taken anew from disk; undo stops there. */
  base?: number;
  className?: string;
  ref?: Ref<EditorHandle>;
}

// The editor reports "\n" line ends, so a text with other line ends is the
// same text once they are normalised.
const sameText = (value: string, doc: string) =>
  value === doc || (value.includes("\r") && value.replace(/\r\n?/g, "\n") === doc);

// The one change that turns `doc` into `next`: only the stretch between their
// common start and end, so that a cursor outside it stays where it was (an
// answer inserted at the end, a remote line pulled in by a sync). Never
// between the two halves of a surrogate pair.
function changedPart(doc: string, next: string) {
  let { head: from, tail: end } = differingStretch(doc, next);
  if (from > 0 && isHighSurrogate(doc.charCodeAt(from - 1))) from--;
  if (end > 0 && isLowSurrogate(doc.charCodeAt(doc.length - end))) end--;
  return { from, to: doc.length - end, insert: next.slice(from, next.length - end) };
}
const isHighSurrogate = (c: number) => c >= 0xd800 && c <= 0xdbff;
const isLowSurrogate = (c: number) => c >= 0xdc00 && c <= 0xdfff;

// When the unreported edits of one view are reported: `changed` after each
// edit, `flush` to report now, `drop` when an outside text replaces them.
// The report itself tells that the note changed, so an edit reported before
// its frame is painted needs no word of its own.
function createReporter(report: (onChange: (text: string) => void) => void) {
  let target: ((text: string) => void) | null = null;
  let dirty: (() => boolean | void) | null = null;
  let since = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let frameQueued = false;
  let long = false;
  const flush = () => {
    clearTimeout(timer);
    dirty = null;
    const to = target;
    target = null;
    if (to) report(to);
  };
  const afterFrame = () => {
    const tell = dirty;
    dirty = null;
    // A mark that changed what is shown is painted in a frame of its own: in
    // one frame with the changes the text brings (the cursor in the status
    // bar, the preview) WebKit would paint the whole stretch between them.
    if (tell?.() === true && !long) return afterPaint(afterFrame);
    frameQueued = false;
    if (!long) flush();
  };
  return {
    changed(onChange: (text: string) => void, onDirty: (() => boolean | void) | undefined, docLength: number) {
      if (!target) {
        target = onChange;
        dirty = onDirty ?? null;
        since = performance.now();
      }
      long = docLength >= LONG_NOTE_CHARS;
      if (long) {
        clearTimeout(timer);
        const left = since + LONG_NOTE_MAX_WAIT_MS - performance.now();
        timer = setTimeout(flush, Math.max(0, Math.min(LONG_NOTE_QUIET_MS, left)));
      }
      if (frameQueued) return;
      frameQueued = true;
      afterPaint(afterFrame);
    },
    flush,
    drop() {
      clearTimeout(timer);
      target = null;
      dirty = null;
    },
    pending: () => target !== null,
  };
}

export function CodeMirrorEditor({
  value,
  onChange,
  onDirty,
  onCursorChange,
  docId,
  base = 0,
  className,
  ref,
}: CodeMirrorEditorProps) {
  const frame = useRef<HTMLDivElement>(null);
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const callbacks = useRef({ onChange, onDirty, onCursorChange });
  callbacks.current = { onChange, onDirty, onCursorChange };
  const outside = useRef(false);
  // The text last reported or last taken in; `value` is usually this very string.
  const known = useRef(value);
  const shownDoc = useRef(docId);
  const shownBase = useRef(base);
  const extensions = useRef<Extension[] | null>(null);
  const historySlot = useRef(new Compartment());
  const reporter = useRef<ReturnType<typeof createReporter>>(null!);
  reporter.current ??= createReporter((to) => {
    const v = view.current;
    if (!v) return;
    const text = v.state.doc.toString();
    known.current = text;
    to(text);
    callbacks.current.onCursorChange?.(v.state.selection.main.anchor);
  });

  useEffect(() => {
    const listener = EditorView.updateListener.of((update) => {
      if (update.docChanged && !outside.current)
        reporter.current.changed(callbacks.current.onChange, callbacks.current.onDirty, update.state.doc.length);
      // With an edit waiting, the cursor goes out with its text. A text from
      // outside moves the cursor without setting it.
      if ((update.selectionSet || (update.docChanged && outside.current)) && !reporter.current.pending())
        callbacks.current.onCursorChange?.(update.state.selection.main.anchor);
      outside.current = false;
    });
    extensions.current = [
      lineNumbers(),
      undoOnlyWhenFocused,
      historySlot.current.of(history()),
      drawSelection(),
      indentOnInput(),
      highlightActiveLine(),
      markdown({ base: markdownLanguage }),
      syntaxHighlighting(markdownHighlightStyle),
      keymap.of([...defaultKeymap, ...historyKeymap, indentWithTab]),
      editorTheme,
      EditorView.lineWrapping,
      listener,
    ];
    const v = new EditorView({
      parent: host.current!,
      state: EditorState.create({ doc: known.current, extensions: extensions.current }),
    });
    view.current = v;
    return () => {
      reporter.current.flush();
      v.destroy();
      view.current = null;
    };
  }, []);

  useEffect(() => {
    const v = view.current;
    if (!v) return;
    // The history taken out and put back in: the undo list starts afresh.
    const freshHistory = () => {
      v.dispatch({ effects: historySlot.current.reconfigure([]) });
      v.dispatch({ effects: historySlot.current.reconfigure(history()) });
    };
    if (docId !== shownDoc.current) {
      // The keys typed into the note shown until now go to it first.
      reporter.current.flush();
      shownDoc.current = docId;
      shownBase.current = base;
      known.current = value;
      if (!sameText(value, v.state.doc.toString())) {
        v.setState(EditorState.create({ doc: value, extensions: extensions.current! }));
        callbacks.current.onCursorChange?.(0);
      } else {
        // Same text under another identity (a rename, an equal note): keep
        // cursor and scroll, drop the history.
        freshHistory();
      }
      return;
    }
    const rebased = base !== shownBase.current;
    shownBase.current = base;
    if (value !== known.current) {
      known.current = value;
      // The outside text replaces the editor's, edits not yet reported included.
      reporter.current.drop();
      const doc = v.state.doc.toString();
      if (!sameText(value, doc)) {
        outside.current = true;
        v.dispatch({ changes: changedPart(doc, value.replace(/\r\n?/g, "\n")) });
        outside.current = false;
      }
    }
    if (rebased) freshHistory();
  }, [value, docId, base]);

  useImperativeHandle(ref, () => {
    const run = (spec: (state: EditorState) => TransactionSpec) => {
      const v = view.current;
      if (!v) return;
      v.dispatch(v.state.update(spec(v.state), { scrollIntoView: true, userEvent: "input" }));
      v.focus();
    };
    return {
      flush: () => reporter.current.flush(),
      text: () => view.current?.state.doc.toString() ?? known.current,
      insert: (text) => run((s) => insertSpec(s, text)),
      append: (text) => run((s) => appendSpec(s, text)),
      wrapSelection: (before, after) => run((s) => wrapSelectionSpec(s, before, after)),
      wrapCode: () => run(wrapCodeSpec),
      insertTable: () => run(insertTableSpec),
      scrollToLine: (line) => {
        const v = view.current;
        if (!v || line < 1 || line > v.state.doc.lines) return;
        const at = v.state.doc.line(line).from;
        v.dispatch({ selection: { anchor: at }, effects: EditorView.scrollIntoView(at, { y: "center" }) });
        v.focus();
      },
    };
  }, []);

  // The view sits in a box of fixed pixel size that follows its frame's: the
  // engine then lays out a key's change from that box down, as for a page of
  // the editor alone, instead of from the window through every panel.
  useLayoutEffect(() => {
    const outer = frame.current!;
    const inner = host.current!;
    const fit = () => {
      inner.style.width = `${outer.clientWidth}px`;
      inner.style.height = `${outer.clientHeight}px`;
    };
    fit();
    if (typeof ResizeObserver !== "function") return;
    const watch = new ResizeObserver(fit);
    watch.observe(outer);
    return () => watch.disconnect();
  }, []);

  return (
    <div ref={frame} className={cn("relative min-h-0", className)}>
      <div ref={host} className="absolute top-0 left-0 overflow-hidden" />
    </div>
  );
}
