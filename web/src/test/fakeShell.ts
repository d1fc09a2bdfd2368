// A stand-in for the shell, for tests: the shell module's services and the
// injected bridge object (which commands reach directly) answer from a table
// of handlers (a thrown value becomes the rejection), secrets live in a map.
type Handler = (args: Record<string, unknown>) => unknown;

export const shell = {
  desktop: true,
  handlers: {} as Record<string, Handler>,
  calls: [] as { cmd: string; args: Record<string, unknown> }[],
  secrets: new Map<string, string>(),
  failSecretWrites: null as string | null,
  failSecretReads: null as string | null,
  // Reads of the store so far.
  secretReads: 0,
  // Native event listeners by event name.
  listeners: new Map<string, Set<(e: { event: string; payload: unknown }) => void>>(),
  /** Sends a native event to the page's listeners, as the shell does. */
  emit(event: string, payload: unknown = null) {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler({ event, payload });
  },
  reset() {
    this.listeners = new Map();
    this.desktop = true;
    this.handlers = {};
    this.calls = [];
    this.secrets = new Map();
    this.failSecretWrites = null;
    this.failSecretReads = null;
    this.secretReads = 0;
  },
  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  },
};

// Passed to handlers as the object itself: a handler sends on it with send().
let nextChannel = 1;
class Channel<T = unknown> {
  readonly id = nextChannel++;
  closed = false;
  constructor(public onmessage: (message: T) => void = () => {}) {}
  send(message: T) {
    if (!this.closed) this.onmessage(message);
  }
  close() {
    this.closed = true;
  }
  toJSON() {
    return `__CHANNEL__:${this.id}`;
  }
}

async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  shell.calls.push({ cmd, args });
  const handler = shell.handlers[cmd];
  return (handler ? await handler(args) : null) as T;
}

const fakeBridge = {
  invoke,
  transformCallback: () => 0,
  unregisterCallback: () => {},
};

// Present on the window only while the page counts as inside the shell.
if (typeof window !== "undefined") {
  Object.defineProperty(window, "__QUORVEX__", {
    configurable: true,
    get: () => (shell.desktop ? fakeBridge : undefined),
  });
}

export const shellModule = {
  Channel,
  readSecret: async (name: string) => {
    shell.secretReads += 1;
    if (shell.failSecretReads !== null) throw shell.failSecretReads;
    return shell.secrets.get(name) ?? null;
  },
  storeSecret: async (name: string, value: string) => {
    if (shell.failSecretWrites !== null) throw shell.failSecretWrites;
    shell.secrets.set(name, value);
  },
  deleteSecret: async (name: string) => {
    if (shell.failSecretWrites !== null) throw shell.failSecretWrites;
    shell.secrets.delete(name);
  },
  openUrl: (url: string) => invoke<void>("open_url", { url }),
  openFolderDialog: () => invoke<string | null>("folder_dialog"),
  // Heard from when the shell has answered the subscription, a task later.
  listen: async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
    await new Promise((r) => setTimeout(r, 0));
    const set = shell.listeners.get(event) ?? new Set();
    shell.listeners.set(event, set.add(handler));
    return () => void set.delete(handler);
  },
  // The message box answers with the handler's value for "message" ("Ok", "Cancel", …).
  message: (text: string, options?: Record<string, unknown>) => invoke<string>("message", { text, ...options }),
  currentWindow: {},
};
