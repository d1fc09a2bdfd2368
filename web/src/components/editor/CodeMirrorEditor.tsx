// The Markdown source editor: one CodeMirror view per mount. The text comes
// in as `value`; every edit goes out through `onChange` with the whole text.
// A `value` that differs from the editor's text replaces it from outside
// (another note, a reformat result) without being reported back. A new
// `docId` (another note shown) starts a fresh undo history, so undo never
// carries one note's text into another; a new text with it starts a fresh
// state altogether (cursor at the start, scrolled to the top).
import { useEffect, useImperativeHandle, useRef, type Ref } from "react";
import { history, defaultKeymap, historyKeymap, indentWithTab } from "@codemirror/commands";
import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import { indentOnInput, syntaxHighlighting } from "@codemirror/language";
import { Compartment, EditorState, type Extension, type TransactionSpec } from "@codemirror/state";
import { drawSelection, EditorView, highlightActiveLine, keymap, lineNumbers } from "@codemirror/view";
import { cn } from "../../lib/cn";
import { editorTheme } from "./editorTheme";
import { appendSpec, insertSpec, insertTableSpec, wrapCodeSpec, wrapSelectionSpec } from "./editorCommands";
import { markdownHighlightStyle } from "./markdownHighlightStyle";

export interface EditorHandle {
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
  className?: string;
  ref?: Ref<EditorHandle>;
}

// The editor reports "\n" line ends, so a text with other line ends is the
// same text once they are normalised.
const sameText = (value: string, doc: string) =>
  value === doc || (value.includes("\r") && value.replace(/\r\n?/g, "\n") === doc);

export function CodeMirrorEditor({ value, onChange, onCursorChange, docId, className, ref }: CodeMirrorEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const callbacks = useRef({ onChange, onCursorChange });
  callbacks.current = { onChange, onCursorChange };
  const outside = useRef(false);
  // The text last reported or last taken in; `value` is usually this very string.
  const known = useRef(value);
  const shownDoc = useRef(docId);
  const extensions = useRef<Extension[] | null>(null);
  const historySlot = useRef(new Compartment());

  useEffect(() => {
    const listener = EditorView.updateListener.of((update) => {
      if (update.docChanged && !outside.current) {
        const text = update.state.doc.toString();
        known.current = text;
        callbacks.current.onChange(text);
      }
      if (update.selectionSet) callbacks.current.onCursorChange?.(update.state.selection.main.anchor);
      outside.current = false;
    });
    extensions.current = [
      lineNumbers(),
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
      v.destroy();
      view.current = null;
    };
  }, []);

  useEffect(() => {
    const v = view.current;
    if (!v) return;
    if (docId !== shownDoc.current) {
      shownDoc.current = docId;
      known.current = value;
      if (!sameText(value, v.state.doc.toString())) {
        v.setState(EditorState.create({ doc: value, extensions: extensions.current! }));
        callbacks.current.onCursorChange?.(0);
      } else {
        // Same text under another identity (a rename, an equal note): keep
        // cursor and scroll, drop the history by taking it out and back in.
        v.dispatch({ effects: historySlot.current.reconfigure([]) });
        v.dispatch({ effects: historySlot.current.reconfigure(history()) });
      }
      return;
    }
    if (value === known.current) return;
    known.current = value;
    if (sameText(value, v.state.doc.toString())) return;
    outside.current = true;
    v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: value } });
    outside.current = false;
  }, [value, docId]);

  useImperativeHandle(ref, () => {
    const run = (spec: (state: EditorState) => TransactionSpec) => {
      const v = view.current;
      if (!v) return;
      v.dispatch(v.state.update(spec(v.state), { scrollIntoView: true, userEvent: "input" }));
      v.focus();
    };
    return {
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

  return <div ref={host} className={cn("min-h-0 overflow-hidden", className)} />;
}
