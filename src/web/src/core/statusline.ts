// The status bar's two texts: what is going on (a split, a unite or a verification with its
// percent, speed and time left, or paused; else the page notice, "Ready" or "Preview"), and the
// source with its piece and file counts.

export interface StatusTexts {
  translate(text: string, values?: Record<string, string | number>): string;
  plural(singular: string, plural: string, n: number, values?: Record<string, string | number>): string;
  formatSize(bytes: number): string;
  formatSpeed(bytesPerSecond: number): string;
  formatDuration(seconds: number): string;
}

export interface Activity {
  kind: 'split' | 'unite' | 'verify';
  percent: number;
  paused: boolean;
  bytesPerSec: number;
  etaMs: number;
  queue: { name: string; index: number; count: number } | null;
}

export interface Idle { notice: string; preview: boolean }

export function ActivityText(activity: Activity | null, idle: Idle, t: StatusTexts): string {
  if (!activity) return idle.notice || (idle.preview ? t.translate('Preview') : t.translate('Ready'));
  const percent = Math.floor(Math.min(100, Math.max(0, activity.percent)));
  const main = activity.kind === 'unite' ? t.translate('Uniting… {percent}%', { percent })
    : activity.kind === 'verify' ? t.translate('Verifying… {percent}%', { percent })
    : activity.queue ? t.translate('Splitting {name} ({index}/{count})… {percent}%', { ...activity.queue, percent })
    : t.translate('Splitting… {percent}%', { percent });
  if (activity.paused) return `${main} · ${t.translate('Paused')}`;
  if (!(activity.bytesPerSec > 0)) return main;
  const parts = [main, t.formatSpeed(activity.bytesPerSec)];
  if (activity.etaMs >= 0) parts.push(t.translate('about {eta} left', { eta: t.formatDuration(activity.etaMs / 1000) }));
  return parts.join(' · ');
}

export interface SourceFacts { name: string; size: number | null; pieces: number; files: number }

// "film.mkv · 700 MB · 7 pieces · 3 files": the piece count when it is estimated, the file
// count with a list of several files.
export function SourceText(source: SourceFacts | null, t: StatusTexts): string {
  if (!source || !source.name) return '';
  const parts = [source.name];
  if (source.size !== null) parts.push(t.formatSize(source.size));
  if (source.pieces > 0) parts.push(t.plural('{n} piece', '{n} pieces', source.pieces));
  if (source.files > 1) parts.push(t.plural('{n} file', '{n} files', source.files));
  return parts.join(' · ');
}
