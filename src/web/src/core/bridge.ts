// The page's client of the host's JSON-RPC bridge. Chooses one transport per page load (the
// WebView2 channel, the WebKit message handler, a loopback WebSocket for development hosts, or
// none), numbers requests from 1, settles replies by id and hands notifications to subscribers.
// One page thread; requests may overlap and are matched by id, with no time-out.

export type TransportName = 'native' | 'webkit' | 'ws' | 'none';

export class BridgeError extends Error {
  readonly code: number | undefined;
  readonly data: unknown;
  constructor(message: string, code?: number, data?: unknown) {
    super(message);
    this.name = 'BridgeError';
    this.code = code;
    this.data = data;
  }
}

export const kNotInitialised = 'Bridge not initialized — call init() first';
export const kNoTransport = 'No bridge transport';
export const kDefaultSocketUrl = 'ws://127.0.0.1:17890';

interface WebViewChannel {
  postMessage(message: unknown): void;
  postMessageWithAdditionalObjects?(message: unknown, objects: unknown[]): void;
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
}

interface SocketLike {
  onopen: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  send(text: string): void;
}

// What the client needs of the window; tests hand in a fake.
export interface BridgeEnvironment {
  chrome?: { webview?: WebViewChannel };
  webkit?: { messageHandlers?: { kelvra?: { postMessage(text: string): void } } };
  WebSocket?: new (url: string) => SocketLike;
  kelvraHost?: unknown;
}

type Handler = (params: unknown) => void;

interface Pending {
  resolve(value: unknown): void;
  reject(error: BridgeError): void;
}

export class BridgeClient {
  private transport: TransportName | null = null;
  private ready: Promise<TransportName> | null = null;
  private send: ((text: string) => void) | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly handlers = new Map<string, Set<Handler>>();

  constructor(private readonly env: BridgeEnvironment) {}

  get transportName(): TransportName | null { return this.transport; }

  // Picks the transport once; later calls return the same answer.
  Init(socketUrl: string = kDefaultSocketUrl): Promise<TransportName> {
    if (!this.ready) this.ready = this.Choose(socketUrl);
    return this.ready;
  }

  async Request(method: string, params: object = {}): Promise<unknown> {
    if (!this.ready) throw new BridgeError(kNotInitialised);
    await this.ready;
    const send = this.send;
    if (!send) throw new BridgeError(kNoTransport);
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        send(JSON.stringify({ jsonrpc: '2.0', id, method, params }));
      } catch (e) {
        this.pending.delete(id);
        reject(new BridgeError(e instanceof Error ? e.message : String(e)));
      }
    });
  }

  async Notify(method: string, params: object = {}): Promise<void> {
    if (!this.ready) throw new BridgeError(kNotInitialised);
    await this.ready;
    if (!this.send) throw new BridgeError(kNoTransport);
    this.send(JSON.stringify({ jsonrpc: '2.0', method, params }));
  }

  Subscribe(method: string, handler: Handler): () => void {
    let set = this.handlers.get(method);
    if (!set) this.handlers.set(method, (set = new Set()));
    set.add(handler);
    return () => { set!.delete(handler); };
  }

  // Sends a notification with the browser's file objects beside it; only the WebView2 channel
  // can carry them.
  SendWithFiles(method: string, params: object, files: unknown[]): boolean {
    const channel = this.env.chrome?.webview;
    if (this.transport !== 'native' || !channel?.postMessageWithAdditionalObjects) return false;
    channel.postMessageWithAdditionalObjects({ jsonrpc: '2.0', method, params }, files);
    return true;
  }

  // One message from the host, as text.
  Receive(text: string): void {
    let message: unknown;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (!message || typeof message !== 'object' || Array.isArray(message)) return;
    const m = message as Record<string, unknown>;
    if (typeof m.id === 'number' && this.pending.has(m.id)) {
      const waiting = this.pending.get(m.id)!;
      this.pending.delete(m.id);
      if (m.error && typeof m.error === 'object') {
        const e = m.error as Record<string, unknown>;
        waiting.reject(new BridgeError(String(e.message ?? ''), typeof e.code === 'number' ? e.code : undefined, e.data));
      } else {
        waiting.resolve(m.result);
      }
      return;
    }
    if (typeof m.method === 'string') {
      for (const handler of [...(this.handlers.get(m.method) ?? [])]) handler(m.params);
    }
  }

  private InstallHostObject(): void {
    this.env.kelvraHost = {
      onMessage: (text: string) => this.Receive(String(text)),
      send: (message: unknown) => this.send?.(typeof message === 'string' ? message : JSON.stringify(message)),
    };
  }

  private async Choose(socketUrl: string): Promise<TransportName> {
    this.InstallHostObject();
    const channel = this.env.chrome?.webview;
    if (channel && typeof channel.postMessage === 'function') {
      channel.addEventListener('message', (event) => {
        this.Receive(typeof event.data === 'string' ? event.data : JSON.stringify(event.data));
      });
      this.send = (text) => channel.postMessage(JSON.parse(text));
      return (this.transport = 'native');
    }
    const handler = this.env.webkit?.messageHandlers?.kelvra;
    if (handler && typeof handler.postMessage === 'function') {
      this.send = (text) => handler.postMessage(text);
      return (this.transport = 'webkit');
    }
    const socket = await this.OpenSocket(socketUrl);
    if (socket) {
      this.send = (text) => socket.send(text);
      return (this.transport = 'ws');
    }
    return (this.transport = 'none');
  }

  private OpenSocket(url: string): Promise<SocketLike | null> {
    const Socket = this.env.WebSocket;
    if (!Socket) return Promise.resolve(null);
    return new Promise((resolve) => {
      let socket: SocketLike;
      try {
        socket = new Socket(url);
      } catch {
        resolve(null);
        return;
      }
      socket.onmessage = (ev) => this.Receive(typeof ev.data === 'string' ? ev.data : String(ev.data));
      socket.onopen = () => resolve(socket);
      socket.onerror = () => resolve(null);
      socket.onclose = () => resolve(null);
    });
  }
}
