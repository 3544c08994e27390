// The history offer: a successful earlier split of the same file (or, failing that, of a file with
// the same name) whose settings differ from the current ones.

import type { HistoryRecord } from './outcome';
import { RestoredSettings } from '../core/historypane';
import type { SplitSettings } from './settings';

const kIgnoredKeys = new Set(['sourceFile', 'pieceSetID']);

export function SettingsDiffer(record: HistoryRecord, s: SplitSettings): boolean {
  if (!record.options) return false;
  const current = s as unknown as Record<string, unknown>;
  return Object.keys(record.options).some((key) =>
    !kIgnoredKeys.has(key) && JSON.stringify(record.options![key]) !== JSON.stringify(current[key]));
}

function IsRecord(x: unknown): x is HistoryRecord {
  return !!x && typeof x === 'object' && typeof (x as HistoryRecord).sourceFile === 'string';
}

export function HistoryOffer(history: unknown[], s: SplitSettings, platform: string):
  { record: HistoryRecord; sameFile: boolean } | null {
  if (!s.sourceFile) return null;
  const fold = (t: string) => (platform === 'windows' ? t.toLowerCase() : t);
  const name = (p: string) => fold(p.split(platform === 'windows' ? /[\\/]/ : /\//).pop() ?? p);
  const good = history.filter(IsRecord).filter((r) => r.status === 'success');
  const byPath = good.find((r) => fold(r.sourceFile) === fold(s.sourceFile));
  const record = byPath ?? good.find((r) => name(r.sourceFile) === name(s.sourceFile));
  if (!record || !SettingsDiffer(record, s)) return null;
  return { record, sameFile: !!byPath };
}

// The record's settings replace the current ones as the history pane's restore does; the source
// stays.
export function RestoreSettings(record: HistoryRecord, s: SplitSettings): SplitSettings {
  return { ...RestoredSettings(record, s), sourceFile: s.sourceFile };
}
