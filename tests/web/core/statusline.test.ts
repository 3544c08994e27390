import { ActivityText, SourceText, type Activity, type StatusTexts } from '../../../src/web/src/core/statusline';
import { VisibleRange } from '../../../src/web/src/core/virtualrows';

// Texts filled in as given, so the expected lines read as the page shows them in English.
const Fill = (text: string, values: Record<string, string | number> = {}) => text.replace(/\{(\w+)\}/g, (_, k) => String(values[k] ?? `{${k}}`));
const t: StatusTexts = {
  translate: Fill,
  plural: (one, many, n, values) => Fill(n === 1 ? one : many, { n, ...values }),
  formatSize: (n) => `${n} B`,
  formatSpeed: (n) => `${n} B/s`,
  formatDuration: (s) => `${s} s`,
};
const idle = { notice: '', preview: false };
const Run = (a: Partial<Activity>): Activity => ({ kind: 'split', percent: 0, paused: false, bytesPerSec: 0, etaMs: -1, queue: null, ...a });

describe('status bar', () => {
  it.each([
    [null, idle, 'Ready'],
    [null, { notice: '', preview: true }, 'Preview'],
    [null, { notice: '2 files will be split', preview: true }, '2 files will be split'],
    [Run({ percent: 41.9 }), idle, 'Splitting… 41%'],
    [Run({ percent: 100.4 }), idle, 'Splitting… 100%'],
    [Run({ percent: 50, bytesPerSec: 2000, etaMs: 3000 }), idle, 'Splitting… 50% · 2000 B/s · about 3 s left'],
    [Run({ percent: 50, bytesPerSec: 2000, etaMs: -1 }), idle, 'Splitting… 50% · 2000 B/s'],
    [Run({ percent: 50, bytesPerSec: 2000, etaMs: 3000, paused: true }), idle, 'Splitting… 50% · Paused'],
    [Run({ percent: 7, queue: { name: 'b.iso', index: 2, count: 3 } }), idle, 'Splitting b.iso (2/3)… 7%'],
    [Run({ kind: 'unite', percent: 12 }), idle, 'Uniting… 12%'],
    [Run({ kind: 'verify', percent: 99.99, bytesPerSec: 5, etaMs: 0 }), idle, 'Verifying… 99% · 5 B/s · about 0 s left'],
  ])('%# %o', (activity, state, want) => expect(ActivityText(activity, state, t)).toBe(want));

  it.each([
    [null, ''],
    [{ name: 'film.mkv', size: null, pieces: 0, files: 1 }, 'film.mkv'],
    [{ name: 'film.mkv', size: 700, pieces: 1, files: 1 }, 'film.mkv · 700 B · 1 piece'],
    [{ name: 'film.mkv', size: 700, pieces: 7, files: 3 }, 'film.mkv · 700 B · 7 pieces · 3 files'],
    [{ name: 'a', size: 0, pieces: 0, files: 2 }, 'a · 0 B · 2 files'],
  ])('source %#', (source, want) => expect(SourceText(source, t)).toBe(want));
});

describe('rows drawn of a long list', () => {
  it.each([
    [0, 220, 22, 0, 0, 0],
    [0, 220, 22, 5, 0, 5],
    [0, 220, 22, 1_000_000, 0, 20],
    [22 * 500_000, 220, 22, 1_000_000, 499_995, 500_015],
    [22 * 999_995, 220, 22, 1_000_000, 999_990, 1_000_000],
    [22 * 2_000_000, 220, 22, 1_000_000, 1_000_000, 1_000_000],
    [-50, 0, 22, 30, 0, 10],
    [0, 220, 0, 30, 0, 0],
  ])('top %d height %d row %d of %d', (top, height, row, count, start, end) => {
    expect(VisibleRange(top, height, row, count)).toEqual({ start, end });
  });
});
