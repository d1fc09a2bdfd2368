// Records as the back end sends them (snake_case keys).

export interface NoteEntry {
  path: string;
  name: string;
  is_dir: boolean;
}

export interface SearchHit {
  path: string;
  name: string;
}

export interface RepoStatus {
  branch: string;
  ahead: number;
  behind: number;
  dirty: boolean;
  modified: number;
  untracked: number;
}

export interface DeviceFlowStart {
  device_code: string;
  user_code: string;
  verification_uri: string;
  interval: number;
  expires_in: number;
}

export interface DeviceFlowPoll {
  access_token: string | null;
  next_interval_secs: number;
}

export interface GitHubUser {
  login: string;
  name: string | null;
  avatar_url: string | null;
}

export interface CommitAndPushArgs {
  repoPath: string;
  message: string;
  authorName: string;
  authorEmail: string;
  token?: string | null;
}
