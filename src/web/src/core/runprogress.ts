// A run's progress as the host reports it, split and unite alike: read from its progress
// message, and the line the views show under the bar.

import { FormatProgressLine } from './format';
import type { Translator } from './i18n';
import { Num, Obj } from './json';

// etaMs is -1 while the time left is not known.
export interface RunProgress { bytesDone: number; totalBytes: number; elapsedMs: number; bytesPerSec: number; etaMs: number }

export function NoProgress(): RunProgress {
  return { bytesDone: 0, totalBytes: 0, elapsedMs: 0, bytesPerSec: 0, etaMs: -1 };
}

export function RunProgressOf(params: unknown): RunProgress {
  const o = Obj(params);
  return { bytesDone: Num(o.bytesDone), totalBytes: Num(o.totalBytes), elapsedMs: Num(o.elapsedMs), bytesPerSec: Num(o.bytesPerSec), etaMs: Num(o.etaMs, -1) };
}

export function RunProgressLine(t: Translator, p: RunProgress, paused: boolean): string {
  return FormatProgressLine(t, {
    bytesDone: p.bytesDone, totalBytes: p.totalBytes, bytesPerSecond: p.bytesPerSec, elapsedSeconds: p.elapsedMs / 1000,
    secondsLeft: p.etaMs >= 0 ? p.etaMs / 1000 : undefined, paused,
  });
}
