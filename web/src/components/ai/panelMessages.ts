// The chat panel's own message records: what the list shows, one entry per
// message, the assistant's growing while its answer streams.

export interface PanelMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
}

/** Time in base 36, "-", and up to seven random base-36 digits. */
export function newMessageId(): string {
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 9)}`;
}

// Shown in the list but never sent: the AI client leaves out the entry with
// this id.
export const welcomeMessage: PanelMessage = {
  id: "welcome",
  role: "assistant",
  content:
    "你好，我是 Quorvex 助手，可以帮你阅读和总结笔记。需要时用 `@文件名` 引用具体笔记，或 `#标题` 引用当前笔记的章节。",
};
