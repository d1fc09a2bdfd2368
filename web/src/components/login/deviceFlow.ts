// The device-flow sequence of the sign-in page: one start, then one poll at a
// time on a timer, each waiting the interval the previous answer gave.
import type { DeviceFlowPoll, DeviceFlowStart, GitHubUser } from "../../bridge/types";
import { errorText } from "../../lib/errorText";

export type LoginFlowState =
  | { status: "idle" }
  | { status: "requesting" }
  | {
      status: "pending";
      userCode: string;
      verificationUri: string;
      deviceCode: string;
      interval: number;
      expiresAt: number;
    }
  | { status: "success" }
  | { status: "error"; message: string };

export const GITHUB_SCOPE = "repo read:user";
export const EXPIRED_MESSAGE = "设备码已过期，请重试。";
export const NOT_DESKTOP_MESSAGE = "请在 Quorvex 桌面应用中打开后重试。";

export interface DeviceFlowDeps {
  clientId: string;
  isDesktop: () => boolean;
  start: (clientId: string, scope: string) => Promise<DeviceFlowStart>;
  poll: (clientId: string, deviceCode: string, lastIntervalSecs: number) => Promise<DeviceFlowPoll>;
  storeToken: (token: string) => Promise<void>;
  fetchUser: (token: string) => Promise<GitHubUser>;
  setUser: (user: GitHubUser) => void;
  openUrl: (url: string) => Promise<void>;
  now: () => number;
  onState: (state: LoginFlowState) => void;
  onSuccess: () => void;
}

// The longest wait between polls, as the back end holds it: GitHub's device
// codes live 900 seconds, so a longer wait could only end in their expiry.
// A timer past 2^31 - 1 ms would fire at once instead, polling without a pause.
export const MAX_POLL_DELAY_SECS = 900;

export function firstPollDelay(interval: number): number {
  const d = Math.floor(interval);
  return Number.isFinite(d) && d !== 0 ? Math.min(MAX_POLL_DELAY_SECS, Math.max(1, d)) : 5;
}

export function nextPollDelay(nextIntervalSecs: number): number {
  const d = Math.floor(nextIntervalSecs);
  return Number.isFinite(d) ? Math.min(MAX_POLL_DELAY_SECS, Math.max(1, d)) : 1;
}

export function createDeviceFlow(deps: DeviceFlowDeps) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  // Bumped by every new flow and by dispose(): answers of an older one are dropped.
  let generation = 0;

  const clearTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  async function pollStep(gen: number, deviceCode: string, expiresAt: number, delay: number) {
    timer = null;
    if (gen !== generation) return;
    if (deps.now() > expiresAt) {
      deps.onState({ status: "error", message: EXPIRED_MESSAGE });
      return;
    }
    try {
      const answer = await deps.poll(deps.clientId, deviceCode, delay);
      if (gen !== generation) return;
      const token = answer.access_token;
      if (typeof token === "string" && token !== "") {
        clearTimer();
        await deps.storeToken(token);
        if (gen !== generation) return;
        try {
          const user = await deps.fetchUser(token);
          if (gen === generation) deps.setUser(user);
        } catch {
          // the header looks the user up again from the stored token
        }
        if (gen !== generation) return;
        deps.onState({ status: "success" });
        deps.onSuccess();
        return;
      }
      if (deps.now() > expiresAt) {
        clearTimer();
        deps.onState({ status: "error", message: EXPIRED_MESSAGE });
        return;
      }
      schedule(gen, deviceCode, expiresAt, nextPollDelay(answer.next_interval_secs));
    } catch (e) {
      if (gen !== generation) return;
      clearTimer();
      deps.onState({ status: "error", message: errorText(e) });
    }
  }

  function schedule(gen: number, deviceCode: string, expiresAt: number, delay: number) {
    timer = setTimeout(() => void pollStep(gen, deviceCode, expiresAt, delay), delay * 1000);
  }

  async function login(): Promise<void> {
    if (!deps.isDesktop()) {
      deps.onState({ status: "error", message: NOT_DESKTOP_MESSAGE });
      return;
    }
    const gen = ++generation;
    clearTimer();
    deps.onState({ status: "requesting" });
    let start: DeviceFlowStart;
    try {
      start = await deps.start(deps.clientId, GITHUB_SCOPE);
    } catch (e) {
      if (gen === generation) deps.onState({ status: "error", message: errorText(e) });
      return;
    }
    if (gen !== generation) return;
    const expiresAt = deps.now() + start.expires_in * 1000;
    deps.onState({
      status: "pending",
      userCode: start.user_code,
      verificationUri: start.verification_uri,
      deviceCode: start.device_code,
      interval: start.interval,
      expiresAt,
    });
    deps.openUrl(start.verification_uri).catch(() => {});
    clearTimer();
    schedule(gen, start.device_code, expiresAt, firstPollDelay(start.interval));
  }

  function dispose() {
    generation++;
    clearTimer();
  }

  return { login, dispose };
}
