import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../../test/fakeShell";
import { useToastStore } from "../../state/toastStore";
import type { AiStreamEvent } from "../../lib/ai/stream";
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
    expect(changes.at(-1)).toBe("**文本**新的内容");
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
    expect(changes.at(-1)).toBe("# 标题\n正文\n续写的段落");
  });

  it("continue never writes into another note shown meanwhile", async () => {
    const finish = heldAnswer();
    await act(async () => button("AI 续写")!.click());
    await vi.waitFor(() => expect(button("生成中…")).not.toBeNull());
    await render({ activeTabId: "b.md", value: "B 的内容" });
    await finish("不该出现");
    await vi.waitFor(() => expect(button("AI 续写")!.disabled).toBe(false));
    expect(changes).toEqual([]);
    expect(editorText()).toBe("B 的内容");
    expect(useToastStore.getState().message).toMatch(/未插入/);
  });

  it("reformat hands the result to the change handler of the note it started on", async () => {
    const first = vi.fn();
    await render({ onChange: first });
    const finish = heldAnswer();
    await act(async () => button("AI 排版")!.click());
    await vi.waitFor(() => expect(button("排版中…")).not.toBeNull());
    const later = vi.fn();
    await render({ onChange: later, activeTabId: "b.md", value: "B" });
    await finish("# 标题\n\n正文\n\n");
    await vi.waitFor(() => expect(first).toHaveBeenCalledWith("# 标题\n\n正文"));
    expect(later).not.toHaveBeenCalled();
  });
});
