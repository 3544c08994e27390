// The page's start-up order, written against the steps it calls so that the order itself can be
// tested without a browser. Each step is supplied by the app; the bridge request is the only
// way to the host.

import type { TransportName } from './bridge';

export interface StartUpSteps {
  transport: Promise<TransportName>;
  request(method: string, params?: object): Promise<unknown>;
  notify(method: string, params?: object): Promise<void>;
  loadCatalog(): Promise<void>;
  render(): void;
  twoFrames(): Promise<void>;
  afterRender(): void;            // prefetch, embedding marks, theme, drop handlers, bindings
  loadState(): Promise<void>;     // lists, options, layout and capabilities, together
  applyTheme(): void;             // and tell the host "window.setTheme"
  restoreStash(): boolean;        // true when a reload stash was restored
  loadDefaultProject(): Promise<void>;
  openLaunchRequest(request: { action: string; paths: string[] }): Promise<void>;
}

export async function RunStartUp(s: StartUpSteps): Promise<void> {
  await s.loadCatalog();
  s.render();
  // "ui.ready" goes once, after two frames, and only over a real transport.
  const ready = Promise.all([s.twoFrames(), s.transport]).then(async ([, transport]) => {
    if (transport !== 'none') await s.notify('ui.ready', {}).catch(() => {});
  });
  s.afterRender();
  await s.loadState();
  s.applyTheme();
  if (s.restoreStash()) {
    await ready;
    return;
  }
  await s.loadDefaultProject().catch(() => {});
  const transport = await s.transport;
  if (transport !== 'none') {
    const launch = (await s.request('window.takeLaunchRequest', {}).catch(() => null)) as
      { action?: unknown; paths?: unknown } | null;
    const paths = Array.isArray(launch?.paths) ? launch!.paths.filter((p): p is string => typeof p === 'string') : [];
    if (launch && typeof launch.action === 'string' && launch.action !== 'none' && paths.length > 0) {
      await s.openLaunchRequest({ action: launch.action, paths });
    }
  }
  await ready;
}
