import { CircleCheckBig, Info, TriangleAlert } from "lucide-react";
import { cn } from "../../lib/cn";
import type { ToastType } from "../../state/toastStore";

const LOOK = {
  error: { Icon: TriangleAlert, color: "text-warning" },
  success: { Icon: CircleCheckBig, color: "text-success" },
  info: { Icon: Info, color: "text-primary" },
} as const;

export function ToastMessage({ message, type }: { message: string; type: ToastType }) {
  const { Icon, color } = LOOK[type];
  return (
    <div
      role="status"
      title={message}
      data-toast-type={type}
      className={cn("flex min-w-0 items-center gap-1 px-1.5 text-[11px] font-medium", color)}
    >
      <Icon className="size-3 shrink-0" />
      <span className="truncate">{message}</span>
    </div>
  );
}
