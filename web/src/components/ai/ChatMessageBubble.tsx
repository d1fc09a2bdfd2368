// One message of the chat list. An assistant answer is plain text with its
// line breaks; while it waits for its first text it shows the thinking line,
// and once it has text (and is not streaming) it offers copy and insert.
import { useMemo, type ReactNode } from "react";
import { Copy, LoaderCircle, Sparkles, UserRound } from "lucide-react";
import { cn } from "../../lib/cn";
import type { PanelMessage } from "./panelMessages";

const BUBBLE = "min-w-0 rounded-2xl rounded-tl-md px-3.5 py-2.5 text-[12.5px] leading-6 break-words";
const ACTION =
  "flex items-center gap-1 rounded px-1 py-0.5 text-[11px] text-fg-muted hover:bg-hover hover:text-fg-secondary";

export function ChatMessageBubble({
  message,
  thinking,
  streaming,
  onInsertText,
}: {
  message: PanelMessage;
  /** The answer being streamed that has no text yet. */
  thinking: boolean;
  streaming: boolean;
  onInsertText?: (text: string) => void;
}) {
  if (message.role === "user") {
    return (
      <div data-message-role="user" className="flex items-start gap-2">
        <Badge className="bg-primary-soft text-primary-deep">
          <UserRound className="size-3.5" />
        </Badge>
        <div className={cn(BUBBLE, "bg-primary-soft/60 text-fg")}>{message.content}</div>
      </div>
    );
  }
  const showActions = message.content !== "" && !streaming;
  return (
    <div data-message-role="assistant" className="flex items-start gap-2">
      <Badge className="bg-accent-violet-soft text-accent-violet">
        <Sparkles className="size-3.5" />
      </Badge>
      <div className="flex min-w-0 flex-1 flex-col items-start gap-1">
        <div className={cn(BUBBLE, "max-w-full border border-border-subtle bg-ai-bubble whitespace-pre-wrap text-fg")}>
          {thinking ? (
            <span className="flex items-center gap-1.5 text-fg-muted">
              <LoaderCircle className="size-3.5 animate-spin" />
              正在思考…
            </span>
          ) : (
            <AnswerText content={message.content} />
          )}
        </div>
        {showActions && (
          <div className="flex items-center gap-2">
            <button
              type="button"
              title="复制"
              aria-label="复制"
              className={ACTION}
              onClick={() => navigator.clipboard?.writeText(message.content).catch(() => {})}
            >
              <Copy className="size-3" />
              复制
            </button>
            {onInsertText && (
              <button
                type="button"
                title="插入到笔记"
                aria-label="插入到笔记"
                className={ACTION}
                onClick={() => onInsertText(message.content)}
              >
                插入到笔记
              </button>
            )}
          </div>
        )}
      </div>
    </div>
  );
}

function Badge({ className, children }: { className: string; children: ReactNode }) {
  return (
    <div className={cn("flex size-6 shrink-0 items-center justify-center rounded-full", className)}>{children}</div>
  );
}

// A long answer is drawn as blocks of whole lines, each at least blockChars
// long: while it streams, only the last block changes, so the text laid out
// again per piece stays short however long the answer grows. Cut after line
// feeds only, the blocks look exactly like the one text.
export const blockChars = 8192;

export function answerBlocks(content: string): string[] {
  const blocks: string[] = [];
  let at = 0;
  while (content.length - at > blockChars) {
    const end = content.indexOf("\n", at + blockChars - 1);
    if (end < 0) break;
    blocks.push(content.slice(at, end + 1));
    at = end + 1;
  }
  blocks.push(content.slice(at));
  return blocks;
}

function AnswerText({ content }: { content: string }) {
  const blocks = useMemo(() => answerBlocks(content), [content]);
  if (blocks.length === 1) return <>{content}</>;
  return (
    <>
      {blocks.map((block, i) => (
        <div key={i} className="[contain-intrinsic-size:auto_2000px] [content-visibility:auto]">
          {block}
        </div>
      ))}
    </>
  );
}
