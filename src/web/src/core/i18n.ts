// The page's translation runtime. The English text is the key; a catalogue from the host maps it
// to one text, or to a list of forms for plural entries. Values fill "{name}" placeholders as
// plain text: nothing from a catalogue is ever parsed as markup or code.

import { ParsePluralForms, PluralIndex, type PluralForms } from './plural';

export interface Catalog {
  language: string;
  pluralForms: string;
  messages: Record<string, string | string[]>;
}

export type Values = Record<string, string | number | null | undefined>;

export const kEmptyCatalog: Catalog = { language: 'en', pluralForms: '', messages: {} };

// Replaces every "{name}" whose value is given and not null; other placeholders stay.
export function FillPlaceholders(text: string, values?: Values): string {
  if (!values) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => {
    const value = Object.prototype.hasOwnProperty.call(values, name) ? values[name] : undefined;
    return value === undefined || value === null ? whole : String(value);
  });
}

// The catalogue's language as a BCP 47 tag for Intl; undefined ("en" or empty) means the
// browser's default.
export function IntlLocale(language: string): string | undefined {
  if (!language || language === 'en') return undefined;
  const tag = language.replace(/_/g, '-');
  try {
    return Intl.getCanonicalLocales(tag)[0];
  } catch {
    return undefined;
  }
}

// Reads a catalogue answer defensively: a host or file may send anything.
export function CatalogFromJson(value: unknown): Catalog {
  if (!value || typeof value !== 'object') return kEmptyCatalog;
  const v = value as Record<string, unknown>;
  const messages: Record<string, string | string[]> = {};
  if (v.messages && typeof v.messages === 'object' && !Array.isArray(v.messages)) {
    for (const [key, text] of Object.entries(v.messages as Record<string, unknown>)) {
      if (typeof text === 'string') messages[key] = text;
      else if (Array.isArray(text) && text.every((t) => typeof t === 'string')) messages[key] = text as string[];
    }
  }
  return {
    language: typeof v.language === 'string' && v.language ? v.language : 'en',
    pluralForms: typeof v.pluralForms === 'string' ? v.pluralForms : '',
    messages,
  };
}

export class Translator {
  readonly catalog: Catalog;
  readonly locale: string | undefined;
  private readonly forms: PluralForms;

  constructor(catalog: Catalog = kEmptyCatalog) {
    this.catalog = catalog;
    this.locale = IntlLocale(catalog.language);
    this.forms = ParsePluralForms(catalog.pluralForms);
  }

  Translate(text: string, values?: Values): string {
    const entry = Object.prototype.hasOwnProperty.call(this.catalog.messages, text)
      ? this.catalog.messages[text] : undefined;
    let result = text;
    if (typeof entry === 'string' && entry !== '') result = entry;
    else if (Array.isArray(entry) && entry.length > 0 && entry[0] !== '') result = entry[0];
    return FillPlaceholders(result, values);
  }

  Plural(singular: string, plural: string, n: number, values?: Values): string {
    const all: Values = { ...values, n: this.FormatNumber(n) };
    const entry = Object.prototype.hasOwnProperty.call(this.catalog.messages, singular)
      ? this.catalog.messages[singular] : undefined;
    let chosen = '';
    if (Array.isArray(entry)) chosen = entry[PluralIndex(this.forms, n)] ?? '';
    else if (typeof entry === 'string') chosen = entry;
    if (chosen === '') chosen = n === 1 ? singular : plural;
    return FillPlaceholders(chosen, all);
  }

  FormatNumber(n: number, maxFractionDigits = 0): string {
    return new Intl.NumberFormat(this.locale, { maximumFractionDigits: maxFractionDigits }).format(n);
  }

  FormatDateTime(when: Date | number, options: Intl.DateTimeFormatOptions): string {
    return new Intl.DateTimeFormat(this.locale, options).format(when);
  }
}

// Loads the catalogue through the bridge, raced against a timer: a host that does not answer in
// time leaves the page in English.
export async function LoadCatalog(
  request: (method: string, params: object) => Promise<unknown>,
  timeoutMs = 3000,
): Promise<Translator> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<null>((resolve) => { timer = setTimeout(() => resolve(null), timeoutMs); });
  try {
    const answer = await Promise.race([request('i18n.catalog', {}).catch(() => null), timeout]);
    return new Translator(answer ? CatalogFromJson(answer) : kEmptyCatalog);
  } finally {
    clearTimeout(timer);
  }
}
