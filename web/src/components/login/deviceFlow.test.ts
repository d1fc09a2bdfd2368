import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DeviceFlowPoll, DeviceFlowStart } from "../../bridge/types";
import { createDeviceFlow, EXPIRED_MESSAGE, type DeviceFlowDeps, type LoginFlowState } from "./deviceFlow";

const START: DeviceFlowStart = {
  device_code: "dc",
  user_code: "ABCD-1234",
  verification_uri: "https://github.com/login/device",
  interval: 5,
  expires_in: 900,
};
const PENDING = (next: number): DeviceFlowPoll => ({ access_token: null, next_interval_secs: next });

function setup(overrides: Partial<DeviceFlowDeps> = {}) {
  const states: LoginFlowState[] = [];
  const polls: { at: number; last: number }[] = [];
  const t0 = Date.now();
  const deps: DeviceFlowDeps = {
    clientId: "cid",
    isDesktop: () => true,
    start: vi.fn(async () => START),
    poll: vi.fn(async (_c: string, _d: string, last: number) => {
      polls.push({ at: (Date.now() - t0) / 1000, last });
      return PENDING(5);
    }),
    storeToken: vi.fn(async () => {}),
    fetchUser: vi.fn(async () => ({ login: "octo", name: null, avatar_url: null })),
    setUser: vi.fn(),
    openUrl: vi.fn(async () => {}),
    now: () => Date.now(),
    onState: (s) => states.push(s),
    onSuccess: vi.fn(),
    ...overrides,
  };
  const flow = createDeviceFlow(deps);
  return { flow, deps, states, polls, last: () => states[states.length - 1] };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("device flow timing", () => {
  it.each([
    [0, 5],
    [7, 7],
    [0.4, 5],
    [-3, 1],
    [2.9, 2],
    // held at the longest wait: a timer past 2^31 - 1 ms would fire at once
    [2 ** 64 - 1, 900],
    [2 ** 31, 900],
  ])("a start interval of %s polls first after %s s, passing it on", async (interval, delay) => {
    const { flow, polls } = setup({ start: async () => ({ ...START, interval, expires_in: 10_000 }) });
    await flow.login();
    await vi.advanceTimersByTimeAsync(delay * 1000 - 1);
    expect(polls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls).toEqual([{ at: delay, last: delay }]);
  });

  it.each([
    [0, 1],
    [10, 10],
    [3.7, 3],
    [2 ** 64 - 1, 900],
    [901, 900],
  ])("an answer of next_interval_secs %s waits %s s", async (next, delay) => {
    const poll = vi.fn(async () => PENDING(next));
    const { flow } = setup({ poll, start: async () => ({ ...START, expires_in: 10_000 }) });
    await flow.login();
    await vi.advanceTimersByTimeAsync(5000);
    await vi.advanceTimersByTimeAsync(delay * 1000 - 1);
    expect(poll).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(poll).toHaveBeenCalledTimes(2);
    expect(poll).toHaveBeenLastCalledWith("cid", "dc", delay);
  });

  it("expires at the first firing past expiresAt, not at the last second itself", async () => {
    const { flow, polls, last } = setup();
    await flow.login();
    await vi.advanceTimersByTimeAsync(900_000);
    expect(polls.at(-1)).toEqual({ at: 900, last: 5 });
    expect(last().status).toBe("pending");
    await vi.advanceTimersByTimeAsync(5000);
    expect(polls).toHaveLength(180);
    expect(last()).toEqual({ status: "error", message: EXPIRED_MESSAGE });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(polls).toHaveLength(180);
  });
});

describe("device flow outcomes", () => {
  it("stores the token, looks up the user and succeeds", async () => {
    const { flow, deps, states } = setup({ poll: async () => ({ access_token: "gho_x", next_interval_secs: 5 }) });
    await flow.login();
    expect(states.map((s) => s.status)).toEqual(["requesting", "pending"]);
    expect(deps.openUrl).toHaveBeenCalledWith(START.verification_uri);
    await vi.advanceTimersByTimeAsync(5000);
    expect(deps.storeToken).toHaveBeenCalledWith("gho_x");
    expect(deps.setUser).toHaveBeenCalledWith({ login: "octo", name: null, avatar_url: null });
    expect(states.at(-1)).toEqual({ status: "success" });
    expect(deps.onSuccess).toHaveBeenCalledTimes(1);
  });

  it("still succeeds when the user lookup fails", async () => {
    const { flow, deps, last } = setup({
      poll: async () => ({ access_token: "gho_x", next_interval_secs: 5 }),
      fetchUser: async () => Promise.reject("http: 502"),
    });
    await flow.login();
    await vi.advanceTimersByTimeAsync(5000);
    expect(deps.setUser).not.toHaveBeenCalled();
    expect(last().status).toBe("success");
  });

  it("a failed token store ends in error and does not move on", async () => {
    const { flow, deps, last } = setup({
      poll: async () => ({ access_token: "gho_x", next_interval_secs: 5 }),
      storeToken: async () => Promise.reject(new Error("keyring locked")),
    });
    await flow.login();
    await vi.advanceTimersByTimeAsync(5000);
    expect(last()).toEqual({ status: "error", message: "keyring locked" });
    expect(deps.fetchUser).not.toHaveBeenCalled();
    expect(deps.onSuccess).not.toHaveBeenCalled();
  });

  it("a refused poll shows its text; the next sign-in asks for a new code", async () => {
    const denied = "auth: 用户拒绝了授权。请重试并允许应用访问。";
    const poll = vi.fn(async () => Promise.reject(denied));
    const { flow, deps, last } = setup({ poll });
    await flow.login();
    await vi.advanceTimersByTimeAsync(5000);
    expect(last()).toEqual({ status: "error", message: denied });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(poll).toHaveBeenCalledTimes(1);
    await flow.login();
    expect(deps.start).toHaveBeenCalledTimes(2);
  });

  it("a failed start shows the failure's text", async () => {
    const { flow, last } = setup({ start: async () => Promise.reject("http: 无法连接") });
    await flow.login();
    expect(last()).toEqual({ status: "error", message: "http: 无法连接" });
  });

  it("outside the shell sends nothing", async () => {
    const { flow, deps, last } = setup({ isDesktop: () => false });
    await flow.login();
    expect(last().status).toBe("error");
    expect(deps.start).not.toHaveBeenCalled();
  });

  it("leaving the page stops the scheduled poll and drops a late answer", async () => {
    let answer!: (v: DeviceFlowPoll) => void;
    const poll = vi.fn(() => new Promise<DeviceFlowPoll>((r) => (answer = r)));
    const { flow, deps, states } = setup({ poll });
    await flow.login();
    await vi.advanceTimersByTimeAsync(5000);
    flow.dispose();
    const seen = states.length;
    answer({ access_token: "gho_late", next_interval_secs: 5 });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(deps.storeToken).not.toHaveBeenCalled();
    expect(states).toHaveLength(seen);
    expect(poll).toHaveBeenCalledTimes(1);
  });
});
