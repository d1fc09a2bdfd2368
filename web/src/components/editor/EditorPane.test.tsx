import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../../test/fakeShell";
import { useRepoStore } from "../../state/repoStore";
import { useToastStore } from "../../state/toastStore";
import type { AiStreamEvent } from "../../lib/ai/stream";
import { EditorView } from "@codemirror/view";
import { undo } from "@codemirror/commands";
import { EditorPane, type EditorPaneProps } from "./EditorPane";

vi.mock("../../shell", async () => (await import("../../test/fakeShell")).shellModule);
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// jsdom does no layout; the editor measures text ranges after each update.
Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect = () => new DOMRect();

let root: Root;
let host: HTMLDivElement;
let props: EditorPaneProps;
const changes: string[] = [];

async function render(over: Partial<EditorPaneProps> = {}) {
  props = { ...props, ...over };
  await act(async () => root.render(<EditorPane {...props} />));
}

const button = (name: string) => host.querySelector<HTMLButtonElement>(`button[aria-label="${name}"]`);
const editorText = () => [...host.querySelectorAll(".cm-line")].map((l) => l.textContent).join("\n");

// A stream held open until the test lets it end with the given answer.
function heldAnswer() {
  let finish!: (text: string) => void;
  shell.handlers.ai_stream_chat = async (args) => {
    const text = await new Promise<string>((r) => (finish = r));
    const ch = args.onEvent as { send: (e: AiStreamEvent) => void };
    ch.send({ kind: "delta", text });
    ch.send({ kind: "done" });
    return null;
  };
  return (text: string) => act(async () => finish(text));
}

beforeEach(async () => {
  shell.reset();
  shell.secrets.set("ai-api-key", "sk");
  changes.length = 0;
  props = {
    value: "# 标题\n正文",
    onChange: (t) => changes.push(t),
    tabs: [
      { id: "notes/a.md", title: "a.md", modified: false },
      { id: "b.md", title: "b.md", modified: true },
    ],
    activeTabId: "notes/a.md",
    onSelectTab: vi.fn(),
    onCloseTab: vi.fn(),
  };
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await render();
});
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
});

describe("editor pane", () => {
  it("shows tabs with the unsaved dot in place of a close control, the path and the text", () => {
    const tabs = [...host.querySelectorAll('[role="tab"]')];
    expect(tabs.map((t) => t.textContent)).toEqual(["a.md", "b.md"]);
    expect(tabs[0].querySelector('[aria-label="关闭标签"]')).not.toBeNull();
    expect(tabs[1].querySelector('[aria-label="关闭标签"]')).toBeNull();
    expect(tabs[1].querySelector('[title="未保存"]')).not.toBeNull();
    expect(host.textContent).toContain("notesa.md");
    expect(editorText()).toBe("# 标题\n正文");
  });

  it("without an active tab shows the empty state and disables every button", async () => {
    await render({ activeTabId: null, tabs: [] });
    expect(host.textContent).toContain("没有打开的笔记");
    expect(host.textContent).toContain("从左侧选择一篇笔记开始编辑");
    expect(host.querySelector(".cm-editor")).toBeNull();
    const buttons = [...host.querySelectorAll<HTMLButtonElement>("button")];
    expect(buttons.length).toBe(11);
    expect(buttons.every((b) => b.disabled)).toBe(true);
  });

  it("replaces its text from outside without reporting it, and reports edits", async () => {
    await render({ value: "新的内容" });
    expect(editorText()).toBe("新的内容");
    expect(changes).toEqual([]);
    await act(async () => button("加粗")!.click());
    await vi.waitFor(() => expect(changes.at(-1)).toBe("**文本**新的内容"));
  });

  it("continue appends the answer on a new line; both AI buttons are busy while it runs", async () => {
    const finish = heldAnswer();
    await act(async () => button("AI 续写")!.click());
    await vi.waitFor(() => expect(button("生成中…")).not.toBeNull());
    expect(button("AI 排版")!.disabled).toBe(true);
    expect(button("生成中…")!.disabled).toBe(true);
    expect(button("加粗")!.disabled).toBe(false);
    await finish("续写的段落");
    await vi.waitFor(() => expect(button("AI 续写")!.disabled).toBe(false));
    await vi.waitFor(() => expect(changes.at(-1)).toBe("# 标题\n正文\n续写的段落"));
  });

  it.each([
    ["another note", () => render({ activeTabId: "b.md", value: "B 的内容" })],
    [
      "the note of the same path in another folder",
      () => {
        useRepoStore.setState({ activePath: "/other" });
        return render({ value: "B 的内容" });
      },
    ],
  ])("continue never writes into %s shown meanwhile", async (_, showOther) => {
    useRepoStore.setState({ activePath: "/notes" });
    const finish = heldAnswer();
    await act(async () => button("AI 续写")!.click());
    await vi.waitFor(() => expect(button("生成中…")).not.toBeNull());
    await showOther();
    await finish("不该出现");
    await vi.waitFor(() => expect(button("AI 续写")!.disabled).toBe(false));
    expect(changes).toEqual([]);
    expect(editorText()).toBe("B 的内容");
    expect(useToastStore.getState().message).toMatch(/未插入/);
  });

  it.each([
    ["shown again", () => render({ onChange: vi.fn(), activeTabId: "notes/a.md", value: "# 标题\n正文" })],
    ["not shown, and untouched", async () => {}],
  ])("reformat replaces the note it started on, %s, through that note's change handler", async (_, after) => {
    const first = vi.fn();
    const texts = new Map([["notes/a.md", "# 标题\n正文"]]);
    await render({ onChange: first, noteText: (id) => texts.get(id) ?? null });
    const finish = heldAnswer();
    await act(async () => button("AI 排版")!.click());
    await vi.waitFor(() => expect(button("排版中…")).not.toBeNull());
    const later = vi.fn();
    await render({ onChange: later, activeTabId: "b.md", value: "B" });
    await after();
    await finish("# 标题\n\n正文\n\n");
    await vi.waitFor(() => expect(first).toHaveBeenCalledWith("# 标题\n\n正文"));
    expect(later).not.toHaveBeenCalled();
  });

  it("reformat replaces an unchanged note, and only the note it started on, through that note's change handler", async () => {
    const first = vi.fn();
    await render({ onChange: first });
    const finish = heldAnswer();
    await act(async () => button("AI 排版")!.click());
    await vi.waitFor(() => expect(button("排版中…")).not.toBeNull());
    // Another note shown and then this one again: the text is what was sent.
    const later = vi.fn();
    await render({ onChange: later, activeTabId: "b.md", value: "B" });
    await render({ onChange: later, activeTabId: "notes/a.md", value: "# 标题\n正文" });
    await finish("# 标题\n\n正文\n\n");
    await vi.waitFor(() => expect(first).toHaveBeenCalledWith("# 标题\n\n正文"));
    expect(later).not.toHaveBeenCalled();
  });

  const view = () => EditorView.findFromDOM(host.querySelector(".cm-editor")!)!;
  it.each([
    [
      "keys were typed into the note",
      async () => view().dispatch({ changes: { from: 0, insert: "新" }, userEvent: "input" }),
      "新# 标题\n正文",
    ],
    [
      "its note, no longer shown, was typed into",
      () => render({ onChange: vi.fn(), activeTabId: "b.md", value: "B", noteText: () => "# 标题\n正文 typed" }),
      "B",
    ],
    [
      "its note was closed",
      () => render({ onChange: vi.fn(), activeTabId: "b.md", value: "B", noteText: () => null }),
      "B",
    ],
    [
      "the note of the same path in another folder is shown",
      () => {
        useRepoStore.setState({ activePath: "/other" });
        return render({ value: "# 标题\n正文", noteText: () => "# 标题\n正文" });
      },
      "# 标题\n正文",
    ],
  ])("reformat leaves the note alone and says so when %s meanwhile", async (_, meanwhile, shownText) => {
    useRepoStore.setState({ activePath: "/notes" });
    const first = vi.fn();
    await render({ onChange: first });
    const finish = heldAnswer();
    await act(async () => button("AI 排版")!.click());
    await vi.waitFor(() => expect(button("排版中…")).not.toBeNull());
    await act(meanwhile);
    await finish("排版结果");
    await vi.waitFor(() => expect(button("AI 排版")!.disabled).toBe(false));
    expect(first).not.toHaveBeenCalledWith("排版结果");
    expect(editorText()).toBe(shownText);
    expect(useToastStore.getState().message).toBe("AI 排版的结果未应用：排版期间笔记已被修改或已不在编辑器中");
  });
});

describe("a text from outside", () => {
  const view = () => EditorView.findFromDOM(host.querySelector(".cm-editor")!)!;
  it.each([
    // The reformat's result is one more step of the same note.
    ["a reformat result", { value: "排版后" }, "# 标题\n正文"],
    // The text read from disk after a sync or a return to the window is the
    // new start: an undo that brought back the old text would be saved over it.
    ["the note's text read from disk", { value: "远端的文本", textBase: 1 }, "远端的文本"],
  ])("undo after %s", async (_, outside, afterUndo) => {
    await render(outside);
    undo(view());
    expect(editorText()).toBe(afterUndo);
  });

  // The editor holds "# 标题\n正文" with the cursor after "# 标".
  it.each([
    ["text added after it", "# 标题\n正文\n\n插入的回答\n", "# 标题\n正文\n\n插入的回答\n", 3],
    ["text added before it", "新# 标题\n正文", "新# 标题\n正文", 4],
    ["CR LF text from disk with a line more", "# 标题\r\n正文\r\n远端", "# 标题\n正文\n远端", 3],
    ["an emoji changed after it", "# 标题\n正😀文", "# 标题\n正😀文", 3],
  ])(
    "the cursor keeps its place in the text around %s, and the status bar is told",
    async (_, value, shown, cursor) => {
      const told: number[] = [];
      await render({ onCursorChange: (o) => told.push(o) });
      view().dispatch({ selection: { anchor: 3 } });
      await render({ value });
      expect(view().state.doc.toString()).toBe(shown);
      expect(view().state.selection.main.head).toBe(cursor);
      expect(told.at(-1)).toBe(cursor);
    },
  );

  it("an edit made after the text from disk still undoes back to it", async () => {
    await render({ value: "远端", textBase: 1 });
    const v = view();
    v.dispatch({ changes: { from: v.state.doc.length, insert: "新" }, userEvent: "input" });
    undo(v);
    expect(editorText()).toBe("远端");
    undo(v);
    expect(editorText()).toBe("远端");
  });
});

describe("reporting edits", () => {
  const view = () => EditorView.findFromDOM(host.querySelector(".cm-editor")!)!;
  const type = (text: string) => {
    const v = view();
    v.dispatch({ changes: { from: v.state.doc.length, insert: text }, userEvent: "input" });
  };

  it("reports the whole text and the cursor at each edit, in the edit's own task", async () => {
    const cursor: number[] = [];
    await render({ onCursorChange: (o) => cursor.push(o) });
    type("a");
    type("b");
    expect(changes).toEqual(["# 标题\n正文a", "# 标题\n正文ab"]);
    const v = view();
    v.dispatch({ changes: { from: 0, to: 2, insert: "" }, selection: { anchor: 0 }, userEvent: "delete" });
    expect(changes.at(-1)).toBe("标题\n正文ab");
    expect(cursor.at(-1)).toBe(0);
    v.dispatch({ selection: { anchor: 3 } });
    expect(cursor.at(-1)).toBe(3);
  });

  it("reports to the note typed into; a text from outside after a key replaces it unreported", async () => {
    type("x");
    const later = vi.fn();
    await render({ onChange: later, activeTabId: "b.md", value: "B" });
    expect(changes).toEqual(["# 标题\n正文x"]);
    expect(editorText()).toBe("B");
    type("y");
    expect(later).toHaveBeenLastCalledWith("By");
    await render({ value: "外面的文本" });
    expect(later).toHaveBeenCalledTimes(1);
    expect(editorText()).toBe("外面的文本");
    type("!");
    expect(later).toHaveBeenLastCalledWith("外面的文本!");
  });

  it("a CR LF text, edited, is reported with line feeds and the edit in place", async () => {
    await render({ activeTabId: "b.md", value: "一\r\n二\r\n三" });
    const v = view();
    v.dispatch({
      changes: [
        { from: 1, insert: "A" },
        { from: 3, to: 4, insert: "B" },
      ],
      userEvent: "input",
    });
    expect(changes.at(-1)).toBe("一A\n二B三");
    expect(changes.at(-1)).toBe(v.state.doc.toString());
  });
});
