import { AutomaticLabel, LanguageLabel, LanguagesFromJson, SystemCatalogue } from '../../../src/web/src/core/languages';

describe('language list', () => {
  it('falls back to English without languages', () => {
    expect(LanguagesFromJson({}).languages).toEqual([{ code: 'en', name: 'English', percent: null }]);
    expect(LanguagesFromJson({ languages: 'x' }).languages).toHaveLength(1);
  });

  it('shows the translated share rounded down when not complete', () => {
    const list = LanguagesFromJson({ languages: [
      { code: 'en', name: 'English' }, { code: 'fr', name: 'Français', translated: 999, total: 1000 },
      { code: 'de', name: 'Deutsch', translated: 10, total: 10 }, { code: 'xx', translated: 1, total: 3 },
    ] });
    const labels = list.languages.map((l) => { const x = LanguageLabel(l); return x.text.replace(/\{(\w+)\}/g, (_, k) => String(x.values[k])); });
    expect(labels).toEqual(['English', 'Français (99% translated)', 'Deutsch', 'xx (33% translated)']);
  });

  it('picks the catalogue of the system\'s language', () => {
    const table: [string, string[], string][] = [
      ['zh_TW', [], 'zh_TW'], ['zh-HK', [], 'zh_TW'], ['zh_MO.UTF-8', [], 'zh_TW'], ['zh_SG', [], 'zh_CN'], ['zh', [], 'zh_CN'],
      ['pt_BR.UTF-8', ['pt_BR', 'pt'], 'pt_BR'], ['pt_PT', ['pt_BR', 'pt'], 'pt'], ['de_DE', [], 'de'], ['fr', ['fr'], 'fr'],
    ];
    for (const [system, available, want] of table) expect(SystemCatalogue(system, available)).toBe(want);
  });

  it('names the automatic entry after the system\'s catalogue', () => {
    const list = LanguagesFromJson({ languages: [{ code: 'en', name: 'English' }, { code: 'de', name: 'Deutsch' }], system: 'de_AT' });
    expect(AutomaticLabel(list).values.language).toBe('Deutsch');
    expect(AutomaticLabel(LanguagesFromJson({ system: '' })).values.language).toBe('English');
  });
});
