import { memo, useEffect, useRef, useState } from "react";
import { ArrowDown, ArrowUp, FileText, GitBranch, ShieldAlert, TriangleAlert } from "lucide-react";
import { REFRESH_REPO_STATUS_EVENT, getRepoStatus, isDesktop, requestRepoStatusRefresh } from "../../bridge/desktop";
import type { RepoStatus } from "../../bridge/types";
import { errorText } from "../../lib/errorText";
import { useRepoStore } from "../../state/repoStore";
import { useActiveTab, useShownTabs } from "../../state/tabsStore";
import { onSecretStoreUnavailable } from "../../state/secrets";
import { useToastStore } from "../../state/toastStore";
import { offsetToLineCol } from "./offsetToLineCol";
import { StatusItem } from "./StatusItem";
import { ToastMessage } from "./ToastMessage";

export const STATUS_POLL_MS = 2500;
export const AFTER_SAVE_REFRESH_MS = 120;

function useRepoStatus(repoPath: string | null) {
  const [status, setStatus] = useState<RepoStatus | null>(null);
  const [statusError, setStatusError] = useState<string | null>(null);

  useEffect(() => {
    // Another folder's branch and counts are not this one's: the placeholders
    // show until its first answer.
    setStatus(null);
    setStatusError(null);
    if (!repoPath || !isDesktop()) return;
    let live = true;
    // Not coalesced: every tick, event and visibility change asks anew.
    const refresh = () => {
      getRepoStatus(repoPath).then(
        (s) => {
          if (!live) return;
          setStatus(s);
          setStatusError(null);
        },
        (e) => live && setStatusError(errorText(e)),
      );
    };
    refresh();
    const interval = setInterval(refresh, STATUS_POLL_MS);
    window.addEventListener(REFRESH_REPO_STATUS_EVENT, refresh);
    return () => {
      live = false;
      clearInterval(interval);
      window.removeEventListener(REFRESH_REPO_STATUS_EVENT, refresh);
    };
  }, [repoPath]);

  return { status, statusError };
}

// Shortly after the last unsaved tab is saved, and whenever the page comes
// back into view, ask for a fresh status.
function useRefreshTriggers(repoPath: string | null) {
  const anyDirty = useShownTabs((s) => s.tabs.some((t) => t.dirty));
  const wasDirty = useRef(anyDirty);

  useEffect(() => {
    const before = wasDirty.current;
    wasDirty.current = anyDirty;
    if (!before || anyDirty || !repoPath || !isDesktop()) return;
    const timer = setTimeout(requestRepoStatusRefresh, AFTER_SAVE_REFRESH_MS);
    return () => clearTimeout(timer);
  }, [anyDirty, repoPath]);

  useEffect(() => {
    if (!repoPath || !isDesktop()) return;
    const onVisibility = () => {
      if (document.visibilityState === "visible") requestRepoStatusRefresh();
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, [repoPath]);
}

// The one notice that this desktop cannot store secrets, in the toast.
function useSecretStoreNotice() {
  useEffect(() => onSecretStoreUnavailable((text) => useToastStore.getState().showToast(text, "error", 10000)), []);
}

// The bar renders again at every move of the cursor; what does not follow
// the cursor keeps its elements.
const MemoToast = memo(ToastMessage);

// The editor's settings: they do not change with the note.
const FIXED_TEXTS = (
  <>
    <span className="shrink-0 whitespace-nowrap">空格: 2</span>
    <span className="shrink-0 whitespace-nowrap">UTF-8</span>
    <span className="shrink-0 whitespace-nowrap">LF</span>
    <span className="flex shrink-0 items-center gap-1 whitespace-nowrap">
      <FileText className="size-3" />
      Markdown
    </span>
  </>
);

const RepoItems = memo(function RepoItems({
  status,
  statusError,
  repoPath,
}: {
  status: RepoStatus | null;
  statusError: string | null;
  repoPath: string | null;
}) {
  const branchLabel = status ? status.branch : repoPath ? "…" : "未打开仓库";
  const branchTitle = statusError ?? (status?.dirty ? "有未提交的修改" : "工作区干净");
  const modified = status?.modified ?? 0;
  const untracked = status?.untracked ?? 0;
  return (
    <div className="flex min-w-0 items-center justify-start gap-[14px] overflow-hidden">
      <StatusItem icon={GitBranch} label={branchLabel} tone={status?.dirty ? "warn" : undefined} title={branchTitle} />
      {status && status.ahead > 0 && <StatusItem icon={ArrowUp} label={status.ahead} />}
      {status && status.behind > 0 && <StatusItem icon={ArrowDown} label={status.behind} tone="warn" />}
      <StatusItem icon={ShieldAlert} label={modified} muted={modified === 0} title="已修改文件数" />
      <StatusItem
        icon={TriangleAlert}
        label={untracked}
        tone={untracked > 0 ? "warn" : undefined}
        muted={untracked === 0}
        title="未跟踪文件数"
      />
    </div>
  );
});

export function StatusBar({ cursorOffset = 0 }: { cursorOffset?: number }) {
  const repoPath = useRepoStore((s) => s.activePath);
  useSecretStoreNotice();
  const { status, statusError } = useRepoStatus(repoPath);
  useRefreshTriggers(repoPath);
  const toastMessage = useToastStore((s) => s.message);
  const toastType = useToastStore((s) => s.type);
  const tab = useActiveTab();
  const { line, col } = tab ? offsetToLineCol(tab.buffer, cursorOffset) : { line: 1, col: 1 };

  return (
    // The right column is never narrower than its texts (the cursor's line and column are
    // never cut); the repository's items on the left give way, and the toast is cut with an ellipsis.
    <footer className="grid h-[30px] shrink-0 grid-cols-[minmax(0,1fr)_auto_minmax(max-content,1fr)] items-center gap-x-2 rounded-b-[14px] border-t border-border-subtle bg-titlebar px-4">
      <RepoItems status={status} statusError={statusError} repoPath={repoPath} />
      <div className="flex min-w-0 max-w-[min(calc(100vw-32px),420px)] justify-center">
        {toastMessage !== null && <MemoToast message={toastMessage} type={toastType} />}
      </div>
      <div className="flex items-center justify-end gap-[18px] text-[11px] text-fg-muted">
        <span className="shrink-0 whitespace-nowrap">{`行 ${line}, 列 ${col}`}</span>
        {FIXED_TEXTS}
      </div>
    </footer>
  );
}
