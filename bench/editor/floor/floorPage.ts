// A CodeMirror editor alone on a page, with the keystroke probe of
// keylatency.mjs. Query: note=FILE (served beside the page), ext=core (the
// view and the key bindings only) or ext=ours (the application editor's
// extensions, theme and highlight style), box=left,top,width,height (the
// editor's place in the window, as in the application), worker=busy (see
// below). Each key's figures are posted to the window's "floor" message
// handler as JSON lines.
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import { indentOnInput, syntaxHighlighting } from "@codemirror/language";
import { EditorState, type Extension } from "@codemirror/state";
import { EditorView, drawSelection, highlightActiveLine, keymap, lineNumbers } from "@codemirror/view";
import { editorTheme } from "../../../web/src/components/editor/editorTheme";
import { markdownHighlightStyle } from "../../../web/src/components/editor/markdownHighlightStyle";

declare global {
  interface Window {
    webkit?: {
      messageHandlers: { floor?: { postMessage: (text: string) => void } };
    };
  }
}

const query = new URLSearchParams(location.search);
// Inside the application's own view (frametrace.mjs) there is no handler.
const post = (record: object) => window.webkit?.messageHandlers.floor?.postMessage(JSON.stringify(record));

function extensions(kind: string | null): Extension[] {
  const keys = keymap.of([...defaultKeymap, ...historyKeymap, indentWithTab]);
  if (kind === "core") return [keys];
  return [
    lineNumbers(),
    history(),
    drawSelection(),
    indentOnInput(),
    highlightActiveLine(),
    markdown({ base: markdownLanguage }),
    syntaxHighlighting(markdownHighlightStyle),
    keys,
    editorTheme,
    EditorView.lineWrapping,
  ];
}

// worker=busy: a worker that allocates and walks objects without a pause on
// another core, as the preview's worker does while keys are typed.
if (query.get("worker") === "busy") {
  const spin = `for (;;) { const a = []; for (let i = 0; i < 20000; i++) a.push({ k: i, s: "v" + i, c: [i] }); JSON.parse(JSON.stringify(a)); }`;
  new Worker(URL.createObjectURL(new Blob([spin], { type: "text/javascript" })));
}

const box = document.getElementById("editor")!;
const [left, top, width, height] = (query.get("box") ?? "").split(",").map(Number);
Object.assign(
  box.style,
  width
    ? { left: `${left}px`, top: `${top}px`, width: `${width}px`, height: `${height}px` }
    : { left: "0", top: "0", right: "0", bottom: "0" },
);

const text = await (await fetch(query.get("note") ?? "note.md")).text();
const view = new EditorView({
  parent: box,
  state: EditorState.create({ doc: text, extensions: extensions(query.get("ext")) }),
});
view.focus();
view.dispatch({ selection: { anchor: view.state.doc.length }, scrollIntoView: true });

// keydown → the painted frame after it (a message posted from the frame's
// animation callback runs once it is drawn), and the longest gap of one 4 ms
// ticker in the second after the key, as keylatency.mjs's probe measures them.
const gaps: [number, number][] = [];
let last = performance.now();
const tick = () => {
  const now = performance.now();
  if (now - last > 6) gaps.push([last, now]);
  if (gaps.length > 5000) gaps.splice(0, 1000);
  last = now;
  setTimeout(tick, 4);
};
setTimeout(tick, 4);
view.contentDOM.addEventListener(
  "keydown",
  () => {
    const down = performance.now();
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () =>
        post({ kind: "painted", ms: performance.now() - down, at: Date.now(), length: view.state.doc.length });
      ch.port2.postMessage(0);
    });
    setTimeout(() => {
      let worst = 4;
      for (const [from, to] of gaps) if (to > down && from < down + 1000) worst = Math.max(worst, to - from);
      post({ kind: "busy", ms: worst });
    }, 1100);
  },
  true,
);
await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
post({ kind: "ready", length: view.state.doc.length });
