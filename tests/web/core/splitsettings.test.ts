import {
  ChangeOpenAfter, ChangePieceFormat, ChangeSizeMode, ChangeWaitForEnd, DefaultSplitSettings, LargestExactUnit, MorvelActive,
  TypedSize, kDefaultMask, kLinesMask, kRawMask, kSettingKeys, type SplitSettings,
} from '../../../src/web/src/split/settings';
import { ExpandMask, MaskProblemOf } from '../../../src/web/src/split/naming';
import { EffectivePieceSize, EstimatePieceCount, EstimatePieces, PieceOverhead, SizeOverLimit } from '../../../src/web/src/split/estimate';
import { SettingsProblems, type ValidationContext } from '../../../src/web/src/split/validation';
import { FirstProblemText } from '../../../src/web/src/split/summary';

function Settings(changes: Partial<SplitSettings> = {}): SplitSettings {
  return { ...DefaultSplitSettings(), ...changes };
}

const noOverhead = { first: 0, other: 0 };

describe('defaults', () => {
  it('hold the documented values', () => {
    const s = DefaultSplitSettings('W', 'A');
    expect(s.pieceSize).toBe(1048576);
    expect(s.overwritePolicy).toBe('ask');
    expect(s.openFolderWhenDone && s.verifyEachPiece && s.createMorvel && s.sfuIgnoreSize && s.sfuAskOverwrite).toBe(true);
    expect(s.bufferSize).toBe(65536);
    expect(s.throttleMBps).toBeNull();
    expect(s.sizeMode).toBe('size');
    expect([s.pieceCountTarget, s.recordsPerPiece, s.recordMaxSize, s.recordMaxUnit]).toEqual([2, 10000, 10, 'MB']);
    expect([s.occurrenceNumber, s.headerLines, s.sfuDestination]).toEqual([1, 1, 3]);
    expect(s.pieceNameMask).toBe('disk{num}.kvd');
    expect([s.sfuWelcome, s.sfuAboutMessage]).toEqual(['W', 'A']);
    expect(DefaultSplitSettings().sfuWelcome.startsWith('Welcome to this app. It will restore the following file:')).toBe(true);
    for (const p of ['{filename}', '{desc}', '{size}', '{fullsize}', '{piececount}']) expect(DefaultSplitSettings().sfuWelcome).toContain(p);
  });
  it('list the keys in project order', () => {
    expect(kSettingKeys.slice(0, 4)).toEqual(['sourceFile', 'destFolder', 'pieceSize', 'clearDestFolder']);
    expect(kSettingKeys[kSettingKeys.length - 1]).toBe('sfuLanguageFile');
  });
});

describe('lines mode', () => {
  it.each([
    ['/d/data.csv', true, true],
    ['/d/data.TSV', true, false],
    ['/d/app.log', true, false],
    ['/d/notes.txt', false, false],
    ['/d/a.csv/b', false, false],
  ])('entering with %s: header %s, csv %s', (source, header, csv) => {
    const s = Settings({ sourceFile: source });
    ChangeSizeMode(s, 'lines', { noPieceHeadersBefore: false });
    expect(s.noPieceHeaders).toBe(true);
    expect(s.pieceNameMask).toBe(kLinesMask);
    expect(s.insertCustomHeader).toBe(header);
    expect(s.csvQuoted).toBe(csv);
  });

  it('leaving turns metadata back on only when it was on before', () => {
    const memory = { noPieceHeadersBefore: false };
    const s = Settings({ sourceFile: '/d/data.csv' });
    ChangeSizeMode(s, 'lines', memory);
    ChangeSizeMode(s, 'size', memory);
    expect([s.noPieceHeaders, s.pieceNameMask, s.insertCustomHeader, s.sizeMode]).toEqual([false, kDefaultMask, false, 'size']);

    const raw = Settings({ noPieceHeaders: true, pieceNameMask: 'p{num}' });
    ChangeSizeMode(raw, 'lines', memory);
    expect(raw.pieceNameMask).toBe('p{num}');
    ChangeSizeMode(raw, 'count', memory);
    expect(raw.noPieceHeaders).toBe(true);     // it never turns metadata off on the way out
  });

  it('keeps a header that has text and a mask that was changed', () => {
    const memory = { noPieceHeadersBefore: false };
    const s = Settings({ sourceFile: '/d/a.txt' });
    ChangeSizeMode(s, 'lines', memory);
    Object.assign(s, { insertCustomHeader: true, customHeader: 'H0x0A', pieceNameMask: 'x{num}' });
    ChangeSizeMode(s, 'pattern', memory);
    expect([s.insertCustomHeader, s.pieceNameMask]).toEqual([true, 'x{num}']);
  });

  it('switching between other modes changes nothing else', () => {
    const s = Settings();
    ChangeSizeMode(s, 'count', { noPieceHeadersBefore: false });
    expect({ ...s, sizeMode: 'size' }).toEqual(Settings());
  });
});

describe('piece format and the app options', () => {
  it('raw pieces change the default mask and back', () => {
    const s = Settings();
    ChangePieceFormat(s, true);
    expect([s.noPieceHeaders, s.pieceNameMask, MorvelActive(s)]).toEqual([true, kRawMask, false]);
    ChangePieceFormat(s, false);
    expect([s.noPieceHeaders, s.pieceNameMask, MorvelActive(s)]).toEqual([false, kDefaultMask, true]);
    expect(MorvelActive(Settings({ piecesEnabled: true }))).toBe(false);
  });
  it('open, wait and delete depend on each other', () => {
    const s = Settings({ sfuOpenAfter: true, sfuWaitForEnd: true, sfuDeleteAfterRun: true });
    ChangeWaitForEnd(s, false);
    expect([s.sfuOpenAfter, s.sfuWaitForEnd, s.sfuDeleteAfterRun]).toEqual([true, false, false]);
    Object.assign(s, { sfuWaitForEnd: true, sfuDeleteAfterRun: true });
    ChangeOpenAfter(s, false);
    expect([s.sfuOpenAfter, s.sfuWaitForEnd, s.sfuDeleteAfterRun]).toEqual([false, false, false]);
  });
});

describe('sizes typed with a unit', () => {
  it.each([
    [1048576, 'MB'], [4294967295, 'B'], [3 * 1073741824, 'GB'], [2048, 'KB'], [1536, 'B'], [1, 'B'], [0, 'B'],
  ] as [number, string][])('%d is shown in %s', (bytes, unit) => expect(LargestExactUnit(bytes)).toBe(unit));
  it.each([
    [1.5, 'MB', 1572864], [0.4, 'B', null], [0.5, 'B', 1], [0, 'KB', null], [-1, 'KB', null], [Number.NaN, 'B', null], [2, 'GB', 2147483648],
  ] as [number, 'B' | 'KB' | 'MB' | 'GB', number | null][])('%d %s gives %s', (v, unit, bytes) => expect(TypedSize(v, unit)).toBe(bytes));
});

describe('name masks', () => {
  it.each([
    ['disk{num}.kvd', 'film.mkv', 7, 'disk7.kvd'],
    ['{ofw}_{oru}{ore}', 'data.tar.gz', 7, 'data.tar_007.gz'],
    ['{ORF}.{Oru}', 'film.mkv', 12, 'film.mkv.012'],
    ['{ofw}{ore}-{num}', 'README', 1000, 'README-1000'],
    ['{x}{num}', 'a', 2, '{x}2'],
  ])('%s for %s piece %d is %s', (mask, source, n, name) => expect(ExpandMask(mask, source, n)).toBe(name));
  it.each([
    ['', 'empty'], ['disk.kvd', 'noNumber'], ['{NUM}', null], ['{oru}', null], ['a:{num}', 'forbidden'], ['a/b{num}', 'forbidden'],
  ])('%j: %s', (mask, kind) => expect(MaskProblemOf(mask)?.kind ?? null).toBe(kind));
});

describe('estimates', () => {
  it('count mode: 3 pieces of a 1000-byte source with 180 + 180 is 514', () => {
    expect(EffectivePieceSize(Settings({ sizeMode: 'count', pieceCountTarget: 3 }), 1000, { first: 180, other: 180 })).toBe(514);
  });
  const FAT32 = 4294967295;
  it.each([
    [{ pieceSize: FAT32 + 1 }, null, FAT32, FAT32 + 1],
    [{ pieceSize: FAT32 }, null, FAT32, 0],
    [{ pieceSize: FAT32 + 1 }, null, null, 0],
    [{ pieceSize: FAT32 + 1, spanned: true }, null, FAT32, 0],
    [{ pieceSize: FAT32 + 1, sizeMode: 'lines' as const }, null, FAT32, 0],
    [{ sizeMode: 'count' as const, pieceCountTarget: 2 }, 10 * FAT32, FAT32, 5 * FAT32],
    [{ sizeMode: 'count' as const, pieceCountTarget: 20 }, 10 * FAT32, FAT32, 0],
    [{ sizeMode: 'count' as const, pieceCountTarget: 2 }, null, FAT32, 0],
  ])('file-system limit %#', (changes, source, limit, over) => {
    expect(SizeOverLimit(Settings(changes), source, noOverhead, limit)).toBe(over);
  });
  it.each([
    [3 * 1048576, 1048576, noOverhead, null, 3],
    [3 * 1048576 + 1, 1048576, noOverhead, null, 4],
    [10, 100, { first: 90, other: 50 }, null, 1],
    [11, 100, { first: 90, other: 50 }, null, 2],
    [61, 100, { first: 90, other: 50 }, null, 3],
    [10, 100, { first: 100, other: 50 }, null, 0],
    [10, 50, { first: 10, other: 50 }, null, 0],
    [1000, 100, noOverhead, [10, 20], 12],
    [30, 100, noOverhead, [10, 20], 2],
    [31, 100, noOverhead, [10, 20], 3],
    [1000, 100, { first: 10, other: 0 }, [10, 20], 0],
  ] as [number, number, { first: number; other: number }, number[] | null, number][])(
    'source %d, size %d, overhead %o, first sizes %o: %d pieces', (source, size, o, first, n) => {
      expect(EstimatePieceCount(source, size, o, first)).toBe(n);
    });
  it('first and last pieces', () => {
    const o = { first: 100, other: 50 };
    expect(EstimatePieces(Settings({ pieceSize: 1000 }), 2000, o)).toEqual({ count: 3, size: 1000, first: 1000, last: 2000 - 900 - 950 + 50 });
    expect(EstimatePieces(Settings({ pieceSize: 1000 }), 500, o)).toEqual({ count: 1, size: 1000, first: 600, last: 600 });
    const filled = EstimatePieces(Settings({ pieceSize: 1000, fillFromEnd: true }), 2000, o)!;
    expect(filled).toEqual({ count: 3, size: 1000, first: 2000 - 2 * 950 + 100, last: 1000 });
    expect(EstimatePieces(Settings({ progressiveEnabled: true, progressiveSizes: '200, 300' }), 1000, o))
      .toEqual({ count: 3, size: 1048576, first: 200, last: 1000 - 100 - 250 + 50 });
    expect(EstimatePieces(Settings({ spanned: true }), 1000, o)).toBeNull();
    expect(EstimatePieces(Settings({ sizeMode: 'lines' }), 1000, o)).toBeNull();
    expect(EstimatePieces(Settings(), null, o)).toBeNull();
  });
  it('counts the app in piece 1 only when it is not ignored', () => {
    expect(PieceOverhead(Settings({ reserveFirstPiece: 5, reserveOtherPieces: 7 }), { first: 10, other: 20 }, 1000)).toEqual({ first: 15, other: 27 });
    expect(PieceOverhead(Settings({ sfuIgnoreSize: false }), { first: 10, other: 20 }, 1000)).toEqual({ first: 1010, other: 20 });
    expect(PieceOverhead(Settings({ sfuIgnoreSize: false, noPieceHeaders: true }), { first: 10, other: 20 }, 1000)).toEqual({ first: 10, other: 20 });
  });
});

function Context(changes: Partial<ValidationContext> = {}): ValidationContext {
  return { sourceSize: 10000, morvelReserve: 0, sourceEncoding: '', formatSize: (n) => `${n} B`, ...changes };
}
function FirstProblem(s: Partial<SplitSettings>, c: Partial<ValidationContext> = {}, o = noOverhead): string | null {
  const p = SettingsProblems(Settings(s), Context(c), o)[0];
  if (!p) return null;
  const text = p.message.text.replace(/\{(\w+)\}/g, (w, k) => String(p.message.values?.[k] ?? w));
  return p.section === 'naming' ? `File naming: ${text}` : p.section === 'other' ? `Other properties: ${text}` : text;
}

describe('settings problems', () => {
  it.each([
    [{}, {}, null],
    [{ pieceSize: 0 }, {}, 'Enter a valid piece size.'],
    [{ pieceSize: 1.5 }, {}, 'Enter a valid piece size.'],
    [{ progressiveEnabled: true, progressiveSizes: 'ten' }, {}, 'Type the sizes of the first pieces, separated by commas, such as 10 MB, 50 MB, 250 MB.'],
    [{ progressiveEnabled: true, progressiveSizes: Array(1001).fill('1k').join(',') }, {}, 'List at most 1000 sizes for the first pieces.'],
    [{ progressiveEnabled: true, progressiveSizes: Array(1000).fill('1k').join(',') }, {}, null],
    [{ progressiveEnabled: true, progressiveSizes: '10, 5' }, {}, 'Filling', { fill: true }],
    [{ progressiveEnabled: true, progressiveSizes: '1k', fillFromEnd: true }, {}, 'Filling the pieces from the end cannot be combined with the sizes of the first pieces.'],
    [{ sizeMode: 'count', pieceCountTarget: 0 }, {}, 'Enter the number of pieces (1 or more).'],
    [{ sizeMode: 'count', pieceCountTarget: 10001 }, {}, 'There cannot be more pieces than bytes in the source file.'],
    [{ sizeMode: 'count', pieceCountTarget: 10000 }, {}, null],
    [{ sizeMode: 'pattern' }, {}, 'Enter the pattern to split on.'],
    [{ sizeMode: 'pattern', occurrencePattern: '0x0Z' }, {}, 'Write each byte code as 0x followed by two hex digits, such as 0x0D.'],
    [{ sizeMode: 'pattern', occurrencePattern: 'a'.repeat(256) }, {}, 'The pattern is limited to 255 bytes.'],
    [{ sizeMode: 'pattern', occurrencePattern: '0x0A', occurrenceNumber: 0 }, {}, 'Enter how many occurrences each piece holds (1 or more).'],
    [{ sizeMode: 'lines', recordMaxEnabled: true, recordMaxSize: 0.1, recordMaxUnit: 'B' }, {}, 'Enter a maximum piece size of at least one byte.'],
    [{ sizeMode: 'lines', recordRegexEnabled: true }, {}, 'Enter the regular expression that ends each record.'],
    [{ sizeMode: 'lines', recordRegexEnabled: true, recordRegex: 'x', recordRegexGroup: -1 }, {}, 'Enter the group number of the cut (0 = the whole match).'],
    [{ sizeMode: 'lines', recordRegexEnabled: true, recordRegex: 'x' }, { sourceEncoding: 'utf-16le' }, 'A regular expression reads bytes: it cannot end the records of a UTF-16 or UTF-32 file. Turn it off to split by lines.'],
    [{ sizeMode: 'lines', recordRegexEnabled: true, csvQuoted: true }, {}, null],
    [{ sizeMode: 'lines', recordsPerPiece: 0 }, {}, 'Enter how many lines each piece holds (1 or more).'],
    [{ sizeMode: 'lines', recordsByPieceCount: true, pieceCountTarget: 0, recordsPerPiece: 0 }, {}, 'Enter the number of pieces (1 or more).'],
    [{ spanned: true, pieceSize: 0 }, {}, null],
    [{ pieceNameMask: '' }, {}, 'File naming: Enter a name mask.'],
    [{ pieceNameMask: 'piece.kvd' }, {}, 'File naming: Add {num} or {oru} so each piece gets its own name.'],
    [{ pieceNameMask: 'a?{num}|' }, {}, 'File naming: File names cannot contain ? |'],
    [{ pieceSize: 0, pieceNameMask: '' }, {}, 'Enter a valid piece size.'],
    [{ insertCustomHeader: true, customHeader: '0x0' }, {}, 'Other properties: Write each byte code as 0x followed by two hex digits, such as 0x0D.'],
    [{ insertCustomHeader: true, customHeader: '' }, {}, null],
    [{ insertFooter: true, footer: '0xGG' }, {}, 'Other properties: Write each byte code as 0x followed by two hex digits, such as 0x0D.'],
    [{ insertFooter: false, footer: '0xGG' }, {}, null],
    [{ reserveFirstPiece: 1.5 }, {}, 'Other properties: enter the reserved space as a whole number of bytes.'],
    [{ bufferSize: 1023 }, {}, 'Split options: enter a buffer size from 1 to 65536 KB.'],
    [{ bufferSize: 67108865 }, {}, 'Split options: enter a buffer size from 1 to 65536 KB.'],
    [{ lowImpact: true, throttleMBps: -1 }, {}, 'Low impact mode: enter the maximum rate in MB/s (0 = no rate limit).'],
    [{ lowImpact: true, throttlePauseMs: 60001 }, {}, 'Low impact mode: enter a pause from 0 to 60000 ms.'],
    [{ lowImpact: false, throttlePauseMs: 60001 }, {}, null],
    [{ overwritePolicy: 'skip', spanned: true }, {}, 'Split options: “Skip existing pieces” does not work with disk-spanned pieces.'],
    [{ piecesEnabled: true }, {}, 'Only create these pieces: type the piece numbers, such as 1, 3-5, 37-.'],
    [{ piecesEnabled: true, onlyPieces: '5-3' }, {}, 'Only create these pieces: type the piece numbers, such as 1, 3-5, 37-.'],
    [{ piecesEnabled: true, onlyPieces: '2-' }, {}, null],
  ] as [Partial<SplitSettings>, Partial<ValidationContext>, string | null, unknown?][])('%# %o', (s, c, expected, flags) => {
    if (flags) expect(FirstProblem({ ...s, fillFromEnd: true }, c)).toBe('Filling the pieces from the end cannot be combined with the sizes of the first pieces.');
    else expect(FirstProblem(s, c)).toBe(expected);
  });

  it('names the piece of the list that cannot hold data', () => {
    expect(FirstProblem({ progressiveEnabled: true, progressiveSizes: '1k, 100' }, {}, { first: 50, other: 100 }))
      .toBe('Piece 2 of the list is too small to hold data: each piece also holds 100 bytes of metadata and reserved space.');
  });

  it('blames the app in piece 1 only when the set would fit without it', () => {
    const o = { first: 100 + 5000, other: 100 };
    expect(FirstProblem({ pieceSize: 1000, sfuIgnoreSize: false }, { morvelReserve: 5000 }, o))
      .toBe('The first piece also holds the Self-Uniting app and its files (5000 B), so it has no room for data. Use larger pieces, or turn the app off on the Self-Uniting Properties page.');
    expect(FirstProblem({ pieceSize: 100 }, {}, { first: 100, other: 100 }))
      .toBe('The pieces are too small: each one also holds 100 bytes of metadata and reserved space. Use a larger size, or turn off the piece metadata in Other properties.');
  });
});

describe('Self-Uniting settings block the start as the host would refuse them', () => {
  const texts = {
    formatSize: (n: number) => `${n} B`,
    translate: (text: string, values?: Record<string, string | number>) => text.replace(/\{(\w+)\}/g, (w, k) => String(values?.[k] ?? w)),
    plural: (one: string, many: string, n: number) => (n === 1 ? one : many).replace('{n}', String(n)),
  };
  const Problem = (s: Partial<SplitSettings>) => FirstProblemText({
    settings: Settings(s), sourceSize: 10000, hostOverhead: noOverhead, morvelReserve: 0, sourceEncoding: '', multipleCount: 1,
  }, texts);
  it.each([
    [{ sfuProgramName: 'my:app' }, 'Self-Uniting app: A file name cannot contain :'],
    [{ sfuProgramName: 'a<b>|"c' }, 'Self-Uniting app: A file name cannot contain " < > |'],
    [{ sfuProgramName: 'tab\there' }, 'Self-Uniting app: A file name cannot contain control characters.'],
    [{ sfuProgramName: 'Morvel-app' }, ''],
    [{ sfuProgramName: 'my:app', createMorvel: false }, ''],            // no app, nothing sent
    [{ sfuProgramName: 'my:app', noPieceHeaders: true }, ''],           // raw pieces carry no app
    [{ sfuDestination: 5, sfuCustomFolder: ' \t' }, 'Self-Uniting app: Enter the folder, or choose another place.'],
    [{ sfuDestination: 5, sfuCustomFolder: '/srv/out' }, ''],
    [{ sfuDestination: 3, sfuCustomFolder: '' }, ''],
    [{ pieceNameMask: '', sfuProgramName: 'my:app' }, 'File naming: Enter a name mask.'],   // the pages' own order
  ] as [Partial<SplitSettings>, string][])('%# %o', (s, expected) => {
    expect(Problem(s)).toBe(expected);
  });
});
