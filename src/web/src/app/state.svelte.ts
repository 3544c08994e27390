// The page's shared state as reactive stores: what the shell shows, the capabilities the host
// reported and the options. Components read these; actions in main.ts and the views change them.

import { Translator } from '../core/i18n';
import { kDefaultOptions, kDefaultShellLayout, type Options, type ShellLayout } from '../core/prefs';
import type { TransportName } from '../core/bridge';
import { DefaultCapabilities } from '../core/capabilities';
import type { Message } from '../split/message';


export const ui = $state({
  translator: new Translator(),
  transport: null as TransportName | null,
  view: 'split' as 'split' | 'unite',
  dialog: '',
  openMenu: '',
  busy: '' as '' | 'split' | 'unite' | 'checksum',
  notice: '',
  options: { ...kDefaultOptions } as Options,
  layout: { ...kDefaultShellLayout } as ShellLayout,
  capabilities: DefaultCapabilities('unknown'),
  lists: { history: [] as unknown[], recentConfigs: [] as unknown[], recentSources: [] as unknown[], recentDests: [] as unknown[] },
});

export function T(text: string, values?: Record<string, string | number | null | undefined>): string {
  return ui.translator.Translate(text, values);
}

export function Say(m: Message): string { return T(m.text, m.values); }
