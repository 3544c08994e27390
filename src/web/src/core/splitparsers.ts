// The small text forms a split request carries, read exactly as the engine reads them: lists of
// piece sizes with units, piece selections and texts with 0xHH byte escapes.

export const kOpenEnd = 4294967295;
const kMaxListBytes = 9_000_000_000_000_000n;

const kUnitTable: [string[], bigint][] = [
  [['', 'b', 'byte', 'bytes', 'o', 'octet', 'octets', 'б', 'байт', 'байта'], 1n],
  [['k', 'kb', 'kib', 'ko', 'kio', 'кб'], 1024n],
  [['m', 'mb', 'mib', 'mo', 'mio', 'мб'], 1048576n],
  [['g', 'gb', 'gib', 'go', 'gio', 'гб'], 1073741824n],
];

export function SizeUnitMultiplier(unit: string): bigint | null {
  for (const [texts, multiplier] of kUnitTable) if (texts.includes(unit)) return multiplier;
  return null;
}

// One size: a run of digits and dots, then a unit word. Exact decimal arithmetic, rounded half up;
// the result lies between 1 and 9e15 bytes, or the item is refused.
function ParseSizeItem(item: string): number | null {
  const match = /^[0-9.]*/.exec(item)!;
  const number = match[0];
  const unit = item.slice(number.length).trim().toLowerCase();
  if (number === '' || !/^(\d+\.?\d*|\.\d+)$/.test(number)) return null;
  const multiplier = SizeUnitMultiplier(unit);
  if (multiplier === null) return null;
  const [whole, fraction = ''] = number.split('.');
  const scale = 10n ** BigInt(fraction.length);
  const scaled = BigInt((whole || '0') + fraction) * multiplier;   // bytes × scale
  if (2n * scaled < scale || scaled > kMaxListBytes * scale) return null;
  return Number((2n * scaled + scale) / (2n * scale));
}

// "10 MB; 50 mo, 2": every ";" reads as ","; an empty text or any bad item refuses the whole list.
export function ParseSizeList(text: string): number[] | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const sizes: number[] = [];
  for (const item of trimmed.replace(/;/g, ',').split(',')) {
    const size = ParseSizeItem(item.trim());
    if (size === null) return null;
    sizes.push(size);
  }
  return sizes;
}

export interface PieceRange { first: number; last: number }

function ParsePieceNumber(text: string): number | null {
  if (!/^\d{1,10}$/.test(text)) return null;
  const n = Number(text);
  return n >= 1 && n <= kOpenEnd ? n : null;
}

// "1, 3-5, 37-": blanks and tabs removed, items "n", "a-b" (b >= a) or "a-" (to the last piece).
// An empty text is the empty selection (every piece); null means the text is refused.
export function ParsePieceSelection(text: string): PieceRange[] | null {
  const compact = text.replace(/[ \t]/g, '');
  if (compact === '') return [];
  const ranges: PieceRange[] = [];
  for (const item of compact.split(',')) {
    const match = /^([^-]*)(-?)([^-]*)$/.exec(item);
    if (!match) return null;
    const first = ParsePieceNumber(match[1]);
    if (first === null) return null;
    if (match[2] === '') {
      ranges.push({ first, last: first });
    } else if (match[3] === '') {
      ranges.push({ first, last: kOpenEnd });
    } else {
      const last = ParsePieceNumber(match[3]);
      if (last === null || last < first) return null;
      ranges.push({ first, last });
    }
  }
  return ranges;
}

export function IsPieceSelected(selection: PieceRange[], n: number): boolean {
  return selection.length === 0 || selection.some((r) => r.first <= n && n <= r.last);
}

// How many of the pieces 1..count the selection covers (overlapping ranges counted once).
export function CountSelectedPieces(selection: PieceRange[], count: number): number {
  if (selection.length === 0) return count;
  const clipped = selection
    .map((r) => ({ first: r.first, last: Math.min(r.last, count) }))
    .filter((r) => r.first <= r.last)
    .sort((a, b) => a.first - b.first);
  let total = 0;
  let covered = 0;
  for (const r of clipped) {
    const from = Math.max(r.first, covered + 1);
    if (r.last >= from) {
      total += r.last - from + 1;
      covered = r.last;
    }
  }
  return total;
}

export type EscapedTextProblem = 'empty' | 'badEscape' | 'tooLong';

// Bytes a text with 0xHH escapes stands for: "0x" (lower-case x) and two hex digits of either case
// is one byte, every other UTF-8 byte one byte. null when an escape is not followed by two digits.
export function EscapedByteCount(text: string): number | null {
  let count = 0;
  for (let i = 0; i < text.length;) {
    if (text[i] === '0' && text[i + 1] === 'x') {
      if (!/^[0-9A-Fa-f]{2}$/.test(text.slice(i + 2, i + 4))) return null;
      count += 1;
      i += 4;
      continue;
    }
    const point = text.codePointAt(i)!;
    count += point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
    i += point > 0xffff ? 2 : 1;
  }
  return count;
}

export const kMaxPatternBytes = 255;

// The pattern rules: not empty, escapes well formed, at most 255 bytes.
export function PatternProblem(text: string): EscapedTextProblem | null {
  if (text === '') return 'empty';
  const count = EscapedByteCount(text);
  if (count === null) return 'badEscape';
  return count > kMaxPatternBytes ? 'tooLong' : null;
}
