// The page's only road to the native back end. A command goes straight to the
// invoke operation of the bridge object the shell injected (see
// web/src/shell/index.ts for its type); every function here asks isDesktop()
// itself, and callers ask it too so they can take their own road in a plain
// browser instead of relying on the rejection.
import type {
  CommitAndPushArgs,
  DeviceFlowPoll,
  DeviceFlowStart,
  GitHubUser,
  NoteEntry,
  RepoStatus,
  SearchHit,
} from "./types";

// The shell's own services that components use reach them through here too,
// so components never import the shell module itself.
export { currentWindow, listen, message, openFolderDialog, openUrl } from "../shell";

export const REFRESH_REPO_STATUS_EVENT = "quorvex:refresh-repo-status";

function shellBridge() {
  return typeof window === "undefined" ? undefined : window.__QUORVEX__;
}

export function isDesktop(): boolean {
  return shellBridge() !== undefined;
}

export function notDesktopError(command: string): Error {
  return new Error(`[quorvex] \`${command}\` 在桌面外壳之外被调用：请通过项目的开发命令启动桌面应用后再试。`);
}

export function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = shellBridge();
  if (!bridge) return Promise.reject(notDesktopError(name));
  return bridge.invoke(name, args) as Promise<T>;
}

export const listNotes = (repoPath: string, sub?: string | null) =>
  invokeCommand<NoteEntry[]>("list_notes", { repoPath, sub: sub ?? null });

export const listAllNotes = (repoPath: string) => invokeCommand<NoteEntry[]>("list_all_notes", { repoPath });

export const readNote = (repoPath: string, relPath: string) =>
  invokeCommand<string>("read_note", { repoPath, relPath });

export const writeNote = (repoPath: string, relPath: string, content: string) =>
  invokeCommand<null>("write_note", { repoPath, relPath, content });

export const createNote = (repoPath: string, relPath: string, content: string) =>
  invokeCommand<null>("create_note", { repoPath, relPath, content });

export const mkdirNote = (repoPath: string, relPath: string) =>
  invokeCommand<null>("mkdir_note", { repoPath, relPath });

export const deletePath = (repoPath: string, relPath: string) =>
  invokeCommand<null>("delete_path", { repoPath, relPath });

export const renamePath = (repoPath: string, fromRel: string, toRel: string) =>
  invokeCommand<null>("rename_path", { repoPath, fromRel, toRel });

export const searchNotes = (repoPath: string, query: string) =>
  invokeCommand<SearchHit[]>("search_notes", { repoPath, query });

export const getRepoStatus = (repoPath: string) => invokeCommand<RepoStatus>("repo_status", { repoPath });

export const commitAndPush = (record: CommitAndPushArgs) =>
  invokeCommand<null>("commit_and_push", {
    repoPath: record.repoPath,
    message: record.message,
    authorName: record.authorName,
    authorEmail: record.authorEmail,
    token: record.token ?? null,
  });

export const startDeviceFlow = (clientId: string, scope?: string | null) =>
  invokeCommand<DeviceFlowStart>("start_device_flow", { clientId, scope: scope ?? null });

export const pollDeviceFlow = (clientId: string, deviceCode: string, lastIntervalSecs: number) =>
  invokeCommand<DeviceFlowPoll>("poll_device_flow", { clientId, deviceCode, lastIntervalSecs });

export const fetchGithubUser = (token: string) => invokeCommand<GitHubUser>("fetch_github_user", { token });

export function requestRepoStatusRefresh(): void {
  if (typeof window === "undefined") return;
  window.dispatchEvent(new CustomEvent(REFRESH_REPO_STATUS_EVENT));
}
