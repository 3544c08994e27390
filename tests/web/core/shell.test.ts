import {
  CloseQuestion, HelpAddress, KeyActionFor, NavPaneIsOverlay, NavWidthAfterKey, PlatformFromUserAgent, ResolveTheme, RetryAddress,
  ShortcutOf, SocketUrlFromFragment, kCommandShortcuts, kNavWidthReset, type KeyInput,
} from '../../../src/web/src/core/shell';

describe('shell rules', () => {
  it('reads the platform and resolves the theme', () => {
    expect(PlatformFromUserAgent('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15')).toBe('linux');
    expect(PlatformFromUserAgent('Mozilla/5.0 (Windows NT 10.0; Win64; x64)')).toBe('windows');
    expect(PlatformFromUserAgent('Mozilla/5.0 (Macintosh)')).toBe('unknown');
    expect(ResolveTheme('dark', false, false)).toBe('dark');
    expect(ResolveTheme('', true, false)).toBe('dark');
    expect(ResolveTheme('blue', false, true)).toBe('light');
    expect(ResolveTheme('', undefined, true)).toBe('dark');
  });

  it('asks the close question of the running job', () => {
    expect(CloseQuestion('unite')).toBe('A unite is running. Quit Kelvra and stop it?');
    expect(CloseQuestion('checksum')).toBe('A checksum is running. Quit Kelvra and stop it?');
    expect(CloseQuestion('toString')).toBe('A split is running. Quit Kelvra and stop it?');
    expect(CloseQuestion(undefined)).toBe('A split is running. Quit Kelvra and stop it?');
  });

  it('maps keys to actions only where they apply', () => {
    const base: KeyInput = { key: '', ctrl: false, alt: false, inDialog: false, busy: false, inNavigation: false };
    const table: [Partial<KeyInput>, unknown][] = [
      [{ key: 'F1', inDialog: true }, { kind: 'help' }],
      [{ key: 'u', alt: true }, { kind: 'menu', menu: 'unite' }],
      [{ key: 'f', alt: true, inDialog: true }, null],
      [{ key: 'F1', inDialog: true, alt: false }, { kind: 'help' }],
      [{ key: 'S', ctrl: true }, { kind: 'project', command: 'save' }],
      [{ key: 's', ctrl: true, busy: true }, null],
      [{ key: 'o', ctrl: true, inDialog: true }, null],
      [{ key: 'PageDown', ctrl: true }, { kind: 'page', step: 1 }],
      [{ key: 'PageUp', inNavigation: true }, { kind: 'page', step: -1 }],
      [{ key: 'PageUp' }, null],
      [{ key: 'x', alt: true }, null],
    ];
    for (const [input, want] of table) expect(KeyActionFor({ ...base, ...input }), JSON.stringify(input)).toEqual(want);
  });

  it('shows each menu shortcut as the key that runs its command', () => {
    const base: KeyInput = { key: '', ctrl: false, alt: false, inDialog: false, busy: false, inNavigation: false };
    const table: [string, string, string, unknown][] = [
      ['new', 'Ctrl+N', 'Control+N', { kind: 'project', command: 'new' }],
      ['open', 'Ctrl+O', 'Control+O', { kind: 'project', command: 'open' }],
      ['save', 'Ctrl+S', 'Control+S', { kind: 'project', command: 'save' }],
      ['help', 'F1', 'F1', { kind: 'help' }],
    ];
    for (const [command, label, aria, action] of table) {
      expect(ShortcutOf(command), command).toEqual({ label, aria });
      const key = label.replace(/^Ctrl\+/, '');
      expect(KeyActionFor({ ...base, key: key.length === 1 ? key.toLowerCase() : key, ctrl: label.startsWith('Ctrl+') }), label).toEqual(action);
    }
    expect(Object.keys(kCommandShortcuts).sort()).toEqual(table.map(([command]) => command).sort());
    for (const command of ['quit', 'about', 'toString']) expect(ShortcutOf(command), command).toBeNull();
  });

  it('moves the navigation pane\'s grip by key within the pane\'s bounds', () => {
    const table: [string, number, number | null][] = [
      ['ArrowRight', 260, 276],
      ['ArrowLeft', 260, 244],
      ['ArrowLeft', 210, 200],
      ['ArrowLeft', 200, 200],
      ['ArrowRight', 410, 420],
      ['ArrowRight', 420, 420],
      ['Home', 333, 200],
      ['End', 201, 420],
      ['ArrowUp', 260, null],
      ['Enter', 260, null],
      ['h', 260, null],
    ];
    for (const [key, width, want] of table) expect(NavWidthAfterKey(key, width), `${key} at ${width}`).toBe(want);
    expect(kNavWidthReset).toBe(260);
  });

  it('lays the navigation pane over the content in a window of 640 px or less', () => {
    const table: [number, boolean][] = [[320, true], [600, true], [640, true], [641, false], [1000, false]];
    for (const [width, want] of table) expect(NavPaneIsOverlay(width), `${width}`).toBe(want);
  });

  it('opens the help topic of what is on screen', () => {
    const base = 'https://help.example/kelvra';
    expect(HelpAddress(base, { view: 'split', page: 'destination', linesOrPattern: false, dialog: '' })).toBe(`${base}/destination`);
    expect(HelpAddress(base, { view: 'split', page: 'piece-types', linesOrPattern: true, dialog: '' })).toBe(`${base}/lines-and-patterns`);
    expect(HelpAddress(base, { view: 'unite', page: 'source-file', linesOrPattern: false, dialog: '' })).toBe(`${base}/uniting-files`);
    expect(HelpAddress(base, { view: 'split', page: 'x', linesOrPattern: false, dialog: 'presets' })).toBe(`${base}/piece-types#piece-size-presets`);
    expect(HelpAddress(base, { view: 'unite', page: '', linesOrPattern: false, dialog: 'about' })).toBe(base);
  });

  it('builds retry addresses without piling up counters', () => {
    expect(RetryAddress('kelvra://app.local/assets/Unite-1a.js', 1)).toBe('kelvra://app.local/assets/Unite-1a.js?retry=1');
    expect(RetryAddress('kelvra://app.local/assets/Unite-1a.js?retry=1', 2)).toBe('kelvra://app.local/assets/Unite-1a.js?retry=2');
    expect(RetryAddress('/a.js?v=3&retry=4', 5)).toBe('/a.js?v=3&retry=5');
  });

  it('takes only a loopback socket with a token from the fragment', () => {
    expect(SocketUrlFromFragment('#ws=ws://127.0.0.1:4567/&token=abc')).toBe('ws://127.0.0.1:4567/?token=abc');
    for (const bad of ['', '#ws=ws://127.0.0.1:1/', '#ws=ws://evil.example:1/&token=a', '#ws=wss://127.0.0.1:1/&token=a', '#ws=junk&token=a']) {
      expect(SocketUrlFromFragment(bad), bad).toBeNull();
    }
  });
});

import { DefaultCapabilities, MergeCapabilities } from '../../../src/web/src/core/capabilities';

describe('capabilities', () => {
  it('takes the host answer member by member', () => {
    const base = DefaultCapabilities('linux');
    const merged = MergeCapabilities(base, { platform: 'unknown', supportsFileDrop: true, prefersDark: true, backdrop: 'acrylic', version: 4, portable: 'yes' });
    expect(merged).toEqual({ ...base, supportsFileDrop: true, prefersDark: true });
    expect(MergeCapabilities(base, { platform: 'linux', backdrop: 'mica' })).toEqual({ ...base, backdrop: 'mica' });
    expect(MergeCapabilities(base, null)).toBe(base);
    expect(MergeCapabilities(base, [1])).toBe(base);
  });
});

import { HelpTopicOfPage } from '../../../src/web/src/core/shell';

describe('help topics of the wizard pages', () => {
  it('maps every page to its topic, lines and patterns on the size page', () => {
    const base = 'https://help.example';
    const table: [string, boolean, string][] = [
      ['source', false, `${base}/source-file`], ['size', false, `${base}/piece-types`], ['size', true, `${base}/lines-and-patterns`],
      ['naming', true, `${base}/piece-filenames`], ['sfuProperties', false, `${base}/self-uniting#properties`],
      ['log', false, `${base}/split-log`], ['constructor', false, `${base}/source-file`],
    ];
    for (const [page, lines, want] of table) {
      expect(HelpAddress(base, { view: 'split', page: HelpTopicOfPage(page), linesOrPattern: lines, dialog: '' })).toBe(want);
    }
  });
});
