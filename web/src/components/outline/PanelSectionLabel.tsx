import type { LucideIcon } from "lucide-react";

// The small upper-case label of the side panels' sections.
export function PanelSectionLabel({ icon: Icon, label }: { icon: LucideIcon; label: string }) {
  return (
    <span className="flex items-center gap-1.5 text-[11px] font-semibold tracking-wide text-fg-muted uppercase">
      <Icon className="size-3.5 shrink-0" aria-hidden />
      {label}
    </span>
  );
}
