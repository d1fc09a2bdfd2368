// The Markdown source editor: one CodeMirror view per mount. The text comes
// in as `value`; each transaction that changes the document reports the
// whole text through `onChange` at once, in the transaction's own task, to
// the `onChange` of the note it was typed into (the workspace's tabs store
// holds it from there; see its rule). The text is kept beside the view,
// changed by each transaction's changes, so a key on a long note costs no
// copy of the whole document. The cursor goes to `onCursorChange` whenever
// the selection is set.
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
import {
  Compartment,
  EditorState,
  Prec,
  type ChangeSet,
  type Extension,
  type TransactionSpec,
} from "@codemirror/state";
import { drawSelection, EditorView, highlightActiveLine, keymap, lineNumbers } from "@codemirror/view";
import { cn } from "../../lib/cn";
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

export interface EditorHandle {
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

// `text` with `changes` applied: the pieces kept are slices of it, so the
// engine joins them without copying the whole text.
function applyChanges(text: string, changes: ChangeSet): string {
  let out = "";
  let kept = 0;
  changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    out += text.slice(kept, fromA) + inserted.toString();
    kept = toA;
  });
  return out + text.slice(kept);
}

export function CodeMirrorEditor({
  value,
  onChange,
  onCursorChange,
  docId,
  base = 0,
  className,
  ref,
}: CodeMirrorEditorProps) {
  const frame = useRef<HTMLDivElement>(null);
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const callbacks = useRef({ onChange, onCursorChange });
  callbacks.current = { onChange, onCursorChange };
  const outside = useRef(false);
  // The text last reported or last taken in; `value` is usually this very string.
  const known = useRef(value);
  // The editor's document as a string, kept with each transaction.
  const docText = useRef("");
  const shownDoc = useRef(docId);
  const shownBase = useRef(base);
  const extensions = useRef<Extension[] | null>(null);
  const historySlot = useRef(new Compartment());
  useEffect(() => {
    const listener = EditorView.updateListener.of((update) => {
      if (update.docChanged) {
        docText.current = applyChanges(docText.current, update.changes);
        if (!outside.current) {
          known.current = docText.current;
          callbacks.current.onChange(docText.current);
        }
      }
      // A text from outside moves the cursor without setting it.
      if (update.selectionSet || (update.docChanged && outside.current))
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
    docText.current = v.state.doc.toString();
    return () => {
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
      shownDoc.current = docId;
      shownBase.current = base;
      known.current = value;
      if (!sameText(value, docText.current)) {
        v.setState(EditorState.create({ doc: value, extensions: extensions.current! }));
        docText.current = v.state.doc.toString();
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
      const doc = docText.current;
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
      text: () => (view.current ? docText.current : known.current),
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
