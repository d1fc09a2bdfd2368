// A small square icon button of the chat panel's header; its label is both
// tooltip and accessible name.
import type { LucideIcon } from "lucide-react";
import { cn } from "../../lib/cn";

export function HeaderIconButton({
  icon: Icon,
  label,
  onClick,
  disabled,
}: {
  icon: LucideIcon;
  label: string;
  onClick?: () => void;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
      className={cn(
        "flex size-7 items-center justify-center rounded-md border-none bg-transparent text-fg-muted",
        "hover:bg-hover hover:text-fg-secondary",
        disabled && "cursor-not-allowed opacity-45 hover:bg-transparent hover:text-fg-muted",
      )}
    >
      <Icon className="size-3.5" />
    </button>
  );
}
