import { Translator } from '../../../src/web/src/core/i18n';
import { FormatDuration, FormatProgressLine, FormatSize } from '../../../src/web/src/core/format';
import { RunProgressLine, RunProgressOf } from '../../../src/web/src/core/runprogress';

const en = new Translator();

describe('formatting', () => {
  it('formats sizes in powers of 1024 with at most two decimals', () => {
    const table: [number, string][] = [
      [0, '0 bytes'], [1, '1 byte'], [1023, '1023 bytes'], [1024, '1 KB'], [1536, '1.5 KB'],
      [1048575, '1024 KB'], [1048576, '1 MB'], [1234567890, '1.15 GB'], [5 * 1024 ** 4, '5120 GB'],
    ];
    for (const [bytes, want] of table) expect(FormatSize(en, bytes).replace(/,/g, '')).toBe(want);
  });

  it('formats durations', () => {
    const table: [number, string][] = [[0, '0 s'], [59.9, '59 s'], [60, '1 min 0 s'], [3599, '59 min 59 s'], [3600, '1 h 0 min'], [7322, '2 h 2 min']];
    for (const [s, want] of table) expect(FormatDuration(en, s)).toBe(want);
  });

  it('joins a progress line from what is known', () => {
    expect(FormatProgressLine(en, { bytesDone: 2048, elapsedSeconds: 0.5 })).toBe('2 KB');
    expect(FormatProgressLine(en, { done: 2, total: 5, bytesDone: 0, bytesPerSecond: 1048576, elapsedSeconds: 3, secondsLeft: 65 }))
      .toBe('2 of 5 · 1 MB/s · 3 s elapsed · about 1 min 5 s left');
    expect(FormatProgressLine(en, { bytesDone: 10, elapsedSeconds: 2, secondsLeft: 5 })).toBe('10 bytes · 2 s elapsed');
    expect(FormatProgressLine(en, { bytesDone: 1572864, totalBytes: 3145728, elapsedSeconds: 0 })).toBe('1.5 MB of 3 MB');
    expect(FormatProgressLine(en, { bytesDone: 5, totalBytes: 0, elapsedSeconds: 0 })).toBe('5 bytes');
  });

  it('says paused in place of the last speed and time left of a paused run', () => {
    const progress = RunProgressOf({ bytesDone: 1572864, totalBytes: 3145728, elapsedMs: 4000, bytesPerSec: 65536, etaMs: 21000 });
    const table: [boolean, string][] = [
      [false, '1.5 MB of 3 MB · 64 KB/s · 4 s elapsed · about 21 s left'],
      [true, '1.5 MB of 3 MB · Paused'],
    ];
    for (const [paused, want] of table) expect(RunProgressLine(en, progress, paused), String(paused)).toBe(want);
    expect(FormatProgressLine(en, { bytesDone: 10, elapsedSeconds: 2, bytesPerSecond: 5, secondsLeft: 1, paused: true })).toBe('10 bytes · Paused');
  });
});
