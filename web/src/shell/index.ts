// The page's interface to the desktop shell's own services (events, window,
// dialogs, opener, secrets, channels). The shell injects its bridge object
// (window.__QUORVEX__) before the page's own script runs; everything here goes
// through its invoke operation, so the shell's grant check applies to each
// call. Outside the shell every call rejects and nothing is sent. Commands do
// not pass through here: web/src/bridge/desktop.ts hands them to the bridge
// object itself.

/** The object the shell's injected bridge script defines on the window. */
export interface ShellBridge {
  /** Sends one invocation; rejects with the plain failure value. */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Registers a callback the shell can call by number; once: removed after the first call. */
  transformCallback(callback: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __QUORVEX__?: ShellBridge;
  }
}

function bridge(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__QUORVEX__;
}

const NO_BRIDGE = "the desktop shell bridge is not available";

function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  return b.invoke(cmd, args ?? {}) as Promise<T>;
}

/** A command argument whose messages reach onmessage in the order the shell sent them. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    const b = bridge();
    // Without the shell the channel can still be built; 0 is no callback's
    // id, and every command it could be passed to is refused anyway.
    this.id = b ? b.transformCallback((m) => this.onmessage(m as T)) : 0;
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }

  /** Stops delivery: messages that still arrive for this channel are dropped. */
  close(): void {
    this.onmessage = () => {};
    if (this.id > 0) bridge()?.unregisterCallback(this.id);
  }
}

export async function listen<T = unknown>(
  event: string,
  handler: (event: { event: string; payload: T }) => void,
): Promise<() => void> {
  const b = bridge();
  if (!b) throw NO_BRIDGE;
  const callback = b.transformCallback((e) => handler(e as { event: string; payload: T }));
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, handler: callback });
  } catch (e) {
    b.unregisterCallback(callback);
    throw e;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    b.unregisterCallback(callback);
    invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload: payload ?? null });
}

const win = (cmd: string, args?: Record<string, unknown>) =>
  invoke<void>(`plugin:window|${cmd}`, args).then(() => undefined);

export const currentWindow = {
  close: () => win("close"),
  minimize: () => win("minimize"),
  maximize: () => win("maximize"),
  unmaximize: () => win("unmaximize"),
  toggleMaximize: () => win("toggle_maximize"),
  setSize: (width: number, height: number) => win("set_size", { width, height }),
  setMinSize: (width: number, height: number) => win("set_min_size", { width, height }),
  center: () => win("center"),
  startDragging: () => win("start_dragging"),
  isMaximized: () => invoke<boolean>("plugin:window|is_maximized"),
  /** Ends the application at once, without asking the page again. */
  destroy: () => win("destroy"),
  /** Answers a close request: the page is handling it, so the shell waits for it. */
  preventClose: () => win("prevent_close"),
};

/**
 * Emitted instead of quitting ("退出应用") or closing the window while the page
 * listens to it. The page answers within a short time with `preventClose`
 * (then ends the application itself with `destroy`, or stays) or with
 * `destroy`; a page that does not answer is closed anyway.
 */
export const CLOSE_REQUESTED_EVENT = "window:close-requested";

export function openFolderDialog(options?: { title?: string; defaultPath?: string }): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", {
    directory: true,
    multiple: false,
    title: options?.title ?? null,
    defaultPath: options?.defaultPath ?? null,
  });
}

export type MessageKind = "info" | "warning" | "error";
export type MessageButtons = "Ok" | "OkCancel" | "YesNo" | "YesNoCancel";

export function message(
  text: string,
  options?: {
    title?: string;
    kind?: MessageKind;
    buttons?: MessageButtons;
    okLabel?: string;
    cancelLabel?: string;
    yesLabel?: string;
    noLabel?: string;
  },
): Promise<string> {
  return invoke<string>("plugin:dialog|message", {
    message: text,
    title: options?.title ?? null,
    kind: options?.kind ?? "info",
    buttons: options?.buttons ?? "Ok",
    okLabel: options?.okLabel ?? null,
    cancelLabel: options?.cancelLabel ?? null,
    yesLabel: options?.yesLabel ?? null,
    noLabel: options?.noLabel ?? null,
  });
}

export function openUrl(url: string): Promise<void> {
  return invoke<void>("plugin:opener|open_url", { url }).then(() => undefined);
}

export type SecretName = "github-token" | "ai-api-key";

export function readSecret(name: SecretName): Promise<string | null> {
  return invoke<string | null>("plugin:secrets|get", { name });
}

/** Stores the value, replacing any earlier one; an empty value removes the entry. */
export function storeSecret(name: SecretName, value: string): Promise<void> {
  return invoke<void>("plugin:secrets|set", { name, value }).then(() => undefined);
}

export function deleteSecret(name: SecretName): Promise<void> {
  return invoke<void>("plugin:secrets|delete", { name }).then(() => undefined);
}
