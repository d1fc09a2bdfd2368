import { HeaderActions } from "./HeaderActions";
import { HeaderSearch } from "./HeaderSearch";

export function AppHeader({
  aiPanelCollapsed = false,
  onToggleAiPanel,
}: {
  aiPanelCollapsed?: boolean;
  onToggleAiPanel?: () => void;
}) {
  return (
    <div className="flex min-h-[3.5rem] shrink-0 items-center gap-4 border-b border-border-subtle bg-app px-5">
      <HeaderSearch />
      <HeaderActions aiPanelCollapsed={aiPanelCollapsed} onToggleAiPanel={onToggleAiPanel} />
    </div>
  );
}
