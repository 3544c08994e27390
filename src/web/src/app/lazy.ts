// Loads a view module on first use. A failed import is reported with the module's address so
// that "Retry" can import it again under a fresh query.

import { RetryAddress } from '../core/shell';

export const kViews = {
  unite: () => import('../unite/UniteView.svelte'),
  about: () => import('../dialogs/AboutDialog.svelte'),
  checksum: () => import('../dialogs/ChecksumDialog.svelte'),
  'piece-inspector': () => import('../dialogs/PieceInspectorDialog.svelte'),
  options: () => import('../dialogs/OptionsDialog.svelte'),
  presets: () => import('../dialogs/PresetsDialog.svelte'),
  history: () => import('../dialogs/HistoryPane.svelte'),
  'multiple-files': () => import('../dialogs/MultipleFilesDialog.svelte'),
};
export type ViewName = keyof typeof kViews;

export class ViewLoadError extends Error {
  constructor(readonly address: string) { super(`could not load ${address}`); }
}

let attempts = 0;

function AddressFromError(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  const match = /(kelvra:\/\/\S+?\.js|https?:\/\/\S+?\.js|\/assets\/\S+?\.js)(\?\S*)?/.exec(text);
  return match ? match[0] : '';
}

export async function LoadView(name: ViewName): Promise<unknown> {
  try {
    return (await kViews[name]()).default;
  } catch (error) {
    throw new ViewLoadError(AddressFromError(error));
  }
}

export async function RetryView(error: ViewLoadError): Promise<unknown> {
  if (!error.address) throw error;
  return (await import(/* @vite-ignore */ RetryAddress(error.address, ++attempts))).default;
}

export function PrefetchViews(): void {
  const run = () => { for (const load of Object.values(kViews)) load().catch(() => {}); };
  const idle = (globalThis as { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => void }).requestIdleCallback;
  if (idle) idle(run, { timeout: 2000 });
  else setTimeout(run, 200);
}
