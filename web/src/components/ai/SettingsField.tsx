// A labelled control of the AI settings dialog.
import type { ReactNode } from "react";

export function SettingsField({ label, htmlFor, children }: { label: string; htmlFor: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={htmlFor} className="text-[11px] font-medium text-fg-secondary">
        {label}
      </label>
      {children}
    </div>
  );
}
