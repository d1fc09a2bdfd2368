// The chat panel's header: title, the model in use (opens the settings) and
// the history, new chat and settings buttons.
import { Bot, History, Plus, Settings2 } from "lucide-react";
import { HeaderIconButton } from "./HeaderIconButton";

export function ChatPanelHeader({
  modelId,
  onNewChat,
  onOpenSettings,
}: {
  modelId: string;
  onNewChat: () => void;
  onOpenSettings: () => void;
}) {
  return (
    <div className="flex h-12 shrink-0 items-center gap-2 border-b border-border-subtle px-4">
      <div className="flex size-7 shrink-0 items-center justify-center rounded-lg bg-accent-violet-soft text-accent-violet">
        <Bot className="size-4" />
      </div>
      <div className="flex min-w-0 flex-1 flex-col items-start">
        <span className="text-[12.5px] leading-tight font-medium text-fg">AI 助手</span>
        <button
          type="button"
          title="配置端点 / 模型"
          aria-label="配置端点 / 模型"
          onClick={onOpenSettings}
          className="max-w-full truncate text-left text-[10.5px] text-fg-muted hover:text-fg-secondary"
        >
          {modelId}
        </button>
      </div>
      <div className="flex shrink-0 items-center gap-0.5">
        <HeaderIconButton icon={History} label="历史（待实现）" disabled />
        <HeaderIconButton icon={Plus} label="新对话" onClick={onNewChat} />
        <HeaderIconButton icon={Settings2} label="设置" onClick={onOpenSettings} />
      </div>
    </div>
  );
}
