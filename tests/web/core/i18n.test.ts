import { CatalogFromJson, FillPlaceholders, IntlLocale, LoadCatalog, Translator } from '../../../src/web/src/core/i18n';

const polish = new Translator(CatalogFromJson({
  language: 'pl',
  pluralForms: 'nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);',
  messages: {
    'Split': 'Podziel',
    '{n} piece': ['{n} część', '{n} części', '{n} częściach'],
    '{n} file': ['{n} plik', '', '{n} plików'],
    'Open {name}': 'Otwórz {name}',
    'single': 'jedno',
    '\u0004menu\u0004File': 'Plik',
    'broken': 42,
  },
}));

describe('translation', () => {
  it('translates, fills placeholders as text, and falls back to the key', () => {
    expect(polish.Translate('Split')).toBe('Podziel');
    expect(polish.Translate('Unknown {x}', { x: 1 })).toBe('Unknown 1');
    expect(polish.Translate('Open {name}', { name: '<b>{n}</b>' })).toBe('Otwórz <b>{n}</b>');
    expect(polish.Translate('{n} piece')).toBe('{n} część');           // first form of a plural entry
    expect(polish.Translate('broken')).toBe('broken');                   // a non-text entry is ignored
    expect(FillPlaceholders('{a} {b} {c}', { a: 'x', b: null })).toBe('x {b} {c}');
  });

  it('chooses plural forms by the rule and falls back on empty forms', () => {
    const table: [string, string, number, string][] = [
      ['{n} piece', '{n} pieces', 1, '1 część'],
      ['{n} piece', '{n} pieces', 3, '3 części'],
      ['{n} piece', '{n} pieces', 5, '5 częściach'],
      ['{n} file', '{n} files', 3, '3 files'],      // chosen form empty: English plural
      ['{n} file', '{n} files', 1, '1 plik'],
      ['single', 'many', 9, 'jedno'],               // a single text serves every n
      ['{n} day', '{n} days', 1, '1 day'],          // no entry
      ['{n} day', '{n} days', 2, '2 days'],
    ];
    for (const [one, many, n, want] of table) expect(polish.Plural(one, many, n)).toBe(want);
  });

  it('uses the catalogue language for numbers', () => {
    expect(IntlLocale('pt_BR')).toBe('pt-BR');
    expect(IntlLocale('en')).toBeUndefined();
    expect(IntlLocale('!!')).toBeUndefined();
    expect(new Translator(CatalogFromJson({ language: 'de', messages: {} })).FormatNumber(1234.5, 2)).toBe('1.234,5');
  });

  it('stays in English when the catalogue does not come in time or fails', async () => {
    const never = () => new Promise<unknown>(() => {});
    const late = await LoadCatalog(never, 10);
    expect(late.catalog.language).toBe('en');
    const failing = await LoadCatalog(() => Promise.reject(new Error('x')), 10);
    expect(failing.Translate('Split')).toBe('Split');
    const good = await LoadCatalog(async () => ({ language: 'fr', pluralForms: '', messages: { Split: 'Découper' } }));
    expect(good.Translate('Split')).toBe('Découper');
  });
});
