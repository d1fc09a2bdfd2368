import { describe, expect, it, beforeEach, vi } from "vitest";
import { shell } from "../../test/fakeShell";
import { buildChatMessages, CONTEXT_HEADER, type ChatHistoryEntry } from "./messages";
import { completeChat, streamChat, type AiStreamEvent } from "./stream";
import { resolveAiSettings } from "./settings";

vi.mock("../../shell", async () => (await import("../../test/fakeShell")).shellModule);

type Sender = { send: (e: AiStreamEvent) => void };
const tick = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  shell.reset();
  localStorage.clear();
});

describe("buildChatMessages", () => {
  const A = { id: "1", role: "user", content: "A" };
  const B = { id: "2", role: "assistant", content: " B \n" };
  const welcome = { id: "welcome", role: "assistant", content: "你好" };
  const sys = { id: "3", role: "system", content: "hidden" };
  const cases: [string, ChatHistoryEntry[], string | undefined, string | undefined, unknown[]][] = [
    [
      "greeting dropped, no context, empty prompt",
      [welcome, A, B],
      undefined,
      "",
      [
        { role: "user", content: "A" },
        { role: "assistant", content: " B \n" },
      ],
    ],
    [
      "blank prompt with context",
      [A],
      "X\n",
      "   ",
      [
        { role: "system", content: `${CONTEXT_HEADER}\n\nX\n` },
        { role: "user", content: "A" },
      ],
    ],
    ["prompt and context", [], "X", " P ", [{ role: "system", content: `P\n\n${CONTEXT_HEADER}\n\nX` }]],
    [
      "prompt only, blank context",
      [sys, A],
      " \n",
      "P",
      [
        { role: "system", content: "P" },
        { role: "user", content: "A" },
      ],
    ],
  ];
  it.each(cases)("%s", (_, history, context, prompt, want) => {
    expect(buildChatMessages(history, context, prompt)).toEqual(want);
  });
});

// The back end's side of one stream: sends events on the channel it was given.
function backEnd(script: (ch: Sender) => Promise<void> | void) {
  shell.handlers.ai_stream_chat = async (args) => {
    await script(args.onEvent as Sender);
    return null;
  };
}

const request = (signal = new AbortController().signal) => ({
  endpoint: "http://127.0.0.1:1/v1",
  apiKey: "sk-test",
  model: "m",
  messages: [{ role: "user", content: "hi" }],
  signal,
});

describe("streamChat", () => {
  it("hands each delta over in order, resolves on done and sends the argument record", async () => {
    backEnd(async (ch) => {
      ch.send({ kind: "delta", text: "Hel" });
      await tick();
      ch.send({ kind: "delta", text: "lo" });
      ch.send({ kind: "done" });
    });
    const seen: string[] = [];
    const controller = new AbortController();
    await streamChat({ ...request(controller.signal), onDelta: (t) => seen.push(t) });
    expect(seen).toEqual(["Hel", "lo"]);
    // The abort listener went with the stream.
    controller.abort();
    expect(shell.commands()).not.toContain("ai_stream_abort");
    const { args } = shell.calls.find((c) => c.cmd === "ai_stream_chat")!;
    expect(Object.keys(args)).toEqual(["onEvent", "endpoint", "apiKey", "model", "messages"]);
    expect(JSON.parse(JSON.stringify(args))).toMatchObject({
      onEvent: expect.stringMatching(/^__CHANNEL__:\d+$/),
      endpoint: "http://127.0.0.1:1/v1",
      apiKey: "sk-test",
      model: "m",
      messages: [{ role: "user", content: "hi" }],
    });
  });

  it("rejects with the native text of an error event, after the deltas before it", async () => {
    backEnd((ch) => {
      ch.send({ kind: "delta", text: "x" });
      ch.send({ kind: "error", message: "Anthropic 接口错误 529 <unknown status code>: busy" });
    });
    const seen: string[] = [];
    const failure = streamChat({ ...request(), onDelta: (t) => seen.push(t) });
    await expect(failure).rejects.toThrow(/^Anthropic 接口错误 529/);
    expect(seen).toEqual(["x"]);
  });

  it("rejects with the plain value when the command itself is refused", async () => {
    shell.handlers.ai_stream_chat = () => {
      throw "invalid args `messages` for command `ai_stream_chat`: bad";
    };
    await expect(completeChat(request())).rejects.toBe("invalid args `messages` for command `ai_stream_chat`: bad");
  });

  it("an abort asks the back end to stop once and resolves with the text received by the done", async () => {
    let stop!: () => void;
    const stopped = new Promise<void>((r) => (stop = r));
    shell.handlers.ai_stream_abort = () => stop();
    backEnd(async (ch) => {
      for (const t of ["a", "b", "c"]) ch.send({ kind: "delta", text: t });
      await stopped;
      ch.send({ kind: "done" });
    });
    const controller = new AbortController();
    const answer = completeChat(request(controller.signal));
    await tick();
    controller.abort();
    expect(await answer).toBe("abc");
    expect(shell.commands().filter((c) => c === "ai_stream_abort")).toHaveLength(1);
  });

  it("ignores what arrives after the final event and unknown kinds", async () => {
    backEnd((ch) => {
      ch.send({ kind: "ping" } as unknown as AiStreamEvent);
      ch.send({ kind: "delta", text: "1" });
      ch.send({ kind: "done" });
      ch.send({ kind: "delta", text: "late" });
      ch.send({ kind: "error", message: "late" });
    });
    expect(await completeChat(request())).toBe("1");
  });
});

describe("resolveAiSettings", () => {
  const current = { endpointUrl: "http://cur/v1", modelId: "cur-model", systemPrompt: " cur prompt " };
  const cases: [
    string,
    Record<string, string> | null,
    typeof current | { endpointUrl: string; modelId: string },
    object,
  ][] = [
    [
      "stored values win, trimmed",
      { endpointUrl: " http://st/v1 ", modelId: " st ", systemPrompt: " sp " },
      current,
      {
        endpoint: "http://st/v1",
        model: "st",
        systemPrompt: "sp",
      },
    ],
    [
      "blank stored values give the current ones",
      { endpointUrl: "  ", modelId: "", systemPrompt: " " },
      current,
      {
        endpoint: "http://cur/v1",
        model: "cur-model",
        systemPrompt: "cur prompt",
      },
    ],
    [
      "nothing anywhere gives the defaults",
      { endpointUrl: "", modelId: "", systemPrompt: "" },
      { endpointUrl: "", modelId: "" },
      {
        endpoint: "https://api.openai.com/v1",
        model: "gpt-4o-mini",
        systemPrompt: "",
      },
    ],
  ];
  it.each(cases)("%s", async (_, stored, values, want) => {
    shell.secrets.set("ai-api-key", " sk-1 ");
    if (stored) localStorage.setItem("quorvex.ai", JSON.stringify(stored));
    expect(await resolveAiSettings(values)).toEqual({ apiKey: " sk-1 ", ...want });
  });

  it("is null without a stored key", async () => {
    expect(await resolveAiSettings(current)).toBeNull();
  });
});
