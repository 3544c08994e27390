import { AgeOf, DayLabelOf, GroupByDay, IsHistoryRecord, RecordPiecesOf, RestoredSettings } from '../../../src/web/src/core/historypane';
import { DefaultSplitSettings } from '../../../src/web/src/split/settings';
import type { HistoryRecord } from '../../../src/web/src/split/outcome';

const now = new Date(2026, 4, 20, 12, 0, 0).getTime();
const at = (day: number, hour: number, minute = 0) => new Date(2026, 4, day, hour, minute).getTime();

function Record(endedAt: number, options: Record<string, unknown> | null = null): HistoryRecord {
  return { id: String(endedAt), status: 'success', message: '', sourceFile: '/d/a.bin', destFolder: '/d', pieceSize: 1, pieceCount: 1,
    totalBytes: 1, options, companion: null, startedAt: endedAt - 1000, endedAt, sourceName: 'a.bin' };
}

describe('history pane', () => {
  it('gives relative ages', () => {
    const table: [number, unknown][] = [
      [now, { text: 'just now' }], [now - 59_000, { text: 'just now' }], [now - 60_000, { text: '{n}m ago', n: 1 }],
      [now - 59 * 60_000, { text: '{n}m ago', n: 59 }], [now - 3_600_000, { text: '{n}h ago', n: 1 }],
      [now - 23.9 * 3_600_000, { text: '{n}h ago', n: 23 }], [now - 86_400_000, { text: '{n}d ago', n: 1 }],
      [now - 6.9 * 86_400_000, { text: '{n}d ago', n: 6 }], [now - 7 * 86_400_000, { date: now - 7 * 86_400_000 }],
      [now + 5000, { text: 'just now' }],
    ];
    for (const [time, want] of table) expect(AgeOf(time, now)).toEqual(want);
  });

  it('groups by local day: today, yesterday, else the date', () => {
    expect(DayLabelOf(at(20, 0, 1), now)).toEqual({ kind: 'today' });
    expect(DayLabelOf(at(19, 23, 59), now)).toEqual({ kind: 'yesterday' });
    expect(DayLabelOf(at(18, 12), now)).toEqual({ kind: 'date', time: at(18, 12) });
    const groups = GroupByDay([Record(at(20, 11)), Record(at(20, 1)), Record(at(19, 22)), Record(at(3, 9)), Record(at(3, 8))], now);
    expect(groups.map((g) => [g.day.kind, g.records.length])).toEqual([['today', 2], ['yesterday', 1], ['date', 2]]);
  });

  it('accepts only records with an end time', () => {
    expect([null, 3, {}, { endedAt: 'x' }, Record(now)].map(IsHistoryRecord)).toEqual([false, false, false, false, true]);
  });

  it('restores the stored settings, ignoring values of the wrong JSON type', () => {
    const current = { ...DefaultSplitSettings(), sourceFile: '/d/now.bin', pieceSize: 5 };
    const restored = RestoredSettings(Record(now, {
      pieceSize: { evil: true }, bufferSize: 'abc', destFolder: '/out', pieceNameMask: '{orf}.{num:3}', clearDestFolder: true,
      throttleMBps: 12, onlyPieces: 7, headerLines: 0, overwritePolicy: 'rename',
    }), current);
    expect(restored.pieceSize).toBe(5);
    expect(restored.bufferSize).toBe(current.bufferSize);
    expect(restored.destFolder).toBe('/out');
    expect(restored.pieceNameMask).toBe('{orf}.{num:3}');
    expect(restored.clearDestFolder).toBe(true);
    expect(restored.throttleMBps).toBe(12);
    expect(restored.onlyPieces).toBe(current.onlyPieces);
    expect(restored.headerLines).toBe(1);
    expect(restored.overwritePolicy).toBe('rename');
  });

  it('applies the overwrite policy rule of project files', () => {
    const current = DefaultSplitSettings();
    const table: [Record<string, unknown>, string][] = [
      [{ overwritePolicy: 'skip' }, 'skip'], [{ overwritePolicy: 'bogus' }, 'ask'], [{ overwritePolicy: 'bogus', overwritePieces: true }, 'overwrite'],
      [{ overwritePieces: true }, 'overwrite'], [{}, 'ask'], [{ overwritePolicy: 3 }, 'ask'],
    ];
    for (const [options, want] of table) expect(RestoredSettings(Record(now, options), { ...current, overwritePolicy: 'refuse' }).overwritePolicy).toBe(want);
  });

  it('tells a size for each piece only where the pieces were cut to the piece size', () => {
    const each = { singular: '{n} piece · {size} each', plural: '{n} pieces · {size} each', size: 1048576 };
    const count = { singular: '{n} piece', plural: '{n} pieces', size: null };
    const table: [Record<string, unknown> | null, unknown][] = [
      [null, each],                                            // an older record without its settings
      [{ sizeMode: 'size' }, each],
      [{ sizeMode: 'size', fillFromEnd: true }, each],
      [{ sizeMode: 'lines', recordsPerPiece: 10 }, count],
      [{ sizeMode: 'pattern' }, count],
      [{ sizeMode: 'count', pieceCountTarget: 3 }, count],
      [{ sizeMode: 'size', spanned: true }, count],
      [{ sizeMode: 'size', progressiveEnabled: true }, count],
    ];
    for (const [options, want] of table) expect(RecordPiecesOf({ ...Record(now, options), pieceSize: 1048576 })).toEqual(want);
  });
});
