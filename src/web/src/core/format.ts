// Sizes, durations, speeds and progress lines as every view shows them, in the catalogue's
// language.

import type { Translator } from './i18n';

const kUnits = ['KB', 'MB', 'GB'];

export function FormatSize(t: Translator, bytes: number): string {
  if (bytes < 1024) return t.Plural('{n} byte', '{n} bytes', bytes);
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < kUnits.length - 1) {
    value /= 1024;
    ++unit;
  }
  return t.Translate(`{size} ${kUnits[unit]}`, { size: t.FormatNumber(value, 2) });
}

export function FormatDuration(t: Translator, seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  if (h > 0) return t.Translate('{h} h {m} min', { h, m });
  if (m > 0) return t.Translate('{m} min {s} s', { m, s });
  return t.Translate('{s} s', { s });
}

export function FormatSpeed(t: Translator, bytesPerSecond: number): string {
  return t.Translate('{size}/s', { size: FormatSize(t, bytesPerSecond) });
}

export interface ProgressFigures {
  done?: number;          // items done, shown with total when both are known
  total?: number;
  bytesDone: number;
  totalBytes?: number;    // the bytes of the run, shown with the bytes done when above 0
  bytesPerSecond?: number;
  elapsedSeconds: number;
  secondsLeft?: number;
  paused?: boolean;       // the run is paused: its last speed and time left no longer hold
}

// "{done} of {total} · {speed} · {elapsed} elapsed · about {eta} left", leaving out what is not
// known yet; "{done} of {total} · Paused" while the run is paused.
export function FormatProgressLine(t: Translator, p: ProgressFigures): string {
  const parts: string[] = [];
  if (p.done !== undefined && p.total !== undefined) {
    parts.push(t.Translate('{done} of {total}', { done: t.FormatNumber(p.done), total: t.FormatNumber(p.total) }));
  } else if (p.totalBytes !== undefined && p.totalBytes > 0) {
    parts.push(t.Translate('{done} of {total}', { done: FormatSize(t, p.bytesDone), total: FormatSize(t, p.totalBytes) }));
  } else {
    parts.push(FormatSize(t, p.bytesDone));
  }
  if (p.paused) return [...parts, t.Translate('Paused')].join(' · ');
  const hasSpeed = p.bytesPerSecond !== undefined && p.bytesPerSecond > 0;
  if (hasSpeed) parts.push(FormatSpeed(t, p.bytesPerSecond!));
  if (p.elapsedSeconds >= 1) parts.push(t.Translate('{elapsed} elapsed', { elapsed: FormatDuration(t, p.elapsedSeconds) }));
  if (hasSpeed && p.secondsLeft !== undefined && p.secondsLeft >= 0) {
    parts.push(t.Translate('about {eta} left', { eta: FormatDuration(t, p.secondsLeft) }));
  }
  return parts.join(' · ');
}
