import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { shell } from "../../test/fakeShell";
import { useToastStore } from "../../state/toastStore";
import { continuePrompt, formatPrompt } from "./prompts";
import type { AiStreamEvent } from "./stream";
import { createStreamSlot, StreamSlotContext } from "./streamSlot";
import { useAiContinue } from "./useAiContinue";
import { useAiFormat } from "./useAiFormat";

vi.mock("../../shell", async () => (await import("../../test/fakeShell")).shellModule);
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Hooks = { cont: ReturnType<typeof useAiContinue>; fmt: ReturnType<typeof useAiFormat> };
let hooks: Hooks;
let unmount: () => void;

function Probe() {
  hooks = { cont: useAiContinue(), fmt: useAiFormat() };
  return null;
}

beforeEach(async () => {
  shell.reset();
  localStorage.clear();
  useToastStore.setState({ message: null });
  shell.secrets.set("ai-api-key", "sk-k");
  const host = document.createElement("div");
  const root = createRoot(host);
  // The slot the workspace page hands down to the chat and the actions.
  await act(async () =>
    root.render(
      <StreamSlotContext.Provider value={createStreamSlot()}>
        <Probe />
      </StreamSlotContext.Provider>,
    ),
  );
  unmount = () => root.unmount();
});
afterEach(() => act(() => unmount()));

const toast = () => useToastStore.getState().message;
function answer(events: AiStreamEvent[]) {
  shell.handlers.ai_stream_chat = (args) => {
    for (const e of events) (args.onEvent as { send: (e: AiStreamEvent) => void }).send(e);
    return null;
  };
}
const chatArgs = () => shell.calls.find((c) => c.cmd === "ai_stream_chat")?.args;

describe("AI actions", () => {
  it("continue sends its fixed prompt and the document, and answers the collected text", async () => {
    answer([{ kind: "delta", text: "下一段" }, { kind: "delta", text: "\n\n" }, { kind: "done" }]);
    let result: string | null = null;
    await act(async () => {
      result = await hooks.cont.generate(" 正文 ");
    });
    expect(result).toBe("下一段\n\n");
    expect(chatArgs()).toMatchObject({
      endpoint: "https://api.openai.com/v1",
      apiKey: "sk-k",
      model: "gpt-4o-mini",
      messages: [
        { role: "system", content: continuePrompt },
        { role: "user", content: "当前文档内容：\n\n 正文 \n\n请续写：" },
      ],
    });
    expect(hooks.cont.isGenerating).toBe(false);
  });

  it("format drops the answer's trailing white space and sends its own prompt", async () => {
    answer([{ kind: "delta", text: "# T\n\ntext\n\n \n" }, { kind: "done" }]);
    let result: string | null = null;
    await act(async () => {
      result = await hooks.fmt.format("#T\ntext");
    });
    expect(result).toBe("# T\n\ntext");
    expect(chatArgs()?.messages).toEqual([
      { role: "system", content: formatPrompt },
      { role: "user", content: "以下是需要排版的 Markdown 全文：\n\n#T\ntext" },
    ]);
  });

  const refusals: [string, () => void, string][] = [
    ["an empty document", () => {}, "文档内容为空"],
    ["no stored key", () => shell.secrets.clear(), "未找到 API Key，请先在 AI 面板设置"],
    ["a page outside the shell", () => (shell.desktop = false), "AI 功能需要在 Quorvex 桌面应用中运行"],
  ];
  it.each(refusals)("refuses %s with its toast and invokes no stream", async (name, arrange, text) => {
    arrange();
    let result: string | null = "x";
    await act(async () => {
      result = await hooks.cont.generate(name === "an empty document" ? " \n\t" : "doc");
    });
    expect(result).toBeNull();
    expect(toast()).toBe(text);
    expect(shell.commands()).not.toContain("ai_stream_chat");
  });

  it("a failed stream becomes a toast of its text and a null answer; busy while it runs", async () => {
    let fail!: () => void;
    shell.handlers.ai_stream_chat = async (args) => {
      await new Promise<void>((r) => (fail = r));
      (args.onEvent as { send: (e: AiStreamEvent) => void }).send({
        kind: "error",
        message: "error sending request for url (http://127.0.0.1:9/v1/chat/completions)",
      });
      return null;
    };
    let pending!: Promise<string | null>;
    await act(async () => {
      pending = hooks.fmt.format("doc");
      await vi.waitFor(() => expect(chatArgs()).toBeDefined());
    });
    expect([hooks.fmt.isGenerating, hooks.cont.isGenerating]).toEqual([true, false]);
    await act(async () => {
      fail();
      expect(await pending).toBeNull();
    });
    expect(toast()).toBe("error sending request for url (http://127.0.0.1:9/v1/chat/completions)");
    expect(hooks.fmt.isGenerating).toBe(false);
  });

  // The back end ends a stopped stream normally, so only the page knows its answer may be partial.
  it.each<[string, () => unknown]>([
    ["another request starts", () => hooks.cont.generate("doc")],
    ["a stop is asked", () => hooks.fmt.cancel()],
  ])("a reformat cut short because %s answers null and says so", async (_, interrupt) => {
    const running: (() => void)[] = [];
    const stopRunning = () => running.shift()?.();
    shell.handlers.ai_stream_abort = stopRunning;
    shell.handlers.ai_stream_chat = async (args) => {
      stopRunning();
      const ch = args.onEvent as { send: (e: AiStreamEvent) => void };
      ch.send({ kind: "delta", text: "# 前半" });
      await new Promise<void>((r) => running.push(r));
      ch.send({ kind: "done" });
      return null;
    };
    let pending!: Promise<string | null>;
    await act(async () => {
      pending = hooks.fmt.format("# 前半\n后半");
      await vi.waitFor(() => expect(chatArgs()).toBeDefined());
    });
    await act(async () => {
      void interrupt();
      expect(await pending).toBeNull();
    });
    expect(toast()).toBe("AI 排版被另一个 AI 请求中断，结果未应用");
    await act(async () => running.forEach((r) => r()));
  });

  it("cancel stops the running request, which answers what had arrived", async () => {
    let stop!: () => void;
    shell.handlers.ai_stream_abort = () => stop();
    shell.handlers.ai_stream_chat = async (args) => {
      const ch = args.onEvent as { send: (e: AiStreamEvent) => void };
      ch.send({ kind: "delta", text: "part" });
      await new Promise<void>((r) => (stop = r));
      ch.send({ kind: "done" });
      return null;
    };
    let pending!: Promise<string | null>;
    await act(async () => {
      pending = hooks.cont.generate("doc");
      await vi.waitFor(() => expect(chatArgs()).toBeDefined());
    });
    await act(async () => {
      hooks.cont.cancel();
      expect(await pending).toBe("part");
    });
  });
});
