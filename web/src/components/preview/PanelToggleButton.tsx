import type { LucideIcon } from "lucide-react";

// The small square button that collapses or expands the preview.
export function PanelToggleButton({
  icon: Icon,
  label,
  onClick,
}: {
  icon: LucideIcon;
  label: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onClick={onClick}
      className="border-border-subtle bg-surface text-fg-secondary hover:bg-hover flex h-[26px] w-[26px] items-center justify-center rounded-md border transition-colors"
    >
      <Icon className="h-3.5 w-3.5" />
    </button>
  );
}
