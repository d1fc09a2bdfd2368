import type { ReactNode } from "react";
import { cn } from "../lib/cn";

// The page's warning line; callers add layout (height, padding, margins,
// radius) and, where they want one, a border.
export function WarningBanner({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div role="alert" className={cn("text-[11.5px] text-warning border-warning/30", className)}>
      {children}
    </div>
  );
}
