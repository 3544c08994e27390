// The split log: every message is kept, the page shows the last ones; the exported text has a
// heading and one line per message with its local time and level.

export type LogLevel = 'info' | 'warn' | 'error';
export interface LogEntry { time: number; level: LogLevel; text: string }

export const kShownLogEntries = 2000;

export function ShownCount(entries: LogEntry[]): number {
  return Math.min(entries.length, kShownLogEntries);
}

// The shown entries from start to end, counted among the shown ones: a list draws a screenful
// without copying the rest.
export function ShownEntries(entries: LogEntry[], start = 0, end = kShownLogEntries): LogEntry[] {
  const shown = ShownCount(entries);
  const first = entries.length - shown;
  return entries.slice(first + start, first + Math.min(end, shown));
}

export function LogLevelOf(value: unknown): LogLevel {
  return value === 'warn' || value === 'error' ? value : 'info';
}

const kLevelNames: Record<LogLevel, string> = { info: 'Info', warn: 'Warning', error: 'Error' };

function Two(n: number): string { return String(n).padStart(2, '0'); }

export function LocalTimeText(time: number): string {
  const d = new Date(time);
  return `${d.getFullYear()}-${Two(d.getMonth() + 1)}-${Two(d.getDate())} ${Two(d.getHours())}:${Two(d.getMinutes())}:${Two(d.getSeconds())}`;
}

export interface LogExport {
  heading: string;                       // "Kelvra 4.0.0 – Split – name"
  translateLevel(level: string): string;
  lineEnd: string;                       // "\n" on Linux, "\r\n" on Windows
}

export function LogText(entries: LogEntry[], e: LogExport): string {
  const lines = [e.heading, ''];
  for (const entry of entries) {
    const prefix = `${LocalTimeText(entry.time)}  ${e.translateLevel(kLevelNames[entry.level])}  `;
    const [first, ...rest] = entry.text.split(/\r\n|\r|\n/);
    lines.push(prefix + first);
    for (const more of rest) lines.push(' '.repeat(prefix.length) + more);
  }
  return lines.map((line) => line + e.lineEnd).join('');
}

// The word "Split" comes translated.
export function LogHeading(version: string, split: string, sourceName: string): string {
  return [version ? `Kelvra ${version}` : 'Kelvra', split, sourceName].filter(Boolean).join(' – ');
}

export function LogFileName(sourceName: string): string {
  return sourceName ? `${sourceName}-split-log.txt` : 'kelvra-split-log.txt';
}
