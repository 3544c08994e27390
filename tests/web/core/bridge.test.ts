import { BridgeClient, BridgeError, kNoTransport, kNotInitialised, type BridgeEnvironment } from '../../../src/web/src/core/bridge';

// A WebKit-style host: records what the page posts and lets the test answer.
function WebKitHost() {
  const sent: any[] = [];
  const env: BridgeEnvironment = { webkit: { messageHandlers: { kelvra: { postMessage: (text: string) => sent.push(JSON.parse(text)) } } } };
  const client = new BridgeClient(env);
  const fromHost = (message: unknown) => (env.kelvraHost as any).onMessage(typeof message === 'string' ? message : JSON.stringify(message));
  return { env, client, sent, fromHost };
}

describe('bridge client', () => {
  it('refuses requests before it is initialised', async () => {
    await expect(new BridgeClient({}).Request('x')).rejects.toThrow(kNotInitialised);
  });

  it('numbers requests from 1 and settles replies in any order', async () => {
    const { client, sent, fromHost } = WebKitHost();
    expect(await client.Init()).toBe('webkit');
    const first = client.Request('file.stat', { path: '/a' });
    const second = client.Request('file.stat', { path: '/b' });
    await Promise.resolve();
    await Promise.resolve();
    expect(sent.map((m) => m.id)).toEqual([1, 2]);
    expect(sent[0]).toEqual({ jsonrpc: '2.0', id: 1, method: 'file.stat', params: { path: '/a' } });
    fromHost({ jsonrpc: '2.0', id: 2, result: 'two' });
    fromHost({ jsonrpc: '2.0', id: 1, error: { code: -32011, message: 'missing', data: { piece: 3 } } });
    expect(await second).toBe('two');
    const error = await first.catch((e) => e);
    expect(error).toBeInstanceOf(BridgeError);
    expect([error.message, error.code, error.data]).toEqual(['missing', -32011, { piece: 3 }]);
  });

  it('ignores what is not a reply to a pending request or a notification', async () => {
    const { client, sent, fromHost } = WebKitHost();
    await client.Init();
    const seen: unknown[] = [];
    client.Subscribe('split.progress', (p) => seen.push(p));
    const pending = client.Request('a');
    await Promise.resolve(); await Promise.resolve();
    for (const junk of ['not json', '[1,2]', 'null', '{"id": 99, "result": 1}', '{"jsonrpc":"2.0"}', '{"id":"1","result":0}']) fromHost(junk);
    fromHost({ jsonrpc: '2.0', method: 'split.progress', params: { percent: 5 } });
    fromHost({ jsonrpc: '2.0', id: sent[0].id, result: 'ok' });
    expect(await pending).toBe('ok');
    expect(seen).toEqual([{ percent: 5 }]);
  });

  it('stops calling a handler once unsubscribed', async () => {
    const { client, fromHost } = WebKitHost();
    await client.Init();
    let calls = 0;
    const stop = client.Subscribe('x', () => ++calls);
    fromHost({ method: 'x' });
    stop();
    fromHost({ method: 'x' });
    expect(calls).toBe(1);
  });

  it('posts objects on the native channel and reads its message events', async () => {
    const posted: unknown[] = [];
    let listener: ((e: { data: unknown }) => void) | undefined;
    const env: BridgeEnvironment = { chrome: { webview: {
      postMessage: (m) => posted.push(m),
      postMessageWithAdditionalObjects: (m, files) => posted.push({ m, files }),
      addEventListener: (_t, l) => { listener = l; },
    } } };
    const client = new BridgeClient(env);
    expect(await client.Init()).toBe('native');
    const answer = client.Request('ping');
    await Promise.resolve(); await Promise.resolve();
    expect(posted[0]).toEqual({ jsonrpc: '2.0', id: 1, method: 'ping', params: {} });
    listener!({ data: { jsonrpc: '2.0', id: 1, result: 7 } });
    expect(await answer).toBe(7);
    expect(client.SendWithFiles('window.dropFiles', { count: 1 }, ['f'])).toBe(true);
    expect(posted[1]).toEqual({ m: { jsonrpc: '2.0', method: 'window.dropFiles', params: { count: 1 } }, files: ['f'] });
  });

  it('falls back to the socket, then to no transport', async () => {
    // A socket that opens, or fails, once the page has set its handlers.
    const FakeSocket = (opens: boolean) => class {
      onopen: any = null; onerror: any = null; onclose: any = null; onmessage: any = null;
      constructor(readonly url: string) { setTimeout(() => (opens ? this.onopen : this.onerror)?.({}), 0); }
      send() {}
    };
    const ws = new BridgeClient({ WebSocket: FakeSocket(true) as any });
    expect(await ws.Init()).toBe('ws');
    const none = new BridgeClient({ WebSocket: FakeSocket(false) as any });
    expect(await none.Init()).toBe('none');
    await expect(none.Request('x')).rejects.toThrow(kNoTransport);
    expect(none.SendWithFiles('m', {}, [])).toBe(false);
    expect(await new BridgeClient({}).Init()).toBe('none');
});
});
