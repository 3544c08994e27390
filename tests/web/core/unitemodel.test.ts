import {
  AskFromParams, CanUnite, CanVerify, ChecksumLine, DoneFromParams, DoneLog, DoneOutcome, FormatLabel, InspectErrorText,
  MissingCount, NameProblem, OutputPath, PieceCheck, QuestionFor, SetInfoFromJson, StartErrorText, StartParams, UniteLogFileName,
  type SetChecksum,
} from '../../../src/web/src/unite/model';

function RawSet(missing: number[] = []) {
  return SetInfoFromJson({
    format: 'raw', firstPiece: '/d/film.001', folder: '/d', originalName: 'film', fileSize: null, pieceCount: 4,
    pieces: [1, 2, 3, 4].map((n) => ({ number: n, name: `film.00${n}`, path: `/d/film.00${n}`, exists: !missing.includes(n), size: missing.includes(n) ? null : 10 })),
    warnings: [], set: null, checksum: { kind: 'none', crc32: null, sha256: null, manifest: null, fileSha256: null }, canVerifyOnly: false,
  });
}

describe('unite view model', () => {
  it('joins the output path without doubling the separator, with "/" on Linux', () => {
    const table: [string, string, string, string][] = [
      ['/home/u/out', 'film.mkv', 'linux', '/home/u/out/film.mkv'],
      ['/home/u/out/', ' film.mkv ', 'linux', '/home/u/out/film.mkv'],
      ['/', 'film.mkv', 'linux', '/film.mkv'],
      ['/home/a\\b', 'film.mkv', 'linux', '/home/a\\b/film.mkv'],
      ['C:\\out', 'film.mkv', 'windows', 'C:\\out\\film.mkv'],
      ['C:\\', 'film.mkv', 'windows', 'C:\\film.mkv'],
      ['//server/share', 'x', 'windows', '//server/share/x'],
    ];
    for (const [folder, name, platform, want] of table) expect(OutputPath(folder, name, platform)).toBe(want);
  });

  it('checks the output name', () => {
    const info = RawSet();
    const table: [string, string, string | null][] = [
      ['/d', '', 'Enter the name of the united file.'],
      ['/d', '   ', 'Enter the name of the united file.'],
      ['/d', 'a/b', 'The file name cannot contain a path separator.'],
      ['/d', 'a\\b', 'The file name cannot contain a path separator.'],
      ['/d', 'FILM.002', 'The united file cannot have the name of a piece.'],
      ['/d/', 'film.001', 'The united file cannot have the name of a piece.'],
      ['/e', 'film.002', null],
      ['/d', 'film', null],
    ];
    for (const [folder, name, want] of table) expect(NameProblem(info, folder, name)?.text ?? null).toBe(want);
  });

  it('writes the checksum line for each source', () => {
    const c = (x: Partial<SetChecksum>): SetChecksum => ({ kind: 'none', crc32: null, sha256: null, manifest: null, fileSha256: null, ...x });
    const table: [SetChecksum, string, string | null][] = [
      [c({ kind: 'sha256', manifest: '/d/film.sha256', sha256: 'ab' }), 'SHA-256 manifest (film.sha256)', null],
      [c({ kind: 'tc-crc', crc32: '0000ABCD', manifest: '/d/film.sha256' }), 'Total Commander .crc file (CRC-32 0000ABCD)', null],
      [c({ kind: 'kelvra', crc32: '12345678' }), 'CRC-32 12345678', null],
      [c({ kind: 'kelvra', crc32: '12345678', manifest: '/d/x.sha256' }), 'CRC-32 12345678', 'x.sha256'],
      [c({ kind: 'none' }), 'None: the content cannot be verified', null],
      [c({ kind: 'none', manifest: '/d/x.sha256' }), 'SHA-256 manifest (x.sha256)', null],
      [c({ kind: 'none', fileSha256: 'ff' }), 'SHA-256 ff', null],
    ];
    for (const [checksum, want, manifest] of table) {
      const line = ChecksumLine(checksum);
      const values = line.check.values ?? {};
      expect(line.check.text.replace(/\{(\w+)\}/g, (_, k) => String(values[k]))).toBe(want);
      expect(line.manifest).toBe(manifest);
    }
  });

  it('names the formats, keeping an unknown name as it came', () => {
    expect(FormatLabel('kelvra')).toEqual({ label: 'Kelvra pieces with metadata', translate: true });
    expect(FormatLabel('kelvra18')).toEqual({ label: 'Kelvra 1.x pieces', translate: true });
    expect(FormatLabel('raw')).toEqual({ label: 'Pieces without metadata, joined end to end', translate: true });
    expect(FormatLabel('<b>x</b>')).toEqual({ label: '<b>x</b>', translate: false });
  });

  it('marks two missing pieces and still allows uniting; verify only needs a checksum', () => {
    const info = RawSet([2, 3]);
    expect(MissingCount(info)).toBe(2);
    expect(info.pieces.map((p) => PieceCheck(p, undefined, 0, false).label)).toEqual(['found', 'missing', 'missing', 'found']);
    const input = { hasSet: true, running: false, inspecting: false, nameProblem: false, canVerifyOnly: info.canVerifyOnly };
    expect(CanUnite(input)).toBe(true);
    expect(CanVerify(input)).toBe(false);
    expect(CanUnite({ ...input, running: true })).toBe(false);
    expect(CanUnite({ ...input, inspecting: true })).toBe(false);
    expect(CanUnite({ ...input, nameProblem: true })).toBe(false);
    expect(CanVerify({ ...input, canVerifyOnly: true })).toBe(true);
  });

  it('counts the missing pieces an answer gives as ranges with those it lists', () => {
    const info = SetInfoFromJson({
      format: 'kelvra', pieceCount: 1000000, pieces: [{ number: 1, name: 'd.001', path: '/d/d.001', exists: true, size: 10 }],
      missingCount: 999999, missingRanges: [[2, 1000000], 'x'], checksum: {}, set: null,
    });
    expect(info.missingRanges).toEqual([[2, 1000000]]);
    expect(MissingCount(info)).toBe(999999);
    expect(MissingCount(RawSet([2]))).toBe(1);
  });

  it('shows each piece\'s end, the piece being read, or what the inspection found', () => {
    const piece = RawSet().pieces[0];
    const end = (status: string) => ({ status, size: 1, crc32: '00000000', name: 'x' });
    const table: [ReturnType<typeof end> | undefined, number, boolean, string][] = [
      [end('ok'), 1, true, 'OK'], [end('skipped'), 0, false, 'skipped'], [end('short'), 0, false, 'short'],
      [end('crcMismatch'), 0, false, 'CRC error'], [end('later'), 0, false, 'later'],
      [undefined, 1, true, 'reading'], [undefined, 1, false, 'found'], [undefined, 2, true, 'found'],
    ];
    for (const [e, current, running, want] of table) expect(PieceCheck(piece, e, current, running).label).toBe(want);
  });

  it('tells why a set cannot be read', () => {
    expect(InspectErrorText(-32010, 'Damaged metadata').text).toBe('Damaged metadata');
    expect(InspectErrorText(-32010, '').text).toBe('This file is not a piece of a set Kelvra can read.');
    expect(InspectErrorText(-32602, '').text).toBe('The piece set could not be read.');
    expect(InspectErrorText(-32602, 'Invalid params: firstPiece').text).toBe('Invalid params: firstPiece');
  });

  it('tells why a unite could not start', () => {
    const exists = StartErrorText(-32005, 'exists', { path: '/out/film.mkv' });
    expect(exists.values).toEqual({ name: 'film.mkv' });
    expect(StartErrorText(-32005, 'exists', null).values).toEqual({ name: '' });
    const table: [number | undefined, string, string][] = [
      [-32002, 'x', 'Kelvra cannot write the output file. Choose another folder or check its permissions.'],
      [-32003, 'x', 'Not enough free space for the united file. Free some space or choose another folder.'],
      [-32010, '', 'This file is not a piece of a set Kelvra can read.'],
      [-32000, 'A unite is already running', 'A unite is already running.'],
      [-32000, 'Something else', 'Something else'],
      [-32602, 'Invalid params: dest', 'Invalid params: dest'],
      [undefined, '', 'The unite could not start.'],
    ];
    for (const [code, message, want] of table) expect(StartErrorText(code, message, undefined).text).toBe(want);
  });

  it('offers Locate and Skip only for a missing or a wrong piece', () => {
    const size = (n: number) => `${n} B`;
    const ask = (queryType: string, path = '') => QuestionFor(AskFromParams({ askId: 7, queryType, param: 3, path }), size);
    const labels = (q: ReturnType<typeof ask>) => q.buttons.map((b) => `${b.label}=${b.result}`).join(',');
    expect(labels(ask('pieceMissing'))).toBe('Retry=1,Locate…=1,Skip this piece=2,Stop=0');
    expect(labels(ask('pieceInvalid'))).toBe('Retry=1,Locate…=1,Skip this piece=2,Stop=0');
    expect(labels(ask('pieceShort'))).toBe('Continue anyway=1,Stop=0');
    expect(labels(ask('pieceCrcMismatch'))).toBe('Continue anyway=1,Stop=0');
    expect(labels(ask('notEnoughSpace'))).toBe('Retry=1,Stop=0');
    expect(labels(ask('somethingNew'))).toBe('Continue=1,Stop=0');
    expect(ask('somethingNew').text.text).toBe('somethingNew');
    expect(ask('pieceMissing').text.values).toEqual({ name: 'piece 3' });
    expect(ask('pieceCrcMismatch', '/d/film.002').text.values).toEqual({ name: 'film.002' });
    expect(ask('pieceInvalid', '/d/x.bin').title.values).toEqual({ name: 'x.bin', param: 3 });
    expect(ask('notEnoughSpace').text.values).toEqual({ size: '3 B' });
  });

  it('ends a run with the right result box and log level', () => {
    const done = (x: object) => DoneFromParams({ ok: false, code: 0, message: '', dest: '', totalPieces: 0, totalBytes: 0, verified: null, ...x });
    const table: [object, boolean, string, string | null][] = [
      [{ code: -32004 }, true, 'Verification cancelled', null],
      [{ code: -32004 }, false, 'Unite cancelled', 'The partial output file was deleted.'],
      [{ ok: true, verified: true }, true, 'Set verified', 'Every piece is present and intact: the united file would match the original.'],
      [{ ok: true, verified: null }, true, 'Set checked', 'Every piece is present and readable. This set has no checksum, so the content itself could not be verified.'],
      [{ ok: true, verified: true }, false, 'File united and verified', null],
      [{ ok: true, verified: null }, false, 'File united', 'This set has no checksum: the pieces were joined as they are.'],
      [{ code: -32015 }, true, 'Set verified with errors', 'At least one check failed: the pieces do not give back the original file.'],
      [{ code: -32015 }, false, 'File united with errors', 'The united file does not match the original: a piece was skipped, damaged or short. It was kept so you can recover what is there.'],
      [{ code: -32011, message: 'Piece 2 is missing' }, false, 'Unite not completed', 'Piece 2 is missing'],
      [{ code: -32016 }, true, 'Verification not completed', null],
    ];
    for (const [params, verifyOnly, title, text] of table) {
      const outcome = DoneOutcome(done(params), verifyOnly);
      expect([outcome.title.text, outcome.text?.text ?? null]).toEqual([title, text]);
    }
    expect(DoneLog(done({ ok: true })).level).toBe('info');
    expect(DoneLog(done({ ok: true })).text.text).toBe('Done');
    expect(DoneLog(done({ code: -32004 })).level).toBe('warn');
    expect(DoneLog(done({ code: -32013 })).text.text).toBe('Not completed');
    expect(DoneLog(done({ code: -32013, message: 'bad' })).level).toBe('error');
  });

  it('builds the start request and the log export name', () => {
    const o = { overwrite: true, skipBadPieces: false, restoreMetadata: true };
    expect(StartParams('/d/a.001', '/d/a', false, o)).toEqual({ firstPiece: '/d/a.001', dest: '/d/a', options: { verifyOnly: false, ...o } });
    expect(StartParams('/d/a.001', '/d/a', true, o)).toEqual({ firstPiece: '/d/a.001', options: { verifyOnly: true, ...o } });
    expect(UniteLogFileName('/d/film.001')).toBe('film.001-unite-log.txt');
  });

  it('reads an inspection defensively', () => {
    const info = SetInfoFromJson({ format: 3, pieces: [{ number: '1', name: 5, exists: 'yes' }], checksum: null, set: 'x' });
    expect(info.format).toBe('');
    expect(info.pieces[0]).toEqual({ number: 0, name: '', path: '', exists: false, size: null });
    expect(info.checksum.kind).toBe('none');
    expect(info.canVerifyOnly).toBe(false);
  });
});
