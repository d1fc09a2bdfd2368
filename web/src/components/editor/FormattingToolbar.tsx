// The bar under the editor: formatting buttons, then the two AI buttons. It
// adapts to its own width (a size container), not the window's.
import {
  Bold,
  CodeXml,
  Heading,
  Italic,
  LayoutTemplate,
  Link2,
  List,
  ListChecks,
  LoaderCircle,
  Quote,
  Sparkles,
  Table,
  type LucideIcon,
} from "lucide-react";
import { cn } from "../../lib/cn";
import { ToolbarButton } from "./ToolbarButton";

export type FormattingAction = "heading" | "bold" | "italic" | "list" | "task" | "quote" | "link" | "code" | "table";
export type FormattingActions = Record<FormattingAction, () => void>;

const GROUPS: { action: FormattingAction; label: string; icon: LucideIcon }[][] = [
  [
    { action: "heading", label: "标题", icon: Heading },
    { action: "bold", label: "加粗", icon: Bold },
    { action: "italic", label: "斜体", icon: Italic },
  ],
  [
    { action: "list", label: "列表", icon: List },
    { action: "task", label: "任务", icon: ListChecks },
    { action: "quote", label: "引用", icon: Quote },
  ],
  [
    { action: "link", label: "链接", icon: Link2 },
    { action: "code", label: "代码块", icon: CodeXml },
    { action: "table", label: "表格", icon: Table },
  ],
];
// The second and third groups appear from these toolbar widths.
const GROUP_VISIBILITY = ["flex", "hidden @min-[340px]:flex", "hidden @min-[440px]:flex"];

function AiButton({
  label,
  runningLabel,
  tooltipSuffix,
  icon: Icon,
  running,
  disabled,
  onClick,
}: {
  label: string;
  runningLabel: string;
  tooltipSuffix: string;
  icon: LucideIcon;
  running: boolean;
  disabled: boolean;
  onClick: () => void;
}) {
  const shown = running ? runningLabel : label;
  return (
    <button
      type="button"
      title={shown + tooltipSuffix}
      aria-label={shown}
      disabled={disabled}
      onMouseDown={(e) => e.preventDefault()}
      onClick={onClick}
      className={cn(
        "flex h-7 shrink-0 items-center gap-1.5 rounded-md px-2 text-[11.5px] font-medium whitespace-nowrap transition-colors",
        disabled
          ? "cursor-not-allowed bg-subtle text-fg-faint"
          : "bg-accent-violet-soft text-accent-violet hover:opacity-90",
      )}
    >
      {running ? <LoaderCircle className="h-3 w-3 animate-spin" /> : <Icon className="h-3 w-3" />}
      <span className="hidden @min-[520px]:inline">{shown}</span>
    </button>
  );
}

export interface FormattingToolbarProps {
  actions: FormattingActions;
  disabled: boolean;
  formatting: boolean;
  continuing: boolean;
  onFormat: () => void;
  onContinue: () => void;
}

export function FormattingToolbar({
  actions,
  disabled,
  formatting,
  continuing,
  onFormat,
  onContinue,
}: FormattingToolbarProps) {
  const aiDisabled = disabled || formatting || continuing;
  return (
    <div className="@container h-[38px] shrink-0 border-t border-border-subtle bg-surface">
      <div className="flex h-full items-center gap-2 px-3">
        {GROUPS.map((group, i) => (
          <div key={i} className={cn("items-center gap-2", GROUP_VISIBILITY[i])}>
            {i > 0 && <span aria-hidden className="h-4 w-px bg-border-subtle" />}
            {group.map(({ action, label, icon }) => (
              <ToolbarButton key={action} icon={icon} label={label} disabled={disabled} onClick={actions[action]} />
            ))}
          </div>
        ))}
        <div className="ml-auto flex items-center gap-2">
          <AiButton
            label="AI 排版"
            runningLabel="排版中…"
            tooltipSuffix="：用 AI 规范化当前 Markdown 结构与换行"
            icon={LayoutTemplate}
            running={formatting}
            disabled={aiDisabled}
            onClick={onFormat}
          />
          <AiButton
            label="AI 续写"
            runningLabel="生成中…"
            tooltipSuffix=""
            icon={Sparkles}
            running={continuing}
            disabled={aiDisabled}
            onClick={onContinue}
          />
        </div>
      </div>
    </div>
  );
}
