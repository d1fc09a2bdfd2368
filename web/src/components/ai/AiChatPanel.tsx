// The assistant panel at the right of the workspace: header, error line,
// the conversation and the composer, with the settings dialog over the
// window. The conversation lives as long as the panel is mounted.
// The note's text changes at every key typed in the editor, but only a send
// and an open "#" picker read it: the panel's parts do not render again for it.
import { memo, useCallback, useState } from "react";
import { buildMentionContext, parseMentions } from "../../lib/mentions";
import { useLatest } from "../../lib/useLatest";
import { useAiSettingsStore } from "../../state/aiSettingsStore";
import { DEFAULT_AI_SETTINGS } from "../../state/storage";
import { WarningBanner } from "../WarningBanner";
import { AiSettingsDialog } from "./AiSettingsDialog";
import { ChatComposer } from "./ChatComposer";
import { ChatMessageBubble } from "./ChatMessageBubble";
import { ChatPanelHeader } from "./ChatPanelHeader";
import { useAiChat } from "./useAiChat";

export function AiChatPanel({
  repoPath,
  currentMarkdown,
  onInsertText,
}: {
  repoPath: string | null;
  currentMarkdown: string;
  onInsertText?: (text: string) => void;
}) {
  const markdown = useLatest(currentMarkdown);
  const [headingsShown, setHeadingsShown] = useState(false);
  return (
    <MemoPanelBody
      repoPath={repoPath}
      markdown={markdown}
      headingSource={headingsShown ? currentMarkdown : ""}
      onHeadingsShown={setHeadingsShown}
      onInsertText={onInsertText}
    />
  );
}

const MemoPanelBody = memo(PanelBody);
const MemoHeader = memo(ChatPanelHeader);
const MemoComposer = memo(ChatComposer);

function PanelBody({
  repoPath,
  markdown,
  headingSource,
  onHeadingsShown,
  onInsertText,
}: {
  repoPath: string | null;
  /** The note's text as it is now, read when a message is sent. */
  markdown: { readonly current: string };
  /** The note's text while the composer lists its headings, else "". */
  headingSource: string;
  onHeadingsShown: (shown: boolean) => void;
  onInsertText?: (text: string) => void;
}) {
  const chat = useAiChat();
  const modelId = useAiSettingsStore((s) => s.modelId);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const shownRepo = useLatest(repoPath);
  const { send } = chat;
  const onSend = useCallback(
    (text: string) =>
      void send(text, async () => {
        const context = await buildMentionContext(shownRepo.current, markdown.current, parseMentions(text.trim()));
        return context === "" ? null : context;
      }),
    [send, shownRepo, markdown],
  );
  const openSettings = useCallback(() => setSettingsOpen(true), []);

  const { messages, isStreaming, error } = chat;
  return (
    <div data-resize-panel="" data-ai-chat-panel="" className="flex h-full min-w-0 flex-col bg-ai">
      <MemoHeader
        modelId={modelId || DEFAULT_AI_SETTINGS.modelId}
        onNewChat={chat.reset}
        onOpenSettings={openSettings}
      />
      {/* A failure can carry a whole page as its text: it scrolls in a few lines. */}
      {error !== null && (
        <WarningBanner className="max-h-24 shrink-0 overflow-y-auto border-b px-4 py-2 break-words">
          {error}
        </WarningBanner>
      )}
      <div data-chat-messages="" className="qx-selectable flex min-h-0 flex-1 flex-col gap-3.5 overflow-y-auto p-4">
        {messages.map((message, index) => {
          const streaming = isStreaming && index === messages.length - 1;
          return (
            <ChatMessageBubble
              key={message.id}
              message={message}
              streaming={streaming}
              thinking={streaming && message.content === ""}
              onInsertText={onInsertText}
            />
          );
        })}
      </div>
      <MemoComposer
        repoPath={repoPath}
        headingSource={headingSource}
        onHeadingsShown={onHeadingsShown}
        isStreaming={isStreaming}
        onSend={onSend}
        onStop={chat.cancel}
      />
      {settingsOpen && <AiSettingsDialog onClose={() => setSettingsOpen(false)} />}
    </div>
  );
}
