import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import { ensureSyntaxTree } from "@codemirror/language";
import type { SyntaxNode } from "@lezer/common";
import { EditorState } from "@codemirror/state";
import { EditorView, runScopeHandlers } from "@codemirror/view";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The editor's Markdown support as the build leaves it (without the HTML,
// JavaScript and CSS completion sources): HTML is still parsed and closed as
// it is typed, <script> and <style> still hold JavaScript and CSS, and the
// Markdown keys still act.
let view: EditorView;
// The editor parses each change within a budget taken from the clock (tens
// of milliseconds), and closes a tag only where that parse reached: a loaded
// machine can miss it. The clock held still, every parse runs to its end.
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
});
afterEach(() => {
  view.destroy();
  vi.useRealTimers();
});

function open(doc: string) {
  view = new EditorView({
    parent: document.body,
    state: EditorState.create({
      doc,
      selection: { anchor: doc.length },
      extensions: markdown({ base: markdownLanguage }),
    }),
  });
  // Tag closing reads the tree: parsed to the end, however long a loaded machine takes.
  ensureSyntaxTree(view.state, doc.length, Infinity);
}

function type(text: string) {
  const { from, to } = view.state.selection.main;
  const insert = () =>
    view.state.update({ changes: { from, to, insert: text }, selection: { anchor: from + text.length } });
  if (!view.state.facet(EditorView.inputHandler).some((handle) => handle(view, from, to, text, insert)))
    view.dispatch(insert());
}

const press = (key: string) => runScopeHandlers(view, new KeyboardEvent("keydown", { key }), "editor");

describe("editor Markdown support", () => {
  it.each([
    ["<div", ">", "<div></div>"],
    ["<section>\n<p>a<", "/", "<section>\n<p>a</p>"],
  ])("closes the tag of %j when %j is typed", (doc, key, closed) => {
    open(doc);
    type(key);
    expect(view.state.doc.toString()).toBe(closed);
  });

  it("parses HTML, with JavaScript in <script> and CSS in <style>", () => {
    const doc = "<div>\n<script>let a = 1</script>\n<style>p { color: red }</style>\n</div>\n\ntext <b>bold</b>\n";
    open(doc);
    const tree = ensureSyntaxTree(view.state, doc.length, Infinity)!;
    // The nodes around a spot, innermost first, through the nested parses.
    const around = (text: string) => {
      const names: string[] = [];
      for (let n: SyntaxNode | null = tree.resolveInner(doc.indexOf(text), 1); n; n = n.parent) names.push(n.name);
      return names;
    };
    expect(around("div")).toEqual(expect.arrayContaining(["TagName", "OpenTag", "Element", "HTMLBlock"]));
    expect(around("a =")).toEqual(expect.arrayContaining(["VariableDefinition", "VariableDeclaration", "Script"]));
    expect(around("color")).toEqual(expect.arrayContaining(["PropertyName", "RuleSet", "StyleSheet"]));
    expect(around("b>")).toEqual(expect.arrayContaining(["TagName", "HTMLTag", "Paragraph"]));
  });

  it("continues a list on Enter and takes its markup off on Backspace", () => {
    open("- one");
    expect(press("Enter")).toBe(true);
    expect(view.state.doc.toString()).toBe("- one\n- ");
    expect(press("Backspace")).toBe(true);
    expect(view.state.doc.toString()).toBe("- one\n  ");
  });
});
