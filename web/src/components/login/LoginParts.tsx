import type { SVGProps } from "react";
import { ArrowRight, BookOpen, Bot, Copy, ExternalLink, LoaderCircle, Lock, NotebookPen, Shield } from "lucide-react";
import { isDesktop, openUrl } from "../../bridge/desktop";
import { cn } from "../../lib/cn";
import { WarningBanner } from "../WarningBanner";
import type { LoginFlowState } from "./deviceFlow";

export function GitHubMark(props: SVGProps<SVGSVGElement>) {
  return (
    <svg viewBox="0 0 24 24" width="1em" height="1em" fill="currentColor" aria-hidden="true" {...props}>
      <path d="M12 .5a11.5 11.5 0 0 0-3.64 22.41c.58.1.79-.25.79-.56v-2c-3.2.7-3.88-1.37-3.88-1.37-.52-1.33-1.28-1.69-1.28-1.69-1.04-.71.08-.7.08-.7 1.16.08 1.77 1.19 1.77 1.19 1.03 1.76 2.7 1.25 3.36.96.1-.75.4-1.25.73-1.54-2.56-.29-5.25-1.28-5.25-5.69 0-1.26.45-2.28 1.19-3.09-.12-.29-.52-1.46.11-3.05 0 0 .97-.31 3.17 1.18a11 11 0 0 1 5.77 0c2.2-1.49 3.17-1.18 3.17-1.18.63 1.59.23 2.76.11 3.05.74.81 1.19 1.83 1.19 3.09 0 4.42-2.69 5.39-5.26 5.68.41.36.78 1.06.78 2.14v3.17c0 .31.21.67.8.56A11.5 11.5 0 0 0 12 .5Z" />
    </svg>
  );
}

export function LoginBrand() {
  return (
    <div className="flex flex-col items-center gap-[18px]">
      <div className="flex size-[3.5rem] items-center justify-center rounded-2xl bg-accent-violet-soft">
        <NotebookPen className="size-[1.75rem] text-accent-violet" />
      </div>
      <div className="flex flex-col items-center">
        <h1 className="m-0 text-[22px] font-semibold tracking-tight text-fg">Quorvex</h1>
        <p className="m-0 mt-1.5 text-[13px] text-fg-secondary">把笔记托管在 GitHub，用 AI 加速思考</p>
      </div>
    </div>
  );
}

function openInBrowser(url: string) {
  if (isDesktop()) openUrl(url).catch(() => {});
}

export function DeviceCodeCard({ userCode, verificationUri }: { userCode: string; verificationUri: string }) {
  return (
    <div className="flex flex-col gap-2 rounded-xl border border-primary/30 bg-primary-soft px-[0.875rem] py-3">
      <span className="text-[11px] text-fg-secondary">在浏览器中打开以下地址并输入设备码（已尝试自动打开）：</span>
      <a
        href={verificationUri}
        onClick={(e) => {
          e.preventDefault();
          openInBrowser(verificationUri);
        }}
        className="flex items-center gap-1 self-start text-[12px] text-primary-deep no-underline hover:underline"
      >
        {verificationUri}
        <ExternalLink className="size-3" />
      </a>
      <div className="flex items-center gap-2">
        <span className="qx-selectable flex-1 rounded-md bg-surface px-3 py-2 text-center text-[15px] font-semibold tracking-[0.3em]">
          {userCode}
        </span>
        <button
          type="button"
          title="复制"
          aria-label="复制"
          onClick={() => navigator.clipboard?.writeText(userCode).catch(() => {})}
          className="flex size-[2rem] items-center justify-center rounded-md text-fg-muted hover:bg-hover"
        >
          <Copy className="size-[0.875rem]" />
        </button>
      </div>
      <span className="flex items-center gap-1.5 text-[10.5px] text-fg-muted">
        <LoaderCircle className="size-3 animate-spin" />
        正在等待授权…
      </span>
    </div>
  );
}

export function LoginActions({
  flow,
  onLogin,
  onSkip,
}: {
  flow: LoginFlowState;
  onLogin: () => void;
  onSkip: () => void;
}) {
  const busy = flow.status === "requesting" || flow.status === "pending";
  return (
    <div className="flex flex-col gap-[14px]">
      <button
        type="button"
        disabled={busy}
        onClick={onLogin}
        className={cn(
          "flex h-[2.75rem] items-center justify-center gap-2 rounded-xl bg-[#0d1117] text-[13.5px] font-medium text-white hover:opacity-90",
          busy && "cursor-not-allowed bg-[#0d1117]/70 hover:opacity-100",
        )}
      >
        {flow.status === "requesting" ? (
          <LoaderCircle className="size-4 animate-spin" />
        ) : (
          <GitHubMark className="size-4" />
        )}
        <span>使用 GitHub 登录</span>
        <ArrowRight className="size-[0.875rem] opacity-70" />
      </button>
      {flow.status === "pending" && <DeviceCodeCard userCode={flow.userCode} verificationUri={flow.verificationUri} />}
      {flow.status === "error" && <WarningBanner className="rounded-md border px-3 py-2">{flow.message}</WarningBanner>}
      <button
        type="button"
        onClick={onSkip}
        className="flex h-[2.75rem] items-center justify-center gap-2 rounded-xl border border-border-subtle bg-surface text-[13px] text-fg-secondary hover:bg-hover"
      >
        <Lock className="size-4" />
        <span>稍后配置 / 直接使用本地仓库</span>
      </button>
    </div>
  );
}

const FEATURES = [
  { Icon: BookOpen, title: "所有笔记 · 一个仓库", text: "版本历史、跨设备同步、随时回滚。" },
  { Icon: Bot, title: "AI 上下文助手", text: "基于当前文件正文与选区进行总结、续写。" },
  { Icon: Shield, title: "本地优先 · 安全", text: "凭据存于本地配置，离线也可写作。" },
];

export function LoginFeatureList() {
  return (
    <ul className="m-0 flex list-none flex-col gap-[10px] rounded-xl border border-border-subtle bg-subtle px-[16px] py-[14px]">
      {FEATURES.map(({ Icon, title, text }) => (
        <li key={title} className="flex items-center gap-3">
          <span className="flex size-[1.75rem] shrink-0 items-center justify-center rounded-lg bg-surface">
            <Icon className="size-[0.875rem] text-primary" />
          </span>
          <span className="flex flex-col">
            <span className="text-[12.5px] font-medium text-fg">{title}</span>
            <span className="text-[11.5px] text-fg-muted">{text}</span>
          </span>
        </li>
      ))}
    </ul>
  );
}
