// Which rows of a long list to draw: the ones in view and a few on either side, so that lists of
// a million rows scroll with a screenful of elements.

export const kSpareRows = 5;

export function VisibleRange(scrollTop: number, height: number, rowHeight: number, count: number): { start: number; end: number } {
  if (!(rowHeight > 0) || count <= 0) return { start: 0, end: 0 };
  const top = Math.max(0, Math.floor(Math.max(0, scrollTop) / rowHeight) - kSpareRows);
  const start = Math.min(top, count);
  const end = Math.min(count, start + Math.ceil(Math.max(0, height) / rowHeight) + 2 * kSpareRows);
  return { start, end };
}
