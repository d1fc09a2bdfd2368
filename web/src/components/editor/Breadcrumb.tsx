import { Fragment } from "react";
import { ChevronRight } from "lucide-react";
import { cn } from "../../lib/cn";

// The active note's path, segment by segment; an empty bar without one.
export function Breadcrumb({ path }: { path: string | null }) {
  const segments = path ? path.split("/") : [];
  return (
    <div
      aria-hidden={path ? undefined : true}
      className="flex h-[2rem] shrink-0 items-center gap-1.5 overflow-hidden border-b border-border-subtle bg-subtle px-4 text-[11.5px] whitespace-nowrap text-fg-muted"
    >
      {segments.map((segment, i) => (
        <Fragment key={i}>
          {i > 0 && <ChevronRight className="h-3 w-3 shrink-0" />}
          <span className={cn(i === segments.length - 1 && "text-fg-secondary")}>{segment}</span>
        </Fragment>
      ))}
    </div>
  );
}
