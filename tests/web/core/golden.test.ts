import { readdirSync, readFileSync } from 'node:fs';
import { BridgeClient, BridgeError, type BridgeEnvironment } from '../../../src/web/src/core/bridge';

// The conversations recorded against the real bridge: every reply the host sends to a request
// settles the page's request with that result or that error, and every notification reaches its
// subscribers, whatever ids the page's own counter gave.
const folder = new URL('../../fixtures/bridge/', import.meta.url);
const conversations = readdirSync(folder).filter((name) => name.endsWith('.json'));

describe('golden bridge conversations', () => {
  it.each(conversations)('%s', async (name) => {
    const conversation = JSON.parse(readFileSync(new URL(name, folder), 'utf8'));
    const posted: { id?: number; method?: string }[] = [];
    const env: BridgeEnvironment = { webkit: { messageHandlers: { kelvra: { postMessage: (t: string) => posted.push(JSON.parse(t)) } } } };
    const client = new BridgeClient(env);
    await client.Init();
    const fromHost = (m: unknown) => (env.kelvraHost as { onMessage(t: string): void }).onMessage(JSON.stringify(m));
    let replies = 0;
    for (const step of conversation.steps) {
      const send = step.send;
      if (!send || typeof send.method !== 'string' || !('id' in send)) continue;
      const pending = client.Request(send.method, send.params ?? {});
      pending.catch(() => {});
      await Promise.resolve();
      await Promise.resolve();
      const ours = posted[posted.length - 1].id;
      for (const message of step.expect ?? []) {
        if ('id' in message && message.id === send.id) {
          fromHost({ ...message, id: ours });
          ++replies;
          if ('error' in message) {
            const error = await pending.then(() => null, (e) => e);
            expect(error).toBeInstanceOf(BridgeError);
            expect([error.code, error.message]).toEqual([message.error.code, message.error.message]);
          } else {
            expect(await pending).toEqual(message.result);
          }
        } else if ('method' in message && !('id' in message)) {
          const seen: unknown[] = [];
          const stop = client.Subscribe(message.method, (p) => seen.push(p));
          fromHost(message);
          stop();
          expect(seen).toEqual([message.params]);
        }
      }
    }
    expect(replies).toBeGreaterThan(0);
  });
});
