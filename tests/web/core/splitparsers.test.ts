import { readFileSync } from 'node:fs';
import {
  CountSelectedPieces, EscapedByteCount, IsPieceSelected, ParsePieceSelection, ParseSizeList, PatternProblem, kOpenEnd,
} from '../../../src/web/src/core/splitparsers';

const vectors = JSON.parse(readFileSync(new URL('../../vectors/split-lists.json', import.meta.url), 'utf8'));

describe('size lists (shared with the engine)', () => {
  it.each(vectors.sizeLists.map((v: { text: string }) => [JSON.stringify(v.text), v]))('%s', (_label, v: any) => {
    const sizes = ParseSizeList(v.text);
    expect(sizes !== null).toBe(v.ok);
    expect(sizes ?? []).toEqual(v.sizes);
  });
});

describe('piece selections (shared with the engine)', () => {
  it.each(vectors.selections.map((v: { text: string }) => [JSON.stringify(v.text), v]))('%s', (_label, v: any) => {
    const ranges = ParsePieceSelection(v.text);
    expect(ranges !== null).toBe(v.ok);
    expect((ranges ?? []).map((r) => [r.first, r.last])).toEqual(v.ranges);
  });

  it('membership and counting of selected pieces', () => {
    const s = ParsePieceSelection('1, 3-5, 37-')!;
    expect([1, 2, 3, 5, 6, 36, 37, 4000].map((n) => IsPieceSelected(s, n))).toEqual([true, false, true, true, false, false, true, true]);
    expect(IsPieceSelected([], 9)).toBe(true);
    expect(CountSelectedPieces(s, 40)).toBe(1 + 3 + 4);
    expect(CountSelectedPieces(s, 4)).toBe(3);
    expect(CountSelectedPieces(ParsePieceSelection('2-6, 4-8, 5')!, 10)).toBe(7);
    expect(CountSelectedPieces(ParsePieceSelection('20-')!, 10)).toBe(0);
    expect(CountSelectedPieces([], 10)).toBe(10);
    expect(s[2].last).toBe(kOpenEnd);
  });
});

describe('escaped texts', () => {
  it.each([
    ['0x0D0x0A', 2],
    ['0X0D', 4],
    ['ab0x0Dcd', 5],
    ['0x0d0xfF', 2],
    ['é', 2],
    ['€', 3],
    ['😀', 4],
    ['', 0],
    ['x0x', null],
    ['ab0x', null],
    ['0xZZ', null],
    ['0x0', null],
    ['0x0G', null],
  ] as [string, number | null][])('%j stands for %s bytes', (text, count) => {
    expect(EscapedByteCount(text)).toBe(count);
  });

  it.each([
    ['', 'empty'],
    ['0x0D0x0A', null],
    ['0xQQ', 'badEscape'],
    ['a'.repeat(255), null],
    ['a'.repeat(256), 'tooLong'],
    ['0x00'.repeat(255), null],
    ['0x00'.repeat(256), 'tooLong'],
    ['é'.repeat(128), 'tooLong'],
  ] as [string, string | null][])('pattern %#', (text, problem) => {
    expect(PatternProblem(text)).toBe(problem);
  });
});
