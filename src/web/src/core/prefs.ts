// The page's state in the preferences file: the keys it writes, their defaults and types, and
// the compare-and-set chain that lets two windows change one list without losing either change.

import { Obj } from './json';

export interface Options {
  defaultProject: string;
  promptRemovable: boolean;
  addSourceFolder: boolean;
  addRecentEntries: boolean;
  moveToRecycleBin: boolean;
  language: string;
  theme: '' | 'light' | 'dark';
  soundWhenDone: boolean;
  notifyWhenDone: boolean;
  flashWhenDone: boolean;
  taskbarProgress: boolean;
}

export const kDefaultOptions: Readonly<Options> = Object.freeze({
  defaultProject: '',
  promptRemovable: true,
  addSourceFolder: true,
  addRecentEntries: true,
  moveToRecycleBin: true,
  language: '',
  theme: '',
  soundWhenDone: false,
  notifyWhenDone: true,
  flashWhenDone: true,
  taskbarProgress: true,
});

export interface ShellLayout {
  navWidth: number;
  navOpen: boolean;
}

export const kDefaultShellLayout: Readonly<ShellLayout> = Object.freeze({ navWidth: 260, navOpen: true });
export const kNavWidthMin = 200;
export const kNavWidthMax = 420;

// A width the navigation pane can take: whole pixels within its bounds.
export function ClampNavWidth(px: number): number {
  return Math.min(kNavWidthMax, Math.max(kNavWidthMin, Math.round(px)));
}

export const kListLimits = {
  history: 100,
  recentConfigs: 10,
  recentSources: 10,
  recentDests: 10,
} as const;
export type ListKey = keyof typeof kListLimits;

function ParseObject(text: unknown): Record<string, unknown> {
  if (typeof text !== 'string' || text === '') return {};
  try {
    return Obj(JSON.parse(text));
  } catch {
    return {};
  }
}

// A stored key whose JSON type differs from its default's is ignored; a theme other than
// "light" or "dark" means the system's.
export function OptionsFromText(text: unknown): Options {
  const stored = ParseObject(text);
  const options: Options = { ...kDefaultOptions };
  const target = options as unknown as Record<string, unknown>;
  for (const [key, fallback] of Object.entries(kDefaultOptions)) {
    if (key in stored && typeof stored[key] === typeof fallback) target[key] = stored[key];
  }
  if (options.theme !== 'light' && options.theme !== 'dark') options.theme = '';
  return options;
}

export function ShellLayoutFromText(text: unknown): ShellLayout {
  const stored = ParseObject(text);
  const layout: ShellLayout = { ...kDefaultShellLayout };
  if (typeof stored.navWidth === 'number' && Number.isFinite(stored.navWidth)) {
    layout.navWidth = ClampNavWidth(stored.navWidth);
  }
  if (typeof stored.navOpen === 'boolean') layout.navOpen = stored.navOpen;
  return layout;
}

export function ListFromText(text: unknown): unknown[] {
  if (typeof text !== 'string' || text === '') return [];
  try {
    const value = JSON.parse(text);
    return Array.isArray(value) ? value : [];
  } catch {
    return [];
  }
}

export type Request = (method: string, params: object) => Promise<unknown>;
export type ListChange = (list: unknown[]) => unknown[];

export const kMaxSetAttempts = 10;

// Writes lists by compare-and-set, one chain per key: each change is applied to the stored list
// read just before, and applied again to the newer value when another window got there first.
export class ListWriter {
  private readonly chains = new Map<string, Promise<unknown[] | null>>();

  constructor(private readonly request: Request, private readonly warn: (text: string) => void = console.warn) {}

  // Resolves to the stored list after the change, or null when it was dropped.
  Change(key: ListKey, change: ListChange): Promise<unknown[] | null> {
    const limit = kListLimits[key];
    const previous = this.chains.get(key) ?? Promise.resolve(null);
    const next = previous.then(() => this.Apply(key, (list) => change(list).slice(0, limit)));
    this.chains.set(key, next);
    return next;
  }

  private async Apply(key: string, change: ListChange): Promise<unknown[] | null> {
    let stored: unknown;
    try {
      stored = ((await this.request('prefs.get', { key })) as { value?: unknown })?.value ?? null;
    } catch {
      stored = null;
    }
    for (let attempt = 0; attempt < kMaxSetAttempts; ++attempt) {
      const updated = change(ListFromText(stored));
      let answer: { ok?: boolean; value?: unknown };
      try {
        answer = (await this.request('prefs.set', {
          key,
          value: JSON.stringify(updated),
          ifValue: typeof stored === 'string' ? stored : '',
        })) as { ok?: boolean; value?: unknown };
      } catch (e) {
        this.warn(`prefs.set ${key} failed: ${e instanceof Error ? e.message : String(e)}`);
        return null;
      }
      if (answer?.ok) return updated;
      stored = answer?.value ?? null;
    }
    this.warn(`prefs.set ${key}: dropped after ${kMaxSetAttempts} attempts`);
    return null;
  }
}

// Newest first, without an earlier entry equal by key, at most limit long.
export function PushFront<T>(list: unknown[], entry: T, sameAs: (a: unknown) => boolean): unknown[] {
  return [entry, ...list.filter((item) => !sameAs(item))];
}

// The sizes of the recent lists, each counted with the plural form its number takes:
// "1 source · 2 destinations · 1 project".
export type PluralText = (singular: string, plural: string, n: number) => string;

export function RecentListCounts(plural: PluralText, counts: { sources: number; dests: number; projects: number }): string {
  return [
    plural('{n} source', '{n} sources', counts.sources),
    plural('{n} destination', '{n} destinations', counts.dests),
    plural('{n} project', '{n} projects', counts.projects),
  ].join(' · ');
}
