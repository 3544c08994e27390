// The names the page gives the encodings and line endings the host detects.

import type { Texts } from './summary';

const kEncodings: Record<string, string> = {
  'utf-8-bom': 'UTF-8 with byte order mark', 'utf-8': 'UTF-8', ascii: 'ASCII', ansi: 'ANSI',
  'utf-16-le': 'UTF-16 LE', 'utf-16-be': 'UTF-16 BE', 'utf-32-le': 'UTF-32 LE', 'utf-32-be': 'UTF-32 BE',
};
const kEndings: Record<string, string> = { crlf: 'CR LF line endings', lf: 'LF line endings', cr: 'CR line endings', none: 'no line breaks' };
const kCardEndings: Record<string, string> = {
  crlf: 'CR LF (Windows)', lf: 'LF (Unix, Linux, macOS)', cr: 'CR (classic Mac OS)', none: 'No line break found',
};

export function EncodingLabel(encoding: string): string { return kEncodings[encoding] ?? encoding; }
export function EndingsLabel(ending: string): string { return kEndings[ending] ?? kEndings.none; }
export function EndingsCardLabel(ending: string): string { return kCardEndings[ending] ?? kCardEndings.none; }

export function TextDetectionLine(
  info: { sampleBytes: number; sampleLines: number }, fileSize: number, t: Texts, encoding: string, endings: string,
): string {
  const n = info.sampleLines;
  return info.sampleBytes < fileSize
    ? t.plural('{encoding}, {endings}, about {n} line in the first {size}', '{encoding}, {endings}, about {n} lines in the first {size}', n,
      { encoding, endings, size: t.formatSize(info.sampleBytes) })
    : t.plural('{encoding}, {endings}, {n} line in the file', '{encoding}, {endings}, {n} lines in the file', n, { encoding, endings });
}
