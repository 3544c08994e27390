// Rules of the page's shell that every view shares: the platform and theme it shows, keys,
// help topics, the close question, the navigation pane's width and form, and the address of a
// view module to import again.

import { ClampNavWidth, kDefaultShellLayout, kNavWidthMax, kNavWidthMin } from './prefs';

export type Theme = 'light' | 'dark';

export function PlatformFromUserAgent(userAgent: string): 'windows' | 'linux' | 'unknown' {
  if (/Windows/i.test(userAgent)) return 'windows';
  if (/Linux|X11/i.test(userAgent)) return 'linux';
  return 'unknown';
}

// The option when it is set, else the host's dark-mode answer when known, else the browser's.
export function ResolveTheme(option: string, hostPrefersDark: boolean | undefined, browserPrefersDark: boolean): Theme {
  if (option === 'light' || option === 'dark') return option;
  if (hostPrefersDark !== undefined) return hostPrefersDark ? 'dark' : 'light';
  return browserPrefersDark ? 'dark' : 'light';
}

export const kCloseQuestions: Record<string, string> = {
  split: 'A split is running. Quit Kelvra and stop it?',
  unite: 'A unite is running. Quit Kelvra and stop it?',
  checksum: 'A checksum is running. Quit Kelvra and stop it?',
};

export function CloseQuestion(job: unknown): string {
  return typeof job === 'string' && Object.hasOwn(kCloseQuestions, job) ? kCloseQuestions[job] : kCloseQuestions.split;
}

export type KeyAction =
  | { kind: 'help' }
  | { kind: 'menu'; menu: 'file' | 'split' | 'unite' | 'tools' | 'help' }
  | { kind: 'project'; command: 'new' | 'open' | 'save' }
  | { kind: 'page'; step: 1 | -1 };

export interface KeyInput {
  key: string;
  ctrl: boolean;
  alt: boolean;
  inDialog: boolean;
  busy: boolean;
  inNavigation: boolean;
}

const kMenuKeys: Record<string, 'file' | 'split' | 'unite' | 'tools' | 'help'> = { f: 'file', s: 'split', u: 'unite', t: 'tools', h: 'help' };
const kProjectKeys: Record<string, 'new' | 'open' | 'save'> = { n: 'new', o: 'open', s: 'save' };
const kHelpKey = 'F1';

// The shortcut of each menu command that has one, as the menus show it ("Ctrl+N") and as
// aria-keyshortcuts names it ("Control+N"). The keys are those KeyActionFor takes.
export interface Shortcut { label: string; aria: string }

export const kCommandShortcuts: Readonly<Record<string, Shortcut>> = Object.fromEntries([
  ...Object.entries(kProjectKeys).map(([letter, command]) =>
    [command, { label: `Ctrl+${letter.toUpperCase()}`, aria: `Control+${letter.toUpperCase()}` }]),
  ['help', { label: kHelpKey, aria: kHelpKey }],
]);

export function ShortcutOf(command: string): Shortcut | null {
  return Object.hasOwn(kCommandShortcuts, command) ? kCommandShortcuts[command] : null;
}

export function KeyActionFor(k: KeyInput): KeyAction | null {
  if (k.key === kHelpKey) return { kind: 'help' };
  const letter = k.key.length === 1 ? k.key.toLowerCase() : '';
  // A dialog holds the keyboard: the menus behind it stay closed.
  if (k.alt && !k.ctrl && !k.inDialog && kMenuKeys[letter]) return { kind: 'menu', menu: kMenuKeys[letter] };
  const free = !k.inDialog && !k.busy;
  if (k.ctrl && !k.alt && free && kProjectKeys[letter]) return { kind: 'project', command: kProjectKeys[letter] };
  if ((k.ctrl || k.inNavigation) && !k.alt && free) {
    if (k.key === 'PageDown') return { kind: 'page', step: 1 };
    if (k.key === 'PageUp') return { kind: 'page', step: -1 };
  }
  return null;
}

// The navigation pane is a column beside the content in a window wider than this, and an
// overlay over the content in a narrower one.
export const kNarrowWindowMax = 640;
export const kNavWidthStep = 16;

export function NavPaneIsOverlay(windowWidth: number): boolean {
  return windowWidth <= kNarrowWindowMax;
}

// The pane's width after a key pressed on its grip; null for a key the grip does not take.
export function NavWidthAfterKey(key: string, width: number): number | null {
  switch (key) {
    case 'ArrowLeft': return ClampNavWidth(width - kNavWidthStep);
    case 'ArrowRight': return ClampNavWidth(width + kNavWidthStep);
    case 'Home': return kNavWidthMin;
    case 'End': return kNavWidthMax;
    default: return null;
  }
}

// A double click on the grip gives the pane its first width back.
export const kNavWidthReset = kDefaultShellLayout.navWidth;

// Help topics by what is on screen.
const kPageTopics = ['source-file', 'destination', 'split-the-file', 'split-log', 'piece-types', 'piece-filenames',
  'piece-properties', 'self-uniting#properties', 'self-uniting-operation', 'self-uniting-language'];
const kDialogTopics: Record<string, string> = {
  'multiple-files': 'multiple-files', 'piece-inspector': 'piece-inspector', checksum: 'file-checksum',
  options: 'options', presets: 'piece-types#piece-size-presets', about: '',
};

// The help topic of each page of the split wizard.
const kWizardPageTopics: Record<string, string> = {
  source: 'source-file', destination: 'destination', split: 'split-the-file', log: 'split-log',
  size: 'piece-types', naming: 'piece-filenames', other: 'piece-properties',
  sfuProperties: 'self-uniting#properties', sfuOperation: 'self-uniting-operation', sfuLanguage: 'self-uniting-language',
};

export function HelpTopicOfPage(pageId: string): string {
  return Object.hasOwn(kWizardPageTopics, pageId) ? kWizardPageTopics[pageId] : kPageTopics[0];
}

export interface HelpContext {
  view: 'split' | 'unite';
  page: string;            // the help topic of the split wizard's page (HelpTopicOfPage)
  linesOrPattern: boolean; // the size page in lines or pattern mode
  dialog: string;          // '' when none is open
}

export function HelpAddress(base: string, c: HelpContext): string {
  let topic: string;
  if (c.dialog && Object.hasOwn(kDialogTopics, c.dialog)) topic = kDialogTopics[c.dialog];
  else if (c.view === 'unite') topic = 'uniting-files';
  else if (c.page === 'piece-types' && c.linesOrPattern) topic = 'lines-and-patterns';
  else topic = kPageTopics.includes(c.page) ? c.page : kPageTopics[0];
  return topic ? `${base}/${topic}` : base;
}

// The address of a module whose import failed, with a counter so no cached failure is reused.
export function RetryAddress(address: string, attempt: number): string {
  const clean = address.replace(/([?&])retry=\d+(&|$)/, (_m, lead: string, tail: string) => (tail ? lead : '')).replace(/[?&]$/, '');
  return `${clean}${clean.includes('?') ? '&' : '?'}retry=${attempt}`;
}

// The test hosts hand the page their WebSocket address and token in the URL fragment
// ("#ws=ws://127.0.0.1:PORT/&token=..."); only loopback addresses are taken.
export function SocketUrlFromFragment(fragment: string): string | null {
  const params = new URLSearchParams(fragment.replace(/^#/, ''));
  const ws = params.get('ws');
  const token = params.get('token');
  if (!ws || !token) return null;
  let url: URL;
  try {
    url = new URL(ws);
  } catch {
    return null;
  }
  if (url.protocol !== 'ws:' || url.hostname !== '127.0.0.1') return null;
  url.searchParams.set('token', token);
  return url.toString();
}
