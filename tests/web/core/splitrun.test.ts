import { execFileSync } from 'node:child_process';
import { Translator } from '../../../src/web/src/core/i18n';
import { DefaultSplitSettings, type SplitSettings } from '../../../src/web/src/split/settings';
import { SplitOptions, SplitStartRequest } from '../../../src/web/src/split/request';
import { CommandLine, CommandLineArguments, QuotePosix, QuoteWindows } from '../../../src/web/src/split/commandline';
import {
  CommonFolder, DeliverablesList, DeliverablesOf, DoneLogMessage, HistoryRecordOf, QueueDoneMessage, QuestionFor, QuestionSize,
  RevealNames, SplitDoneFromParams, StartErrorMessage, AskUserFromParams, Crc32Of, DestCheckFromReply, OverwriteNames, PiecesDeleted,
  RunStatusTitle, CompanionLine, DestCheckWarnings,
} from '../../../src/web/src/split/outcome';
import { LogHeading, LogText, ShownEntries, type LogEntry } from '../../../src/web/src/split/runlog';
import { BuildQueue, DefaultQueueDest, SamePath } from '../../../src/web/src/split/multifiles';
import { HistoryOffer, RestoreSettings } from '../../../src/web/src/split/history';
import { WrittenPieces } from '../../../src/web/src/split/pieces';

function Settings(changes: Partial<SplitSettings> = {}): SplitSettings {
  return { ...DefaultSplitSettings(), sourceFile: '/s/a.bin', destFolder: '/d', ...changes };
}
const ctx = { moveToRecycleBin: true, sourceEncoding: '', sourceHasBom: false };

describe('the split request', () => {
  it('sends a piece size of 1 when spanned', () => {
    expect(SplitStartRequest(Settings({ spanned: true }), 1048576, ctx).pieceSize).toBe(1);
    expect(SplitStartRequest(Settings(), 5000, ctx)).toMatchObject({ source: '/s/a.bin', dest: '/d', pieceSize: 5000 });
  });
  it('lines mode with CSV records never sends useOccurrence', () => {
    const o = SplitOptions(Settings({ sizeMode: 'lines', csvQuoted: true, recordRegexEnabled: true, recordRegex: 'x' }), ctx);
    expect(o.recordMode).toBe('csv');
    expect(o).not.toHaveProperty('useOccurrence');
    expect(o).not.toHaveProperty('recordSeparatorRegex');
    expect(o.recordsPerPiece).toBe(10000);
  });
  it('lines mode options', () => {
    const o = SplitOptions(Settings({ sizeMode: 'lines', recordsByPieceCount: true, pieceCountTarget: 4, recordMaxEnabled: true,
      recordMaxSize: 1.5, recordMaxUnit: 'KB', recordRegexEnabled: true, recordRegex: '^== ', recordRegexGroup: 1, recordRegexBefore: true }), ctx);
    expect(o).toMatchObject({ recordMode: 'lines', recordPieceCount: 4, recordMaxBytes: 1536, recordSeparatorRegex: '^== ',
      recordRegexGroup: 1, recordRegexCutBefore: true });
    expect(o).not.toHaveProperty('recordsPerPiece');
    expect(o).not.toHaveProperty('pieceCountTarget');
  });
  it('pattern and count mode options', () => {
    expect(SplitOptions(Settings({ sizeMode: 'pattern', occurrencePattern: '0x0A', occurrenceNumber: 3 }), ctx))
      .toMatchObject({ useOccurrence: true, occurrencePattern: '0x0A', occurrenceNumber: 3, occurrenceSplitBefore: false });
    const count = SplitOptions(Settings({ sizeMode: 'count', pieceCountTarget: 7 }), ctx);
    expect(count).toMatchObject({ useOccurrence: false, pieceCountTarget: 7 });
    expect(count).not.toHaveProperty('occurrencePattern');
    expect(SplitOptions(Settings({ sizeMode: 'count', spanned: true }), ctx)).not.toHaveProperty('pieceCountTarget');
  });
  it('a piece selection turns the app and the join scripts off', () => {
    const o = SplitOptions(Settings({ piecesEnabled: true, onlyPieces: '2-', writeJoinScript: true, writeManifest: true }), ctx);
    expect(o).toMatchObject({ createMorvel: false, writeJoinScript: false, writeManifest: true, pieces: '2-' });
    expect(o).not.toHaveProperty('sfu');
    const whole = SplitOptions(Settings({ writeJoinScript: true }), ctx);
    expect(whole).toMatchObject({ createMorvel: true, writeJoinScript: true });
    expect((whole.sfu as Record<string, unknown>).destination).toBe(3);
    expect(Object.keys(whole.sfu as object)).toHaveLength(19);
  });
  it.each([
    [{ writeCrcFile: true }, { writeCrcFile: false }],
    [{ writeCrcFile: true, noPieceHeaders: true }, { writeCrcFile: true, createMorvel: false }],
    [{ writeManifest: true, spanned: true }, { writeManifest: false }],
    [{ lowImpact: true, throttleMBps: 1.5, throttlePauseMs: 20 }, { throttleBytesPerSec: 1572864, throttlePauseMs: 20 }],
    [{ lowImpact: true }, { throttleBytesPerSec: 0, throttlePauseMs: 0 }],
    [{ progressiveEnabled: true, progressiveSizes: '10 MB; 50 mo' }, { firstPieceSizes: [10485760, 52428800] }],
    [{ fillFromEnd: true }, { fillFromEnd: true }],
    [{ overwritePolicy: 'skip' }, { overwritePolicy: 'skip' }],
    [{ overwritePolicy: 'nonsense' as 'ask' }, { overwritePolicy: 'ask' }],
  ] as [Partial<SplitSettings>, Record<string, unknown>][])('%o sends %o', (changes, expected) => {
    expect(SplitOptions(Settings(changes), ctx)).toMatchObject(expected);
  });
  it('leaves out what does not apply', () => {
    const o = SplitOptions(Settings({ throttleMBps: 5, progressiveSizes: '1k', fillFromEnd: false }), ctx);
    for (const key of ['throttleBytesPerSec', 'firstPieceSizes', 'fillFromEnd', 'pieces', 'recordMode']) expect(o).not.toHaveProperty(key);
    expect(SplitOptions(Settings({ sizeMode: 'lines', fillFromEnd: true }), ctx)).not.toHaveProperty('fillFromEnd');
  });
  it('sends the resolved policy and the byte order mark rule', () => {
    expect(SplitOptions(Settings(), { ...ctx, overwritePolicy: 'rename' }).overwritePolicy).toBe('rename');
    expect(SplitOptions(Settings({ sizeMode: 'lines' }), { ...ctx, sourceEncoding: 'utf-16le', sourceHasBom: true }).insertBOM).toBe(true);
    expect(SplitOptions(Settings({ sizeMode: 'lines' }), { ...ctx, sourceEncoding: 'utf-16le', sourceHasBom: false }).insertBOM).toBe(false);
    expect(SplitOptions(Settings({ insertBOM: true }), { ...ctx, sourceEncoding: 'utf-8-bom', sourceHasBom: true }).insertBOM).toBe(true);
    expect(SplitOptions(Settings({ insertBOM: true }), ctx).insertBOM).toBe(false);
  });
});

describe('quoting', () => {
  it.each([
    ['', "''"], ['a b', "'a b'"], ["it's", "'it'\\''s'"], ['$HOME', "'$HOME'"], ['-', '-'], ['ü', "'ü'"],
    ['plain/path_1.2:x,y=z+w@v', 'plain/path_1.2:x,y=z+w@v'], ['a`b`', "'a`b`'"], ['back\\slash', "'back\\slash'"], ['*', "'*'"],
  ])('POSIX %j is %s', (arg, quoted) => expect(QuotePosix(arg)).toBe(quoted));
  it.each([['', '""'], ['a b', '"a b"'], ['say "hi"', '"say ""hi"""'], ["it's", "it's"], ['50%', '"50%"'], ['a&b', '"a&b"'], ['-', '-']])(
    'Windows %j is %s', (arg, quoted) => expect(QuoteWindows(arg)).toBe(quoted));
  it.each(['', 'a b', "it's", '$HOME', '-', 'ü', "x'\"`$(id)`\\\n\ty", '--'])('dash and bash read %j back unchanged', (arg) => {
    for (const shell of ['bash', 'dash']) {
      const out = execFileSync(shell, ['-c', `printf '%s' ${QuotePosix(arg)}`], { encoding: 'utf8' });
      expect(out).toBe(arg);
    }
  });
});

const cl = { platform: 'linux', sourceEncoding: '', sourceHasBom: false };
describe('the command line', () => {
  it('default settings', () => {
    expect(CommandLine(Settings(), cl)).toBe("kelvrac /s/a.bin -o /d --size 1048576 --mask '{num}' --verify --overwrite-policy ask --morvel".replace("'{num}'", "'disk{num}.kvd'"));
  });
  it.each([
    [{ spanned: true, sizeMode: 'count' }, ['--spanned']],
    [{ sizeMode: 'count', pieceCountTarget: 4, fillFromEnd: true }, ['--pieces', '4', '--mask']],
    [{ sizeMode: 'count', fillFromEnd: true }, ['--from-end']],
    [{ sizeMode: 'pattern', occurrencePattern: '0x0A', occurrenceNumber: 2, occurrenceSplitBefore: true }, ['--pattern', '0x0A', '--occurrences', '2', '--before']],
    [{ sizeMode: 'pattern', occurrencePattern: '0x0A' }, ['--pattern', '0x0A']],
    [{ sizeMode: 'lines', noPieceHeaders: true, recordMaxEnabled: true, recordRegexEnabled: true, recordRegex: 'x', recordRegexGroup: 2, recordRegexBefore: true },
      ['--lines', '10000', '--max-size', '10485760', '--regex', 'x', '--regex-group', '2', '--regex-before']],
    [{ insertCustomHeader: true, customHeader: '', headerLines: 3 }, ['--header', '', '--header-lines', '3']],
    [{ sizeMode: 'lines', recordsByPieceCount: true, pieceCountTarget: 3 }, ['--pieces', '3', '--metadata']],
    [{ noPieceHeaders: true, writeCrcFile: true }, ['--no-headers', '--crc-file']],
    [{ pieceSetTitle: 'T', pieceSetAuthor: 'A', pieceSetDesc: 'D', pieceSetID: 'I' }, ['--title', 'T', '--author', 'A', '--desc', 'D', '--id', 'I']],
    [{ insertCustomHeader: true, headerLines: 3 }, ['--header', '', '--header-lines', '3']],
    [{ insertCustomHeader: true, customHeader: 'H', headerOnFirstPiece: true, headerLines: 3 }, ['--header', 'H', '--header-first']],
    [{ insertFooter: true, footer: 'F' }, ['--footer', 'F']],
    [{ reserveFirstPiece: 5, reserveOtherPieces: 6 }, ['--reserve-first', '5', '--reserve-other', '6']],
    [{ lowImpact: true, throttleMBps: 2, throttlePauseMs: 10 }, ['--throttle', '2097152', '--block-pause', '10']],
    [{ progressiveEnabled: true, progressiveSizes: '1k; 2k' }, ['--first-sizes', '1024,2048']],
    [{ piecesEnabled: true, onlyPieces: '1, 3-' }, ['--only', '1, 3-']],
    [{ writeManifest: true, writeJoinScript: true, clearDestFolder: true, bufferSize: 1048576, createMorvel: true }, ['--manifest', '--join-script', '--morvel', '--empty-dest', '--buffer', '1024']],
  ] as [Partial<SplitSettings>, string[]][])('%o holds %o in order', (changes, expected) => {
    const args = CommandLineArguments(Settings({ verifyEachPiece: false, overwritePolicy: 'refuse', createMorvel: false, ...changes }), cl);
    const at = args.indexOf(expected[0]);
    expect(at).toBeGreaterThan(0);
    expect(args.slice(at, at + expected.length)).toEqual(expected);
  });
  it('copies what the request sends: no expression with CSV records, a header count of at least 1', () => {
    const csv = CommandLineArguments(Settings({ sizeMode: 'lines', csvQuoted: true, recordRegexEnabled: true, recordRegex: 'x', recordRegexGroup: 2 }), cl);
    expect(csv).toContain('--csv');
    expect(csv.filter((a) => a.startsWith('--regex'))).toEqual([]);
    expect(SplitOptions(Settings({ sizeMode: 'lines', csvQuoted: true, recordRegexEnabled: true, recordRegex: 'x' }), ctx)).not.toHaveProperty('recordSeparatorRegex');
    for (const headerLines of [0, -2, 1.5, null as unknown as number]) {
      const s = Settings({ insertCustomHeader: true, customHeader: '', headerLines });
      expect(CommandLineArguments(s, cl)).not.toContain('--header-lines');
      expect(SplitOptions(s, ctx).headerLines).toBe(1);
    }
  });
  it('leaves out the refuse policy, an empty selection and first sizes outside size mode', () => {
    const args = CommandLineArguments(Settings({ overwritePolicy: 'refuse', piecesEnabled: true, onlyPieces: ' ', sizeMode: 'count', progressiveEnabled: true, progressiveSizes: '1k' }), cl);
    for (const a of ['--overwrite-policy', '--only', '--first-sizes']) expect(args).not.toContain(a);
  });
  it('quotes for Windows elsewhere', () => {
    expect(CommandLine(Settings({ sourceFile: 'C:\\a b.bin', destFolder: '' }), { ...cl, platform: 'windows' })).toMatch(/^kelvrac "C:\\a b\.bin" --size/);
  });
});

const fmt = (n: number, d: number) => n.toFixed(d);
describe('questions and messages', () => {
  it.each([
    [1048576, '{size} MB', '1.0'], [1572864, '{size} MB', '1.5'], [1048575, '{size} KB', '1024'], [1, '{size} KB', '1'], [0, '{size} KB', '0'],
  ])('%d bytes', (bytes, text, size) => expect(QuestionSize(bytes, fmt)).toEqual({ text, values: { size } }));
  it.each([
    ['notEnoughSpace', 'Not enough space on the destination', [['Retry', 1], ['Stop split', 0]]],
    ['pieceNotCopied', 'Piece {number} was not written completely', [['Continue anyway', 1], ['Stop split', 0]]],
    ['nextDiskRequired', 'Insert disk {number}', [['Continue', 1], ['Another folder…', 1], ['Stop split', 0]]],
    ['firstPiece', 'Insert the first disk again', [['Continue', 1], ['Another folder…', 1], ['Stop split', 0]]],
    ['nextFileRemovable', 'Ready for file {index} of {count}?', [['Continue', 1], ['Stop', 0]]],
    ['mystery', 'Kelvra needs a decision', [['Continue', 1], ['Stop split', 0]]],
  ])('%s', (queryType, title, buttons) => {
    const q = QuestionFor(AskUserFromParams({ askId: 4, queryType, param: 2, path: '/m', remainingBytes: 10 }), (n) => `${n}`);
    expect(q.title.text).toBe(title);
    expect(q.askId).toBe(4);
    expect(q.buttons.map((b) => [b.label, b.result])).toEqual(buttons);
  });
  it.each([
    [{ code: -32005, message: 'x', data: { path: '/d/disk1.kvd' } }, 'A piece with the same name already exists in the destination ({name}). Choose what to do in “If pieces already exist” on the Split page, or choose another folder.'],
    [{ code: -32005, message: 'x' }, 'A piece with the same name already exists in the destination. Choose what to do in “If pieces already exist” on the Split page, or choose another folder.'],
    [{ code: -32001, message: 'x' }, 'The source file cannot be read. Check that it still exists and is not locked by another app.'],
    [{ code: -32002, message: 'x' }, 'Kelvra cannot write to the destination folder. Choose another folder or check its permissions.'],
    [{ code: -32003, message: 'x', data: { companionBytes: 5 } }, 'The first piece also holds the Self-Uniting app and its files ({size}), so it has no room for data. Use larger pieces, or turn the app off on the Self-Uniting Properties page.'],
    [{ code: -32003, message: 'x' }, 'The pieces are too small to hold any data. Use a larger size, or turn off the piece metadata in Other properties.'],
    [{ code: -32000, message: 'A split is already running' }, 'A split is already running.'],
    [{ code: -32000, message: 'Busy elsewhere' }, 'Busy elsewhere'],
    [{ code: -1, message: '' }, 'The split could not start.'],
  ])('start error %#', (e, text) => expect(StartErrorMessage(e, String).text).toBe(text));
  it.each([
    [{ ok: true, completed: 2, count: 2, code: 0, message: '' }, 'All {count} files split.'],
    [{ ok: false, completed: 1, count: 2, code: -32004, message: 'x' }, '{completed} of {count} files split; stopped by the user.'],
    [{ ok: false, completed: 1, count: 2, code: -32001, message: 'gone' }, '{completed} of {count} files split: {message}'],
    [{ ok: false, completed: 0, count: 2, code: -32001, message: '' }, '{completed} of {count} files split: the split failed'],
  ])('queue end %#', (q, text) => expect(QueueDoneMessage(q).text).toBe(text));
  it('a split stopped with no piece is cancelled and recorded as aborted', () => {
    const done = SplitDoneFromParams({ ok: false, code: -32004, message: 'Stopped by the user', totalPieces: 0 });
    expect(DoneLogMessage(done, 0).message.text).toBe('Split cancelled. The pieces already written were deleted.');
    const record = HistoryRecordOf({ done, message: 'Stopped', source: '/s/a.bin', dest: '/d', settingsCopy: Settings(), piecesSeen: 0, bytesSeen: 0, startedAt: 5, endedAt: 9 }, () => 0.5);
    expect(record.status).toBe('aborted');
    expect(record.message).toBe('');
    expect(Object.keys(record)).toEqual(['id', 'status', 'message', 'sourceFile', 'destFolder', 'pieceSize', 'pieceCount', 'totalBytes', 'options', 'companion', 'startedAt', 'endedAt', 'sourceName']);
    expect(record.id).toBe('9' + 'i'.repeat(6));
    expect(DoneLogMessage(SplitDoneFromParams({ ok: false, code: -32004, totalPieces: 3 }), 3).plural?.n).toBe(3);
  });
});

describe('what the page says after a run', () => {
  it('knows which runs left no piece on the disk', () => {
    const table: [object, boolean][] = [
      [{ ok: false, code: -32004, totalPieces: 0 }, true],     // cancelled: the worker deleted the pieces
      [{ ok: false, code: -32004, totalPieces: 2 }, false],    // a spanned run keeps its pieces on their disks
      [{ ok: true, code: 0, totalPieces: 2 }, false],
      [{ ok: false, code: -32001, totalPieces: 0 }, false],
    ];
    for (const [params, deleted] of table) expect(PiecesDeleted(SplitDoneFromParams(params))).toBe(deleted);
  });

  it('names a run by its status, never by the stored word', () => {
    expect(['success', 'aborted', 'failed', 'bogus', 7, 'toString'].map(RunStatusTitle))
      .toEqual(['Split completed', 'Split cancelled', 'Split not completed', '', '', '']);
  });

  it('reads the destination check as the host sends it: other sets and leftovers are counts', () => {
    const check = DestCheckFromReply({ existing: ['disk1.kvd', 3], existingCount: 1, otherPieces: 2, otherExample: 'x1.kvd', leftovers: 1, leftoverExample: 'disk2.kvd.kvpart' });
    expect(check).toEqual({ existing: ['disk1.kvd'], existingCount: 1, otherPieces: true, otherExample: 'x1.kvd', leftovers: 1, leftoverExample: 'disk2.kvd.kvpart' });
    expect(DestCheckFromReply({ otherPieces: 0, otherExample: null, leftoverExample: null }))
      .toEqual({ existing: [], existingCount: 0, otherPieces: false, otherExample: '', leftovers: 0, leftoverExample: '' });
  });

  it('says once, plainly, why no Self-Uniting app was made', () => {
    const en = new Translator();
    const table: [object, boolean, string][] = [
      [{ ok: true, message: '', exe: '/d/film-unite', ini: '/d/film-unite.ini' }, true, 'Self-Uniting app film-unite added'],
      [{ ok: false, message: 'Not created: the split did not complete', exe: '', ini: '' }, false, 'Self-Uniting app not created: the split did not complete'],
      [{ ok: false, message: 'Kein Programm', exe: '', ini: '' }, false, 'Self-Uniting app not created: the split did not complete'],
      [{ ok: false, message: 'The program file could not be copied.', exe: '', ini: '' }, true, 'Self-Uniting app not created: The program file could not be copied.'],
    ];
    for (const [companion, splitOk, want] of table) {
      const line = CompanionLine(SplitDoneFromParams({ companion }).companion!, splitOk);
      expect(en.Translate(line.text, line.values), want).toBe(want);
    }
  });

  it('warns of the pieces in the destination except those the last good split has just written', () => {
    const reply = DestCheckFromReply({ existing: ['disk1.kvd', 'disk2.kvd'], existingCount: 2, otherPieces: 1, otherExample: 'x1.kvd', leftovers: 1, leftoverExample: 'a.kvpart' });
    const others = { otherPieces: true, otherExample: 'x1.kvd', leftovers: 1, leftoverExample: 'a.kvpart' };
    const table: [string, string, number][] = [
      ['{"dest":"/d"}', '', 2],                          // no good split yet
      ['{"dest":"/d"}', '{"dest":"/d"}', 0],             // the same settings: its own pieces
      ['{"dest":"/e"}', '{"dest":"/d"}', 2],             // the settings changed since
    ];
    for (const [key, writtenSetKey, count] of table) {
      const shown = DestCheckWarnings({ key, ...reply }, writtenSetKey);
      expect(shown, `${key} ${writtenSetKey}`).toEqual({ ...others, existing: count ? ['disk1.kvd', 'disk2.kvd'] : [], existingCount: count });
    }
  });

  it('names the pieces to overwrite with their folders when several files share the names', () => {
    expect(OverwriteNames([{ dest: '/d/a', existing: ['disk1.kvd', 'disk2.kvd'] }])).toEqual(['disk1.kvd', 'disk2.kvd']);
    expect(OverwriteNames([{ dest: '/d/My Split Files/a/', existing: ['disk1.kvd'] }, { dest: '/d/My Split Files/b', existing: ['disk1.kvd'] }]))
      .toEqual(['/d/My Split Files/a/disk1.kvd', '/d/My Split Files/b/disk1.kvd']);
    expect(OverwriteNames([{ dest: 'C:\\out\\a', existing: ['disk1.kvd'] }, { dest: '/', existing: ['disk1.kvd'] }]))
      .toEqual(['C:\\out\\a\\disk1.kvd', '/disk1.kvd']);
    const many = Array.from({ length: 15 }, (_, i) => `disk${i + 1}.kvd`);
    expect(OverwriteNames([{ dest: '/a', existing: many }, { dest: '/b', existing: many }])).toHaveLength(20);
  });
});

describe('deliverables', () => {
  const done = SplitDoneFromParams({ ok: true, pieces: [{ number: 2, name: '/d/b.002' }, { number: 1, name: '/d/b.001' }],
    companion: { ok: true, exe: '/d/Morvel', ini: '/d/Morvel.ini' }, manifest: '/d/b.sha256', crcFile: '', joinScripts: ['/d/join.sh'] });
  it('lists pieces then the other files', () => {
    const d = DeliverablesOf('/d', done, []);
    expect(d.pieces).toEqual(['b.001', 'b.002']);
    expect(DeliverablesList(d, (a, b) => `pieces ${a} … ${b}`)).toBe('pieces b.001 … b.002, Morvel, Morvel.ini, b.sha256, join.sh');
    expect(DeliverablesList({ folder: '/d', pieces: ['only.001'], others: [] }, () => 'unused')).toBe('only.001');
  });
  it('reveals at most 100 pieces plus the companions', () => {
    const many = { folder: '/d', pieces: Array.from({ length: 250 }, (_, i) => `p${i + 1}`), others: ['x.sha256'] };
    const names = RevealNames(many);
    expect(names).toHaveLength(101);
    expect(names[99]).toBe('p100');
    expect(names[100]).toBe('x.sha256');
  });
  it.each([
    [['/a/b/c', '/a/b/c/'], '/a/b/c'], [['/a/b/c', '/a/b/d'], '/a/b'], [['/x', '/y'], '/x'], [['/a'], '/a'],
  ])('common folder of %o is %s', (folders, common) => expect(CommonFolder(folders)).toBe(common));
});

describe('pieces in number order', () => {
  it('appends in order and places late ones by binary search', () => {
    const p = new WrittenPieces();
    for (const n of [1, 2, 5, 3, 4, 7, 6]) p.Put(n, `p${n}`, n * 10, n);
    p.Put(3, 'again', 1, 1);
    expect(p.numbers).toEqual([1, 2, 3, 4, 5, 6, 7]);
    expect(p.names[2]).toBe('again');
    expect(p.TotalBytes()).toBe(280 - 30 + 1);
  });
  it('keeps a piece left as it was when the end of the run lists it again without a CRC', () => {
    const p = new WrittenPieces();
    p.Put(1, 'a.001', 10, Crc32Of(null), true);
    p.Put(2, 'a.002', 10, Crc32Of('0000BEEF'), false);
    const done = SplitDoneFromParams({ ok: true, pieces: [{ number: 1, name: 'a.001', size: 10, crc32: null }, { number: 2, name: 'a.002', size: 12, crc32: 'F5A38100' }] });
    for (const piece of done.pieces) p.Put(piece.number, piece.name, piece.size, piece.crc32);
    expect([p.skipped, p.crcs, p.sizes]).toEqual([[true, false], [-1, 0xF5A38100], [10, 12]]);
  });
  it.each([['F5A38100', 0xF5A38100], ['00000000', 0], ['ffffffff', 0xFFFFFFFF], [null, -1], [12, -1], ['F5A3810', -1], ['G5A38100', -1]])(
    'reads the CRC %j', (text, crc) => expect(Crc32Of(text)).toBe(crc));
  it('keeps a million pieces', () => {
    const p = new WrittenPieces();
    for (let n = 1; n <= 1_000_000; ++n) p.Put(n, '', 1, 0);
    p.Put(0, '', 1, 0);
    expect(p.length).toBe(1_000_001);
    expect(p.numbers[0]).toBe(0);
  });
});

describe('the log', () => {
  const entries: LogEntry[] = [
    { time: new Date(2026, 0, 2, 3, 4, 5).getTime(), level: 'info', text: 'one' },
    { time: new Date(2026, 0, 2, 3, 4, 6).getTime(), level: 'error', text: 'two\nlines' },
  ];
  it('exports with LF line ends and indented continuation lines', () => {
    const text = LogText(entries, { heading: LogHeading('4.0.0', 'Split', 'a.bin'), translateLevel: (l) => l, lineEnd: '\n' });
    expect(text).toBe('Kelvra 4.0.0 – Split – a.bin\n\n2026-01-02 03:04:05  Info  one\n2026-01-02 03:04:06  Error  two\n' + ' '.repeat(28) + 'lines\n');
    expect(text).not.toContain('\r');
    expect(LogText(entries, { heading: 'h', translateLevel: (l) => l, lineEnd: '\r\n' }).endsWith('lines\r\n')).toBe(true);
  });
  it('shows the last 2000', () => {
    const many = Array.from({ length: 2500 }, (_, i) => ({ time: 0, level: 'info' as const, text: String(i) }));
    const shown = ShownEntries(many);
    expect(shown).toHaveLength(2000);
    expect(shown[0].text).toBe('500');
  });
});

describe('multiple files', () => {
  it.each([
    ['/home/u/film.mkv', '', '/home/u/My Split Files/film'],
    ['/home/u/film.mkv', '/out/', '/out/My Split Files/film'],
    ['/home/u/.bashrc', '/out', '/out/My Split Files/.bashrc'],
    ['/home/u/a.b.c', '/out/My Split Files/old', '/out/My Split Files/a.b'],
    ['/home/u/a', '/x/my split files/old', '/x/My Split Files/a'],
    ['/home/back\\slash/f.txt', '', '/home/back\\slash/My Split Files/f'],
    ['/f.txt', '', '/My Split Files/f'],
  ])('%s into %j goes to %s', (source, dest, expected) => expect(DefaultQueueDest(source, dest, 'linux')).toBe(expected));
  it('drops duplicate sources', () => {
    expect(BuildQueue(['/a/x', '/a/x/', '/a/y'], '/o', 'linux').map((f) => f.source)).toEqual(['/a/x', '/a/y']);
    expect(SamePath('/A/x', '/a/x', 'linux')).toBe(false);
    expect(SamePath('C:\\A\\x', 'c:/a/x/', 'windows')).toBe(true);
  });
});

describe('the history offer', () => {
  const record = (changes: object) => ({ id: '1', status: 'success', message: '', sourceFile: '/s/a.bin', destFolder: '/d', pieceSize: 5,
    pieceCount: 2, totalBytes: 10, options: { sourceFile: '/s/a.bin', pieceSize: 5, pieceSetID: 'old' }, companion: null, startedAt: 1, endedAt: 2, sourceName: 'a.bin', ...changes });
  it.each([
    [[record({})], true, true],
    [[record({ options: { sourceFile: '/s/a.bin', pieceSize: 1048576, pieceSetID: 'old' } })], false, false],
    [[record({ status: 'failed' })], false, false],
    [[record({ sourceFile: '/other/a.bin' })], true, false],
    [[record({ sourceFile: '/other/A.BIN' })], false, false],
  ])('%#', (history, offered, sameFile) => {
    const offer = HistoryOffer(history, Settings(), 'linux');
    expect(offer !== null).toBe(offered);
    if (offer) expect(offer.sameFile).toBe(sameFile);
  });
  it('restores the settings but keeps the source', () => {
    expect(RestoreSettings(record({}) as never, Settings({ sourceFile: '/new' }))).toMatchObject({ sourceFile: '/new', pieceSize: 5 });
  });
});
