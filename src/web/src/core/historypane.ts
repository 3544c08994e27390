// The split history pane: records grouped by local day, relative ages, and the settings a record
// gives back when it is restored.

import { ApplyStoredSettings } from '../split/project';
import type { SplitSettings } from '../split/settings';
import type { HistoryRecord } from '../split/outcome';

export const kDayMs = 86400000;

export function IsHistoryRecord(x: unknown): x is HistoryRecord {
  if (!x || typeof x !== 'object') return false;
  const r = x as Record<string, unknown>;
  return typeof r.endedAt === 'number' && Number.isFinite(r.endedAt);
}

function DayStart(time: number): number {
  const d = new Date(time);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

export type DayLabel = { kind: 'today' } | { kind: 'yesterday' } | { kind: 'date'; time: number };

export function DayLabelOf(time: number, now: number): DayLabel {
  const days = Math.round((DayStart(now) - DayStart(time)) / kDayMs);
  if (days <= 0) return { kind: 'today' };
  if (days === 1) return { kind: 'yesterday' };
  return { kind: 'date', time };
}

// Records in the stored order (newest first), one group per local day.
export function GroupByDay(records: HistoryRecord[], now: number): { day: DayLabel; key: number; records: HistoryRecord[] }[] {
  const groups: { day: DayLabel; key: number; records: HistoryRecord[] }[] = [];
  for (const r of records) {
    const key = DayStart(r.endedAt);
    const last = groups[groups.length - 1];
    if (last && last.key === key) last.records.push(r);
    else groups.push({ day: DayLabelOf(r.endedAt, now), key, records: [r] });
  }
  return groups;
}

export type Age = { text: string; n?: number } | { date: number };

// "just now", "{n}m ago", "{n}h ago", "{n}d ago" below seven days, else the date.
export function AgeOf(time: number, now: number): Age {
  const seconds = Math.max(0, Math.floor((now - time) / 1000));
  if (seconds < 60) return { text: 'just now' };
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return { text: '{n}m ago', n: minutes };
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return { text: '{n}h ago', n: hours };
  const days = Math.floor(hours / 24);
  if (days < 7) return { text: '{n}d ago', n: days };
  return { date: time };
}

// Settings stored in a record replace the current ones by the project file's rules (values of
// another type ignored); a record keeps the piece selection under its setting's own name.
export function RestoredSettings(record: HistoryRecord, current: SplitSettings): SplitSettings {
  const stored: Record<string, unknown> = { ...(record.options ?? {}) };
  delete stored.pieces;
  if (Object.prototype.hasOwnProperty.call(stored, 'onlyPieces')) stored.pieces = stored.onlyPieces;
  return ApplyStoredSettings(current, stored);
}

// The pieces of a run as the pane tells them: "{n} pieces · {size} each" only where every piece
// was cut to the piece size (fixed-size pieces without a list of first sizes); lines, patterns,
// a count of pieces and spanned disks cut pieces of other sizes, so only their number is told.
export interface RecordPieces { singular: string; plural: string; size: number | null }

export function RecordPiecesOf(record: HistoryRecord): RecordPieces {
  const o = record.options ?? {};
  const fixedSize = (o.sizeMode === undefined || o.sizeMode === 'size') && o.spanned !== true && o.progressiveEnabled !== true;
  return fixedSize && record.pieceSize > 0
    ? { singular: '{n} piece · {size} each', plural: '{n} pieces · {size} each', size: record.pieceSize }
    : { singular: '{n} piece', plural: '{n} pieces', size: null };
}
