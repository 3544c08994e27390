// The host's bridge as the unite view and the dialogs reach it: set once at start-up, so that
// their modules need no reference to the client itself.

import { ListWriter } from './prefs';

export interface HostLink {
  request(method: string, params?: object): Promise<unknown>;
  notify(method: string, params?: object): Promise<void>;
  subscribe(method: string, handler: (params: unknown) => void): () => void;
}

let link: HostLink | null = null;

export function SetHostLink(l: HostLink): void { link = l; }

export function HostRequest(method: string, params: object = {}): Promise<unknown> {
  if (!link) return Promise.reject(new Error('No bridge transport'));
  return link.request(method, params);
}

// The window's one writer of the stored lists: its changes to a list run one after another.
let lists: ListWriter | null = null;
export function HostLists(): ListWriter {
  lists ??= new ListWriter(HostRequest);
  return lists;
}

export function HostNotify(method: string, params: object = {}): Promise<void> {
  if (!link) return Promise.reject(new Error('No bridge transport'));
  return link.notify(method, params);
}

export function HostSubscribe(method: string, handler: (params: unknown) => void): () => void {
  return link ? link.subscribe(method, handler) : () => {};
}

export function ErrorCode(e: unknown): number | undefined {
  const code = (e as { code?: unknown })?.code;
  return typeof code === 'number' ? code : undefined;
}

export function ErrorData(e: unknown): unknown {
  return (e as { data?: unknown })?.data;
}

export function ErrorMessage(e: unknown): string {
  return e instanceof Error ? e.message : typeof e === 'string' ? e : '';
}
