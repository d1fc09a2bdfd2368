import { useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { useNavigate } from "react-router";
import { Bell, Bot, ChevronDown, Cloud, LoaderCircle, LogOut, Settings, UserRound } from "lucide-react";
import { fetchGithubUser, isDesktop } from "../../bridge/desktop";
import { cn } from "../../lib/cn";
import { errorText } from "../../lib/errorText";
import { shortcutLabel, useWindowShortcut } from "../../lib/shortcut";
import { useLatest } from "../../lib/useLatest";
import { readGithubToken } from "../../state/secrets";
import { useRepoStore } from "../../state/repoStore";
import { useToastStore } from "../../state/toastStore";
import { useUserStore } from "../../state/userStore";
import { signOut } from "./signOut";
import { createSyncTrigger } from "./syncSequence";
import { useRepoSync } from "./useRepoSync";

const ICON_BUTTON = "flex size-[34px] items-center justify-center rounded-lg text-fg-muted hover:bg-hover";

export function HeaderActions({
  aiPanelCollapsed,
  onToggleAiPanel,
}: {
  aiPanelCollapsed: boolean;
  onToggleAiPanel?: () => void;
}) {
  const { canSync, runSync, syncing, syncError } = useRepoSync();
  const repoPath = useRepoStore((s) => s.activePath);
  const [pending, setPending] = useState(false);

  const state = useLatest({ canSync, syncing, runSync });
  const trigger = useMemo(
    () =>
      createSyncTrigger({
        ready: () => state.current.canSync && !state.current.syncing,
        setPending: (p) => flushSync(() => setPending(p)),
        run: () => state.current.runSync(),
      }),
    [state],
  );
  useWindowShortcut("p", trigger);

  const busy = syncing || pending;
  const unavailable = !canSync;
  const syncTooltip = !repoPath
    ? "请先打开或克隆一个仓库"
    : !isDesktop()
      ? "仅桌面版支持 Git 同步"
      : busy
        ? "正在同步到 GitHub…"
        : `将笔记保存并推送到 GitHub (${shortcutLabel("p")})`;

  return (
    // The last sync's error stands beside the controls, in two lines at most (whole in its
    // tooltip), so the header keeps its height and the workspace below does not move.
    <div className="ml-auto flex min-w-0 items-center gap-[14px]">
      {syncError !== null && (
        <div
          title={syncError}
          className="line-clamp-2 min-w-0 max-w-[min(100vw,420px)] text-right text-[10.5px] leading-snug break-words text-warning"
        >
          {syncError}
        </div>
      )}
      <div className="flex shrink-0 items-center gap-[14px]">
        <button
          type="button"
          title={syncTooltip}
          aria-label={busy ? "正在同步" : "同步到 GitHub"}
          aria-busy={busy}
          aria-disabled={unavailable || busy}
          disabled={unavailable}
          onClick={trigger}
          className={cn(
            "flex shrink-0 items-center gap-1.5 rounded-full px-3 py-[5px] text-[12px] font-medium whitespace-nowrap",
            "bg-success-soft text-success hover:bg-success-soft/80 active:scale-[0.98]",
            unavailable && "cursor-not-allowed bg-subtle text-fg-muted opacity-70 hover:bg-subtle active:scale-100",
            // The pointer that pressed it is still over it: the busy colour wins over the hover one.
            busy && "pointer-events-none cursor-wait bg-hover text-fg-muted hover:bg-hover",
          )}
        >
          {busy ? <LoaderCircle className="size-3.5 animate-spin" /> : <Cloud className="size-3.5" />}
          <span>{busy ? "同步中…" : "同步"}</span>
        </button>
        <button
          type="button"
          title={aiPanelCollapsed ? "展开 AI 助手" : "收起 AI 助手"}
          aria-label={aiPanelCollapsed ? "展开 AI 助手" : "收起 AI 助手"}
          onClick={onToggleAiPanel}
          className={ICON_BUTTON}
        >
          <Bot className={cn("size-[15px]", !aiPanelCollapsed && "text-primary")} />
        </button>
        <button type="button" className={ICON_BUTTON}>
          <Bell className="size-[15px]" />
        </button>
        <button type="button" className={ICON_BUTTON}>
          <Settings className="size-[15px]" />
        </button>
        <UserMenu />
      </div>
    </div>
  );
}

function UserMenu() {
  const user = useUserStore((s) => s.user);
  const navigate = useNavigate();
  const menu = useRef<HTMLDetailsElement>(null);
  const [signingOut, setSigningOut] = useState(false);

  // A cached user is kept; without one, look it up from the stored token.
  useEffect(() => {
    if (!isDesktop() || user) return;
    let live = true;
    readGithubToken()
      .then((token) => {
        if (!token || !live) return;
        return fetchGithubUser(token).then(
          (u) => live && useUserStore.getState().setUser(u),
          () => live && useUserStore.getState().clearUser(),
        );
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [user]);

  const onSignOut = async () => {
    if (menu.current) menu.current.open = false;
    setSigningOut(true);
    try {
      await signOut(() => navigate("/login/github", { replace: true }));
    } catch (e) {
      // The token is still stored (or a note unsaved): staying signed in is the honest answer.
      useToastStore.getState().showToast(`退出登录失败：${errorText(e)}`, "error");
    } finally {
      setSigningOut(false);
    }
  };

  const [open, setOpen] = useState(false);
  const label = user?.name || user?.login || "GitHub";
  return (
    <details ref={menu} className="relative min-w-0" onToggle={(e) => setOpen(e.currentTarget.open)}>
      {/* A GitHub name may be long: it keeps to one line, whole in the tooltip (not over the open menu). */}
      <summary
        title={open ? undefined : label}
        className="flex h-[34px] min-w-0 cursor-pointer list-none items-center gap-1.5 rounded-lg p-1.5 hover:bg-hover [&::-webkit-details-marker]:hidden"
      >
        {user?.avatar_url ? (
          <img src={user.avatar_url} alt={user.login} className="size-[26px] shrink-0 rounded-full" />
        ) : (
          <span className="flex size-[26px] shrink-0 items-center justify-center rounded-full bg-primary-soft">
            <UserRound className="size-3.5 text-primary-deep" />
          </span>
        )}
        <span className="min-w-0 max-w-[160px] truncate text-[12.5px] text-fg-secondary">{label}</span>
        <ChevronDown className="size-3.5 shrink-0 opacity-60" />
      </summary>
      <div className="absolute right-0 top-full z-30 mt-1 min-w-[98px] rounded-lg border border-border-subtle bg-surface p-1 shadow-lg">
        <button
          type="button"
          disabled={signingOut}
          onClick={onSignOut}
          className={cn(
            "flex w-full items-center gap-1.5 rounded-md px-2 py-1.5 text-[12px] text-fg-secondary hover:bg-hover",
            signingOut && "cursor-wait opacity-70",
          )}
        >
          {signingOut ? <LoaderCircle className="size-3.5 animate-spin" /> : <LogOut className="size-3.5" />}
          <span>退出登录</span>
        </button>
      </div>
    </details>
  );
}
