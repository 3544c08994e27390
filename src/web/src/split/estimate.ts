// What a split will write, estimated while the settings are edited. All sizes are bytes on disk,
// metadata and reserved space included.

import { ParseSizeList } from '../core/splitparsers';
import { MorvelActive, type SplitSettings } from './settings';

export interface HostOverhead { first: number; other: number }

// Bytes each piece holds beside the data: the host's metadata, the reserved space and, in piece 1,
// the Self-Uniting app when it is counted.
export function PieceOverhead(s: SplitSettings, host: HostOverhead, morvelReserve: number): HostOverhead {
  const countsMorvel = MorvelActive(s) && !s.sfuIgnoreSize;
  return {
    first: host.first + Whole(s.reserveFirstPiece) + (countsMorvel ? morvelReserve : 0),
    other: host.other + Whole(s.reserveOtherPieces),
  };
}

function Whole(n: number): number {
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

// The size of every piece: given in size mode, derived from the count in count mode, none otherwise.
export function EffectivePieceSize(s: SplitSettings, sourceSize: number | null, o: HostOverhead): number {
  if (s.sizeMode === 'size') return s.pieceSize;
  if (s.sizeMode === 'count') {
    if (sourceSize === null || !(s.pieceCountTarget >= 1)) return 0;
    const n = s.pieceCountTarget;
    return Math.ceil((sourceSize + o.first + (n - 1) * o.other) / n);
  }
  return 0;
}

// The piece size that the destination's file system cannot hold (size and count modes, not
// spanned), or 0 when the pieces fit or the limit is not known.
export function SizeOverLimit(s: SplitSettings, sourceSize: number | null, o: HostOverhead, limit: number | null): number {
  if (limit === null || s.spanned || (s.sizeMode !== 'size' && s.sizeMode !== 'count')) return 0;
  const size = EffectivePieceSize(s, sourceSize, o);
  return size > limit ? size : 0;
}

// The first sizes that apply: size mode, not spanned, the option on and the list parsed.
export function ActiveFirstSizes(s: SplitSettings): number[] | null {
  if (!s.progressiveEnabled || s.sizeMode !== 'size' || s.spanned) return null;
  const sizes = ParseSizeList(s.progressiveSizes);
  return sizes && sizes.length > 0 ? sizes : null;
}

export function FillFromEndActive(s: SplitSettings): boolean {
  return s.fillFromEnd && (s.sizeMode === 'size' || s.sizeMode === 'count') && !s.spanned;
}

// Pieces needed; 0 when a piece cannot hold data.
export function EstimatePieceCount(source: number, size: number, o: HostOverhead, firstSizes: number[] | null): number {
  if (!(size > o.other)) return 0;
  if (!firstSizes) {
    if (size <= o.first) return 0;
    if (source <= size - o.first) return 1;
    return 1 + Math.ceil((source - (size - o.first)) / (size - o.other));
  }
  let left = source;
  let count = 0;
  for (const listed of firstSizes) {
    const data = listed - (count === 0 ? o.first : o.other);
    if (data <= 0) return 0;
    ++count;
    left -= data;
    if (left <= 0) return count;
  }
  if (firstSizes.length === 0 && size <= o.first) return 0;
  return count + Math.ceil(left / (size - o.other));
}

export interface PieceEstimate {
  count: number;
  size: number;          // the effective size of the full pieces
  first: number;         // size of piece 1 on disk
  last: number;          // size of the last piece on disk
}

// The estimate of the pieces, or null when it cannot be made (spanned, lines or pattern mode, no
// source size, no effective size).
export function EstimatePieces(s: SplitSettings, sourceSize: number | null, o: HostOverhead): PieceEstimate | null {
  if (s.spanned || s.sizeMode === 'lines' || s.sizeMode === 'pattern' || sourceSize === null) return null;
  const size = EffectivePieceSize(s, sourceSize, o);
  if (!(size > 0)) return null;
  const firstSizes = ActiveFirstSizes(s);
  const count = EstimatePieceCount(sourceSize, size, o, firstSizes);
  if (count === 0) return { count, size, first: 0, last: 0 };
  const dataOf = (k: number) => {
    const listed = firstSizes && k <= firstSizes.length ? firstSizes[k - 1] : size;
    return listed - (k === 1 ? o.first : o.other);
  };
  if (count === 1) return { count, size, first: sourceSize + o.first, last: sourceSize + o.first };
  if (FillFromEndActive(s) && !firstSizes) {
    const first = Math.max(1, sourceSize - (count - 1) * (size - o.other)) + o.first;
    const last = sourceSize - (first - o.first) - (count - 2) * (size - o.other) + o.other;
    return { count, size, first, last };
  }
  let before = 0;
  for (let k = 1; k < count; ++k) before += dataOf(k);
  const first = firstSizes ? firstSizes[0] : size;
  return { count, size, first, last: sourceSize - before + o.other };
}
