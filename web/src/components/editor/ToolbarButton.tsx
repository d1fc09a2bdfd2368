import type { LucideIcon } from "lucide-react";
import { cn } from "../../lib/cn";

export function ToolbarButton({
  icon: Icon,
  label,
  onClick,
  disabled,
}: {
  icon: LucideIcon;
  label: string;
  onClick: () => void;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      disabled={disabled}
      // Keep the editor's selection: the button must not take the focus on press.
      onMouseDown={(e) => e.preventDefault()}
      onClick={onClick}
      className={cn(
        "flex h-7 w-7 shrink-0 items-center justify-center rounded-sm transition-colors",
        disabled ? "cursor-not-allowed text-fg-faint" : "text-fg-muted hover:bg-hover hover:text-fg-secondary",
      )}
    >
      <Icon className="h-3.5 w-3.5" />
    </button>
  );
}
