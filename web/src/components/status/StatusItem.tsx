import type { LucideIcon } from "lucide-react";
import { cn } from "../../lib/cn";

export function StatusItem({
  icon: Icon,
  label,
  tone,
  muted,
  title,
}: {
  icon: LucideIcon;
  label: string | number;
  tone?: "warn";
  muted?: boolean;
  title?: string;
}) {
  return (
    <span
      title={title}
      className={cn(
        "flex shrink-0 items-center gap-1 whitespace-nowrap text-[11px]",
        tone === "warn" ? "text-warning" : muted ? "text-fg-muted" : "text-fg-secondary",
      )}
    >
      <Icon className="size-3 shrink-0" />
      <span>{label}</span>
    </span>
  );
}
