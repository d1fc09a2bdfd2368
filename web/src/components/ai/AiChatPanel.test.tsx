import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resolveAiSettings, streamChat, type StreamChatRequest } from "../../lib/ai";
import { shell } from "../../test/fakeShell";
import { useAiSettingsStore } from "../../state/aiSettingsStore";
import { AiChatPanel } from "./AiChatPanel";

vi.mock("../../shell", async () => (await import("../../test/fakeShell")).shellModule);
// The stream is driven by each test; everything else of the client is real.
vi.mock("../../lib/ai", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../lib/ai")>();
  return { ...actual, streamChat: vi.fn(), resolveAiSettings: vi.fn(actual.resolveAiSettings) };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const KEY = "sk-secret-key-123";
const WELCOME = "你好，我是 Quorvex 助手";

// One pending stream as the client would run it; the test plays the back end.
interface Stream {
  request: StreamChatRequest;
  delta: (text: string) => Promise<void>;
  done: () => Promise<void>;
  fail: (reason: unknown) => Promise<void>;
}
let streams: Stream[];

let root: Root;
let host: HTMLDivElement;
let insert: ReturnType<typeof vi.fn>;

function props(overrides: Partial<Parameters<typeof AiChatPanel>[0]> = {}) {
  return { repoPath: "/repo", currentMarkdown: "", onInsertText: insert as (t: string) => void, ...overrides };
}

async function mount(overrides: Partial<Parameters<typeof AiChatPanel>[0]> = {}) {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root.render(<AiChatPanel {...props(overrides)} />));
}

const area = () => host.querySelector("textarea")!;
const button = (name: string) => document.querySelector<HTMLButtonElement>(`button[aria-label="${name}"]`);
const panelText = () => host.textContent ?? "";
const bubbles = () =>
  [...host.querySelectorAll("[data-message-role]")].map((el) => [
    el.getAttribute("data-message-role"),
    el.querySelector("div.rounded-2xl")?.textContent ?? "",
  ]);
const errorLine = () => host.querySelector('[role="alert"]')?.textContent ?? null;
const rows = () => [...host.querySelectorAll('[role="option"]')].map((el) => el.textContent);
const picker = () => host.querySelector("[data-mention-picker]");

const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
async function type(text: string, caret = text.length) {
  await act(async () => {
    setValue.call(area(), text);
    area().setSelectionRange(caret, caret);
    area().dispatchEvent(new Event("input", { bubbles: true }));
  });
}
async function key(key: string, init: KeyboardEventInit = {}) {
  let event!: KeyboardEvent;
  await act(async () => {
    event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
    area().dispatchEvent(event);
  });
  return event;
}
async function sendText(text: string) {
  await type(text);
  await key("Enter", { ctrlKey: true });
  await act(async () => {}); // the context and the settings are read
}
const click = (el: Element | null) => act(async () => void (el as HTMLElement).click());

beforeEach(() => {
  shell.reset();
  localStorage.clear();
  shell.secrets.set("ai-api-key", KEY);
  localStorage.setItem(
    "quorvex.ai",
    JSON.stringify({ endpointUrl: "http://127.0.0.1:1/v1", modelId: "m-1", systemPrompt: "" }),
  );
  useAiSettingsStore.setState({ endpointUrl: "http://127.0.0.1:1/v1", modelId: "m-1", systemPrompt: "" });
  insert = vi.fn();
  streams = [];
  vi.mocked(streamChat).mockImplementation(
    (request) =>
      new Promise<void>((resolve, reject) => {
        const step = (f: () => void) => act(async () => f());
        streams.push({
          request,
          delta: (text) => step(() => request.onDelta(text)),
          done: () => step(resolve),
          fail: (reason) => step(() => reject(reason)),
        });
      }),
  );
});
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
});

describe("the conversation", () => {
  it("streams an answer piece by piece, then offers copy and insert", async () => {
    await mount();
    await sendText("  hello there  ");
    expect(area().value).toBe("");
    expect(streams).toHaveLength(1);
    expect(streams[0].request).toMatchObject({
      endpoint: "http://127.0.0.1:1/v1",
      apiKey: KEY,
      model: "m-1",
      messages: [{ role: "user", content: "hello there" }],
    });
    expect(panelText()).toContain("正在思考…");
    expect(button("停止生成")).not.toBeNull();

    await streams[0].delta("Hel");
    expect(bubbles().at(-1)).toEqual(["assistant", "Hel"]);
    expect(panelText()).not.toContain("正在思考…");
    expect(host.querySelectorAll('button[aria-label="复制"]')).toHaveLength(1);
    await streams[0].delta("lo\nworld");
    expect(bubbles().at(-1)).toEqual(["assistant", "Hello\nworld"]);

    await streams[0].done();
    expect(button("停止生成")).toBeNull();
    expect(button("发送")).not.toBeNull();
    expect(bubbles()).toEqual([
      ["assistant", expect.stringContaining(WELCOME)],
      ["user", "hello there"],
      ["assistant", "Hello\nworld"],
    ]);
    const inserts = host.querySelectorAll('button[aria-label="插入到笔记"]');
    expect(inserts).toHaveLength(2);
    await click(inserts[1]);
    expect(insert).toHaveBeenCalledWith("Hello\nworld");
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await click(host.querySelectorAll('button[aria-label="复制"]')[1]);
    expect(writeText).toHaveBeenCalledWith("Hello\nworld");
    expect(errorLine()).toBeNull();
  });

  it("offers no insert action without an insert handler", async () => {
    await mount({ onInsertText: undefined });
    expect(host.querySelectorAll('button[aria-label="复制"]')).toHaveLength(1);
    expect(button("插入到笔记")).toBeNull();
  });

  it("sends the history with failed and stopped answers, the context and the custom prompt", async () => {
    localStorage.setItem(
      "quorvex.ai",
      JSON.stringify({ endpointUrl: "http://127.0.0.1:1/v1", systemPrompt: " 简洁回答 " }),
    );
    shell.handlers.read_note = (args) => `text of ${args.relPath}`;
    await mount({ currentMarkdown: "# Plan\nsteps\n# Later\nx" });
    await sendText("first");
    await streams[0].fail(new Error("OpenAI 兼容接口错误 401 Unauthorized: denied"));
    await sendText("second");
    await streams[1].delta("part");
    await act(async () => button("停止生成")!.click());
    await streams[1].done();
    await sendText("see @a.md and #plan");
    const sent = streams[2].request.messages;
    expect(sent[0].role).toBe("system");
    expect(sent[0].content).toBe(
      "简洁回答\n\n用户通过 @文件 / #大纲 引用的上下文：\n\n文件 `a.md`：\n\ntext of a.md\n\n---\n\n当前笔记章节《plan》：\n\n# Plan\nsteps",
    );
    expect(sent.slice(1)).toEqual([
      { role: "user", content: "first" },
      { role: "assistant", content: "（请求失败：OpenAI 兼容接口错误 401 Unauthorized: denied）" },
      { role: "user", content: "second" },
      { role: "assistant", content: "part" },
      { role: "user", content: "see @a.md and #plan" },
    ]);
  });

  it.each([
    [
      "an error status before any text",
      [],
      new Error("Anthropic 接口错误 500 Internal Server Error: boom"),
      "（请求失败：Anthropic 接口错误 500 Internal Server Error: boom）",
    ],
    ["a connection dropped mid-stream", ["partial "], new Error("request or response body error"), "partial "],
    [
      "a rejected invocation (plain text)",
      [],
      "invalid args `messages` for command `ai_stream_chat`: x",
      "（请求失败：invalid args `messages` for command `ai_stream_chat`: x）",
    ],
  ])("%s: the note in the answer, the text in the error line, the panel usable", async (_, pieces, failure, answer) => {
    await mount();
    await sendText("q");
    for (const p of pieces) await streams[0].delta(p);
    await streams[0].fail(failure);
    const text = failure instanceof Error ? failure.message : failure;
    expect(bubbles().at(-1)).toEqual(["assistant", answer]);
    expect(errorLine()).toBe(text);
    expect(button("发送")).not.toBeNull();
    await sendText("again");
    expect(streams).toHaveLength(2);
    expect(errorLine()).toBeNull();
  });

  it("stop keeps the partial answer, turns back into send only when the stream has ended, shows no error", async () => {
    await mount();
    await sendText("q");
    await streams[0].delta("some text");
    const signal = streams[0].request.signal;
    await click(button("停止生成"));
    expect(signal.aborted).toBe(true);
    expect(button("停止生成")).not.toBeNull();
    await streams[0].done();
    expect(button("发送")).not.toBeNull();
    expect(bubbles().at(-1)).toEqual(["assistant", "some text"]);
    expect(errorLine()).toBeNull();
  });

  it("drops an answer stopped before any text, so no empty message is sent later", async () => {
    await mount();
    await sendText("q");
    await click(button("停止生成"));
    await streams[0].done();
    expect(bubbles().slice(1)).toEqual([["user", "q"]]);
    await sendText("again");
    expect(streams[1].request.messages).toEqual([
      { role: "user", content: "q" },
      { role: "user", content: "again" },
    ]);
  });

  it("refuses a message while an answer streams, and Ctrl+Enter still clears the composer", async () => {
    await mount();
    await sendText("one");
    await sendText("two");
    expect(area().value).toBe("");
    expect(streams).toHaveLength(1);
    expect(bubbles().filter(([role]) => role === "user")).toEqual([["user", "one"]]);
  });

  it("refuses a second message while the first one's notes are still being read", async () => {
    let release!: (text: string) => void;
    shell.handlers.read_note = () => new Promise<string>((r) => (release = r));
    await mount();
    await sendText("@slow.md first");
    await sendText("second");
    await act(async () => release("slow text"));
    await act(async () => {});
    expect(streams).toHaveLength(1);
    expect(streams[0].request.messages.at(-1)).toEqual({ role: "user", content: "@slow.md first" });
  });

  it("新对话 during a stream shows the welcome alone at once; the old stream's later text appears nowhere", async () => {
    await mount();
    await sendText("q");
    await streams[0].delta("early");
    await click(button("新对话"));
    expect(streams[0].request.signal.aborted).toBe(true);
    expect(bubbles()).toEqual([["assistant", expect.stringContaining(WELCOME)]]);
    expect(button("发送")).not.toBeNull();
    await sendText("next");
    await streams[0].delta(" late");
    await streams[0].fail(new Error("late failure"));
    expect(panelText()).not.toContain("late");
    expect(errorLine()).toBeNull();
    expect(button("停止生成")).not.toBeNull(); // the new answer still streams
    await streams[1].delta("fresh");
    await streams[1].done();
    expect(bubbles().slice(1)).toEqual([
      ["user", "next"],
      ["assistant", "fresh"],
    ]);
  });

  it.each([
    ["no API key stored", () => shell.secrets.clear(), "未找到 API Key，请先在「设置」中填入。"],
    [
      "the credential store refusing",
      () => vi.mocked(resolveAiSettings).mockRejectedValueOnce("secret service: locked"),
      "secret service: locked",
    ],
    ["a page outside the desktop shell", () => void (shell.desktop = false), "AI 功能需要在桌面应用中运行（make run）"],
  ])("with %s: the composer is cleared, nothing is added, the error line says why", async (_, arrange, text) => {
    arrange();
    await mount();
    await sendText("hello");
    expect(area().value).toBe("");
    expect(bubbles()).toHaveLength(1);
    expect(errorLine()).toBe(text);
    expect(streams).toHaveLength(0);
    expect(shell.commands()).not.toContain("ai_stream_chat");
  });

  it("keeps the API key out of the page's text and storage", async () => {
    await mount();
    await sendText("q");
    await streams[0].fail(new Error("http: error sending request for url (http://127.0.0.1:1/v1/chat/completions)"));
    expect(document.body.innerHTML).not.toContain(KEY);
    expect(JSON.stringify({ ...localStorage })).not.toContain(KEY);
  });
});

describe("the mention picker", () => {
  const NOTES = [
    { path: "notes/nora.md", name: "nora.md", is_dir: false },
    { path: "daily/2024.md", name: "2024.md", is_dir: false },
    { path: "no/plan.MD", name: "plan.MD", is_dir: false },
    { path: "x/other.md", name: "other.md", is_dir: false },
  ];
  beforeEach(() => {
    shell.handlers.list_all_notes = () => NOTES;
  });

  it("opens for @ with the notes whose path or name holds the query; arrows and Enter insert the second row", async () => {
    await mount();
    await type("see @NO");
    expect(picker()?.textContent).toContain("引用文件");
    expect(rows()).toEqual(["noranotes/nora.md", "planno/plan.MD"]);
    expect(host.querySelector('[aria-selected="true"]')?.textContent).toBe("noranotes/nora.md");
    await key("ArrowDown");
    expect(host.querySelector('[aria-selected="true"]')?.textContent).toBe("planno/plan.MD");
    // An Enter that commits an input method's text picks nothing.
    expect((await key("Enter", { isComposing: true })).defaultPrevented).toBe(false);
    expect(area().value).toBe("see @NO");
    const enter = await key("Enter");
    expect(enter.defaultPrevented).toBe(true);
    expect(area().value).toBe("see @no/plan.MD");
    expect(area().selectionStart).toBe(15);
    // The caret still ends the token, so the mention stays open on the one note it names.
    expect(rows()).toEqual(["planno/plan.MD"]);
  });

  it("wraps with the arrows, Escape closes it and leaves the text, and typing opens it again", async () => {
    await mount();
    await type("@");
    expect(rows()).toHaveLength(4);
    await key("ArrowUp");
    expect(host.querySelector('[aria-selected="true"]')?.textContent).toBe("otherx/other.md");
    await key("ArrowDown");
    expect(host.querySelector('[aria-selected="true"]')?.textContent).toBe("noranotes/nora.md");
    await key("Escape");
    expect(picker()).toBeNull();
    expect(area().value).toBe("@");
    const enter = await key("Enter");
    expect(enter.defaultPrevented).toBe(false); // a line break, as in any text area
    await type("@o");
    expect(picker()).not.toBeNull();
    expect(host.querySelector('[aria-selected="true"]')?.textContent).toBe("noranotes/nora.md");
  });

  it("lists the open note's headings for #, picked with Tab; a value with a space goes in backticks", async () => {
    await mount({ currentMarkdown: "# Plan A\ntext\n## 设计 方案\n### Plan B" });
    await type("总结 #pl 一下", 6);
    expect(picker()?.textContent).toContain("引用当前笔记的章节");
    expect(rows()).toEqual(["Plan A#", "Plan B###"]);
    await type("总结 #设 一下", 5);
    expect(rows()).toEqual(["设计 方案##"]);
    await key("Tab");
    expect(area().value).toBe("总结 #`设计 方案` 一下");
    // Right after the token at once, so the next key typed lands there.
    expect(area().selectionStart).toBe(11);
    expect(document.activeElement).toBe(area());
  });

  it("reads the note as it is now: headings changed before # and while it is open, the context of a send", async () => {
    await mount({ currentMarkdown: "# Old" });
    const rerender = (currentMarkdown: string) =>
      act(async () => root.render(<AiChatPanel {...props({ currentMarkdown })} />));
    await rerender("# Plan\nsteps");
    await type("#");
    expect(rows()).toEqual(["Plan#"]);
    await rerender("# Plan\nsteps\n## Later");
    expect(rows()).toEqual(["Plan#", "Later##"]);
    await type("ok");
    await rerender("# Plan\nnew steps");
    await sendText("see #plan");
    expect(streams[0].request.messages[0].content).toContain("# Plan\nnew steps");
  });

  it("shows 未找到匹配项 with no rows, and the count of the rest beyond 50 rows", async () => {
    shell.handlers.list_all_notes = () =>
      Array.from({ length: 73 }, (_, i) => ({ path: `n/${i}.md`, name: `${i}.md`, is_dir: false }));
    await mount();
    await type("@zzz");
    expect(picker()?.textContent).toContain("未找到匹配项");
    await type("@");
    expect(rows()).toHaveLength(50);
    expect(picker()?.textContent).toContain("仅显示前 50 项，还有 23 项；继续输入以缩小范围。");
  });

  it("picks a row on mouse press without taking the focus from the text area", async () => {
    await mount();
    area().focus();
    await type("@oth");
    const option = host.querySelector('[role="option"]')!;
    let pressed!: MouseEvent;
    await act(async () => {
      pressed = new MouseEvent("mousedown", { bubbles: true, cancelable: true });
      option.dispatchEvent(pressed);
    });
    expect(pressed.defaultPrevented).toBe(true);
    expect(area().value).toBe("@x/other.md");
  });

  it("loads the note list when it appears and on a new repository; typing reloads it at most once per 1.5 s", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      const loads = () => shell.calls.filter((c) => c.cmd === "list_all_notes").map((c) => c.args.repoPath);
      await mount();
      expect(loads()).toEqual(["/repo"]);
      await type("@a");
      await type("@ab");
      expect(loads()).toHaveLength(1);
      vi.setSystemTime(Date.now() + 1600);
      await type("@abc");
      await type("@abcd");
      expect(loads()).toEqual(["/repo", "/repo"]);
      await act(async () => root.render(<AiChatPanel {...props({ repoPath: "/other" })} />));
      expect(loads()).toEqual(["/repo", "/repo", "/other"]);
      await act(async () => root.render(<AiChatPanel {...props({ repoPath: null })} />));
      await type("@");
      expect(loads()).toHaveLength(3);
      expect(picker()?.textContent).toContain("未找到匹配项");
    } finally {
      vi.useRealTimers();
    }
  });

  it("offers no notes when the list cannot be loaded", async () => {
    shell.handlers.list_all_notes = () => {
      throw "io: permission denied";
    };
    await mount();
    await type("@");
    expect(picker()?.textContent).toContain("未找到匹配项");
    expect(errorLine()).toBeNull();
  });
});

describe("the settings dialog", () => {
  const dialog = () => document.querySelector('[role="dialog"]');
  const input = (id: string) => document.getElementById(id) as HTMLInputElement;
  const dialogButton = (text: string) =>
    [...document.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')].find((b) => b.textContent === text)!;
  const setInput = (id: string, value: string) =>
    act(async () => {
      const el = input(id);
      Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value")!.set!.call(el, value);
      el.dispatchEvent(new Event("input", { bubbles: true }));
    });

  it("fills from storage, never shows the key, stores a new one only in the credential store", async () => {
    localStorage.setItem(
      "quorvex.ai",
      JSON.stringify({ endpointUrl: "http://e/v1", modelId: "m-2", systemPrompt: "p" }),
    );
    await mount();
    await click(button("设置"));
    expect(dialog()?.textContent).toContain("API Key（已存储，留空表示不修改）");
    expect([input("ai-endpoint").value, input("ai-model").value, input("ai-system-prompt").value]).toEqual([
      "http://e/v1",
      "m-2",
      "p",
    ]);
    expect(input("ai-key").value).toBe("");
    expect(input("ai-key").type).toBe("password");
    expect(input("ai-key").placeholder).toBe("••••••••••");
    expect(document.body.innerHTML).not.toContain(KEY);

    // Saved with the key input empty: the stored key stays.
    await setInput("ai-model", "  m-3 ");
    await click(dialogButton("保存"));
    expect(dialog()?.textContent).toContain("设置已保存");
    expect(shell.secrets.get("ai-api-key")).toBe(KEY);
    expect(JSON.parse(localStorage.getItem("quorvex.ai")!)).toEqual({
      endpointUrl: "http://e/v1",
      modelId: "m-3",
      systemPrompt: "p",
    });
    expect(useAiSettingsStore.getState().modelId).toBe("m-3");
    expect(host.textContent).toContain("m-3"); // the header's model button

    await setInput("ai-key", "  sk-new-key  ");
    await click(button("显示密钥"));
    expect(input("ai-key").type).toBe("text");
    await click(dialogButton("保存"));
    expect(shell.secrets.get("ai-api-key")).toBe("sk-new-key");
    expect(input("ai-key").value).toBe("");
    expect(JSON.stringify({ ...localStorage })).not.toContain("sk-new-key");
    expect(document.body.innerHTML).not.toContain("sk-new-key");

    await click(dialogButton("取消"));
    expect(dialog()).toBeNull();
  });

  it("clears the key, after which a message fails with the missing-key text", async () => {
    await mount();
    await click(button("配置端点 / 模型"));
    await act(async () => {});
    await click(dialogButton("清除已保存的 Key"));
    expect(dialog()?.textContent).toContain("API Key 已移除");
    expect(dialog()?.textContent).not.toContain("已存储");
    expect(dialogButton("清除已保存的 Key").disabled).toBe(true);
    expect(shell.secrets.has("ai-api-key")).toBe(false);
    await click(button("关闭"));
    await sendText("hi");
    expect(errorLine()).toBe("未找到 API Key，请先在「设置」中填入。");
  });

  it("takes the focus when it opens, keeps Tab and Shift+Tab inside, and gives the focus back when it closes", async () => {
    await mount();
    button("设置")!.focus();
    await click(button("设置"));
    await act(async () => {});
    expect(document.activeElement).toBe(input("ai-endpoint"));
    const tab = (shiftKey = false) =>
      act(async () => {
        const event = new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true, cancelable: true });
        document.activeElement!.dispatchEvent(event);
      });
    dialogButton("保存").focus();
    await tab();
    expect(document.activeElement).toBe(button("关闭"));
    await tab(true);
    expect(document.activeElement).toBe(dialogButton("保存"));
    input("ai-model").focus();
    await tab();
    expect(document.activeElement).toBe(input("ai-model")); // between the ends the browser moves it
    await click(dialogButton("取消"));
    expect(document.activeElement).toBe(button("设置"));
  });

  it("closes on Escape from a field or from the page behind, and the key goes no further", async () => {
    await mount();
    // Keys reaching the page behind the dialog, other than the input method's.
    const behind = vi.fn((e: KeyboardEvent) => e.isComposing);
    document.addEventListener("keydown", behind);
    const escape = (target: Element, init: KeyboardEventInit = {}) =>
      act(async () => {
        target.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true, ...init }));
      });
    try {
      button("设置")!.focus();
      await click(button("设置"));
      await act(async () => {});
      await escape(input("ai-model"), { isComposing: true }); // the input method's own Escape
      expect(dialog()).not.toBeNull();
      await escape(input("ai-model"));
      expect(dialog()).toBeNull();
      expect(document.activeElement).toBe(button("设置"));
      await click(button("设置"));
      await act(async () => {});
      await escape(document.body);
      expect(dialog()).toBeNull();
      expect(behind.mock.results.map((r) => r.value)).toEqual([true]);
    } finally {
      document.removeEventListener("keydown", behind);
    }
  });

  it("shows a refused write in the status line and stays open", async () => {
    await mount();
    await click(button("设置"));
    await act(async () => {});
    shell.failSecretWrites = "secret service: write refused";
    await setInput("ai-key", "sk-x");
    await click(dialogButton("保存"));
    expect(dialog()?.textContent).toContain("secret service: write refused");
    expect(dialogButton("保存").disabled).toBe(false);
  });
});
