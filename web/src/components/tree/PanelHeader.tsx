import type { ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import { PanelSectionLabel } from "../outline/PanelSectionLabel";

// The side panel's title row: its label at the left, its controls at the right.
export function PanelHeader({ icon, title, action }: { icon: LucideIcon; title: string; action?: ReactNode }) {
  return (
    <div className="flex shrink-0 items-center justify-between px-3.5 pt-3.5 pb-3">
      <PanelSectionLabel icon={icon} label={title} />
      <div className="flex items-center gap-1">{action}</div>
    </div>
  );
}
