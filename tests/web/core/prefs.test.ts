import { ListWriter, OptionsFromText, PushFront, RecentListCounts, ShellLayoutFromText, kDefaultOptions, kMaxSetAttempts } from '../../../src/web/src/core/prefs';
import { CatalogFromJson, Translator } from '../../../src/web/src/core/i18n';

// The host's preferences: prefs.get and prefs.set with compare-and-set, as one process holds them.
function PrefsHost(interfere?: (key: string, values: Map<string, string>) => void) {
  const values = new Map<string, string>();
  const calls: string[] = [];
  const request = async (method: string, params: any) => {
    calls.push(method);
    await Promise.resolve();
    if (method === 'prefs.get') return { value: values.get(params.key) ?? null };
    interfere?.(params.key, values);
    const current = values.get(params.key) ?? '';
    if ('ifValue' in params && params.ifValue !== current) return { ok: false, value: current || null };
    values.set(params.key, params.value);
    return { ok: true };
  };
  return { values, calls, request };
}

describe('preferences', () => {
  it('ignores option keys of the wrong type and unknown themes', () => {
    expect(OptionsFromText('{"soundWhenDone": true, "language": "de", "theme": "dark"}'))
      .toEqual({ ...kDefaultOptions, soundWhenDone: true, language: 'de', theme: 'dark' });
    expect(OptionsFromText('{"notifyWhenDone": "abc", "language": {}, "theme": "blue", "defaultProject": 3}')).toEqual(kDefaultOptions);
    for (const junk of [null, '', 'not json', '[1]', '7']) expect(OptionsFromText(junk)).toEqual(kDefaultOptions);
    expect(ShellLayoutFromText('{"navWidth": 1000, "navOpen": false}')).toEqual({ navWidth: 420, navOpen: false });
    expect(ShellLayoutFromText('{"navWidth": "wide"}')).toEqual({ navWidth: 260, navOpen: true });
  });

  it('lands two windows adding history at once', async () => {
    const host = PrefsHost();
    const a = new ListWriter(host.request);
    const b = new ListWriter(host.request);
    await Promise.all([
      a.Change('history', (l) => PushFront(l, { id: 'a' }, () => false)),
      b.Change('history', (l) => PushFront(l, { id: 'b' }, () => false)),
    ]);
    const stored = JSON.parse(host.values.get('history')!);
    expect(stored.map((e: any) => e.id).sort()).toEqual(['a', 'b']);
  });

  it('keeps lists to their limit and replaces an equal entry', async () => {
    const host = PrefsHost();
    const w = new ListWriter(host.request);
    for (let i = 0; i < 12; ++i) await w.Change('recentSources', (l) => PushFront(l, `/f${i % 11}`, (x) => x === `/f${i % 11}`));
    expect(JSON.parse(host.values.get('recentSources')!)).toEqual(['/f0', '/f10', '/f9', '/f8', '/f7', '/f6', '/f5', '/f4', '/f3', '/f2']);
  });

  it('drops a change after ten lost races, with a warning', async () => {
    let n = 0;
    const host = PrefsHost((key, values) => values.set(key, JSON.stringify([`other${n++}`])));
    const warnings: string[] = [];
    const result = await new ListWriter(host.request, (t) => warnings.push(t)).Change('recentDests', (l) => ['mine', ...l]);
    expect(result).toBeNull();
    expect(host.calls.filter((c) => c === 'prefs.set')).toHaveLength(kMaxSetAttempts);
    expect(warnings).toHaveLength(1);
  });
});

describe('recent list counts', () => {
  it('counts each list with its own plural form, in English and by a catalogue\'s rule', () => {
    const english = new Translator();
    const polish = new Translator(CatalogFromJson({
      language: 'pl',
      pluralForms: 'nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);',
      messages: { '{n} project': ['{n} projekt', '{n} projekty', '{n} projektów'] },
    }));
    const table: [Translator, [number, number, number], string][] = [
      [english, [1, 1, 1], '1 source · 1 destination · 1 project'],
      [english, [0, 2, 10], '0 sources · 2 destinations · 10 projects'],
      [polish, [1, 1, 3], '1 source · 1 destination · 3 projekty'],
      [polish, [2, 5, 5], '2 sources · 5 destinations · 5 projektów'],
    ];
    for (const [t, [sources, dests, projects], want] of table) {
      expect(RecentListCounts((one, many, n) => t.Plural(one, many, n), { sources, dests, projects })).toBe(want);
    }
  });
});
