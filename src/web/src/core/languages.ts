// The options dialog's language list: the catalogues the host offers with their translated share,
// and the "Automatic" entry for the system's language.

import { Obj } from './json';

export interface Language { code: string; name: string; percent: number | null }
export interface LanguageList { languages: Language[]; current: string; system: string }

// The translated share of a catalogue from its counts; null when they are not known.
function SharePercent(translated: unknown, total: unknown): number | null {
  if (typeof translated !== 'number' || typeof total !== 'number' || !(total > 0)) return null;
  return (100 * Math.min(translated, total)) / total;
}

export function LanguagesFromJson(value: unknown): LanguageList {
  const o = Obj(value);
  const languages = Array.isArray(o.languages)
    ? o.languages.map((l) => {
      const x = Obj(l);
      const code = typeof x.code === 'string' ? x.code : '';
      const percent = typeof x.percent === 'number' && Number.isFinite(x.percent) ? x.percent : SharePercent(x.translated, x.total);
      return { code, name: typeof x.name === 'string' && x.name ? x.name : code, percent };
    }).filter((l) => l.code !== '')
    : [];
  return {
    languages: languages.length > 0 ? languages : [{ code: 'en', name: 'English', percent: null }],
    current: typeof o.current === 'string' ? o.current : '',
    system: typeof o.system === 'string' ? o.system : '',
  };
}

// "{name} ({percent}% translated)" when the catalogue is not complete, the share rounded down.
export function LanguageLabel(l: Language): { text: string; values: Record<string, string | number> } {
  if (l.percent !== null && l.percent < 100) return { text: '{name} ({percent}% translated)', values: { name: l.name, percent: Math.floor(l.percent) } };
  return { text: '{name}', values: { name: l.name } };
}

// The catalogue the system's language selects: Chinese by script region, else the exact code
// when a catalogue has it, else the bare language.
export function SystemCatalogue(system: string, available: string[]): string {
  const [language, region = ''] = system.replace('-', '_').split(/[_.@]/);
  const lower = language.toLowerCase();
  if (lower === '' || lower === 'c' || lower === 'posix') return 'en';
  if (lower === 'zh') return ['TW', 'HK', 'MO'].includes(region.toUpperCase()) ? 'zh_TW' : 'zh_CN';
  const exact = region ? `${lower}_${region.toUpperCase()}` : lower;
  if (available.includes(exact)) return exact;
  return lower;
}

export function AutomaticLabel(list: LanguageList): { text: string; values: Record<string, string> } {
  const code = SystemCatalogue(list.system, list.languages.map((l) => l.code));
  const match = list.languages.find((l) => l.code === code);
  return { text: 'Automatic ({language})', values: { language: match ? match.name : code } };
}
