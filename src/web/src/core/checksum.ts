// The file checksum dialog's rules: the start check, the end of a run and the values it shows.

import type { Message } from '../split/message';
import { Num, Obj, StrOrNull } from './json';

export interface ChecksumDone {
  ok: boolean;
  code: number;
  message: string;
  path: string;
  size: number;
  elapsedMs: number;
  crc32: string | null;
  md5: string | null;
  sha256: string | null;
}


export function ChecksumDoneFromJson(value: unknown): ChecksumDone {
  const o = Obj(value);
  return {
    ok: o.ok === true, code: Num(o.code), message: typeof o.message === 'string' ? o.message : '',
    path: typeof o.path === 'string' ? o.path : '', size: Num(o.size), elapsedMs: Num(o.elapsedMs),
    crc32: StrOrNull(o.crc32), md5: StrOrNull(o.md5), sha256: StrOrNull(o.sha256),
  };
}

export function StartProblem(path: string): Message | null {
  return path.trim() === '' ? { text: 'Choose the file to checksum.' } : null;
}

// The decimal value of an eight-digit CRC-32 text, or null when the text is not one.
export function Crc32Decimal(hex: string | null): number | null {
  if (!hex || !/^[0-9A-Fa-f]{8}$/.test(hex)) return null;
  return parseInt(hex, 16);
}

// A done notification only ends the run of the same file.
export function EndsRun(done: ChecksumDone, runningPath: string, running: boolean): boolean {
  return running && done.path === runningPath;
}

export type ChecksumEnd =
  | { kind: 'stopped'; done: number; total: number }
  | { kind: 'failed'; text: Message }
  | { kind: 'result'; result: ChecksumDone };

export function ChecksumEndOf(done: ChecksumDone, bytesDone: number): ChecksumEnd {
  if (done.ok) return { kind: 'result', result: done };
  if (done.code === -32004) return { kind: 'stopped', done: bytesDone, total: done.size };
  return { kind: 'failed', text: { text: done.message || 'The file could not be read to the end.' } };
}
