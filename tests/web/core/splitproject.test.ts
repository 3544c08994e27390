import { DefaultSplitSettings, type SplitSettings } from '../../../src/web/src/split/settings';
import { ProjectText, ReadProject, SuggestedProjectName, LooksLikeXml, RecentProjectEntry, RecentProjects, IsProjectEntryOf } from '../../../src/web/src/split/project';
import { PushFront } from '../../../src/web/src/core/prefs';
import { CollectLegacyKeys, Extended80, ReadLegacyProject } from '../../../src/web/src/split/legacyproject';
import { ParseXml } from '../../../src/web/src/core/xml';

const kOrder = 'sourceFile, destFolder, pieceSize, clearDestFolder, overwritePolicy, openFolderWhenDone, verifyEachPiece, createMorvel, bufferSize, lowImpact, throttleMBps, throttlePauseMs, spanned, sizeMode, pieceCountTarget, recordsPerPiece, recordsByPieceCount, csvQuoted, recordMaxEnabled, recordMaxSize, recordMaxUnit, progressiveEnabled, progressiveSizes, fillFromEnd, piecesEnabled, pieces, recordRegexEnabled, recordRegex, recordRegexGroup, recordRegexBefore, occurrencePattern, occurrenceNumber, occurrenceSplitBefore, pieceNameMask, noPieceHeaders, insertCustomHeader, customHeader, headerLines, headerOnFirstPiece, insertFooter, footer, insertBOM, reserveFirstPiece, reserveOtherPieces, pieceSetTitle, pieceSetAuthor, pieceSetDesc, pieceSetID, writeCrcFile, writeManifest, writeJoinScript, sfuProgramName, sfuIgnoreSize, sfuWelcome, sfuMessageAtStart, sfuMessageAtEnd, sfuAboutMessage, sfuDestination, sfuCustomFolder, sfuLockDestination, sfuAskOverwrite, sfuOpenAfter, sfuWaitForEnd, sfuDeleteAfterRun, sfuOpenParams, sfuAutoClose, sfuAutoStart, sfuSilent, sfuHeaderImage, sfuLanguageFile'.split(', ');

function Changed(): SplitSettings {
  return {
    ...DefaultSplitSettings(), sourceFile: '/home/u/film \\ 1.mkv', destFolder: '/tmp/out', pieceSize: 3000,
    overwritePolicy: 'rename', throttleMBps: 1.25, sizeMode: 'pattern', occurrencePattern: '0x0D0x0A', onlyPieces: '1, 3-',
    piecesEnabled: true, customHeader: 'é0x00', pieceSetID: 'set', sfuDestination: 5, sfuWelcome: 'hi\n{filename}',
  };
}

describe('project files', () => {
  it('are written in the settings order and read back to the same settings', () => {
    const text = ProjectText(Changed(), new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)));
    const parsed = JSON.parse(text);
    expect(Object.keys(parsed)).toEqual(['format', 'version', 'savedAt', 'project']);
    expect([parsed.format, parsed.version, parsed.savedAt]).toEqual(['kelvra-config', 5, '2026-01-02T03:04:05.006Z']);
    expect(Object.keys(parsed.project)).toEqual(kOrder);
    expect(parsed.project.pieces).toBe('1, 3-');
    expect(text.split('\n')[1]).toBe('  "format": "kelvra-config",');
    const read = ReadProject(text, DefaultSplitSettings());
    expect(read.ok && read.settings).toEqual(Changed());
  });

  it.each([
    ['{"format":"kelvra-config","version":4,"project":{"pieceSize":5}}', { pieceSize: 5, overwritePolicy: 'ask' }],
    ['{"format":"kelvra-config","project":{"overwritePieces":true}}', { overwritePolicy: 'overwrite' }],
    ['{"format":"kelvra-config","project":{"overwritePolicy":"skip","overwritePieces":true}}', { overwritePolicy: 'skip' }],
    ['{"format":"kelvra-config","project":{"overwritePolicy":"wipe"}}', { overwritePolicy: 'ask' }],
    ['{"format":"kelvra-config","project":{"pieces":7}}', { onlyPieces: '' }],
    ['{"format":"kelvra-config","project":{"headerLines":0}}', { headerLines: 1 }],
    ['{"format":"kelvra-config","project":{"headerLines":2.5}}', { headerLines: 1 }],
    ['{"format":"kelvra-config","project":{"headerLines":3,"unknownKey":1}}', { headerLines: 3 }],
    // Values of another JSON type than the setting's default are ignored; the rate may be null.
    ['{"format":"kelvra-config","project":{"pieceSize":"5","bufferSize":{"a":1},"spanned":"true","pieceNameMask":3}}',
      { pieceSize: 77, bufferSize: 65536, spanned: false, pieceNameMask: 'disk{num}.kvd' }],
    ['{"format":"kelvra-config","project":{"throttleMBps":null,"sfuDestination":null,"customHeader":null}}',
      { throttleMBps: null, sfuDestination: 3, customHeader: '' }],
    ['{"format":"kelvra-config","project":{"throttleMBps":"fast","verifyEachPiece":0}}', { throttleMBps: 2, verifyEachPiece: true }],
    ['{"format":"kelvra-config","project":{"sizeMode":"bytes","recordMaxUnit":"TB"}}', { sizeMode: 'size', recordMaxUnit: 'MB' }],
    ['{"format":"kelvra-config","project":{"sizeMode":"lines","recordMaxUnit":"KB"}}', { sizeMode: 'lines', recordMaxUnit: 'KB' }],
  ])('%s', (text, expected) => {
    const start = { ...DefaultSplitSettings(), overwritePolicy: 'refuse' as const, onlyPieces: '9', pieceSize: 77, throttleMBps: 2 };
    const read = ReadProject(text, start);
    expect(read.ok).toBe(true);
    if (read.ok) {
      expect(read.settings).toMatchObject(expected);
      if (!('pieceSize' in expected)) expect(read.settings.pieceSize).toBe(77);   // absent keys stay
    }
  });

  it.each([
    ['not json', 'Configuration file is not valid JSON or legacy XML'],
    ['', 'Configuration file is not valid JSON or legacy XML'],
    ['{"format":"other"}', 'Not a Kelvra configuration file'],
    ['[1]', 'Not a Kelvra configuration file'],
  ])('%j is refused', (text, error) => {
    const read = ReadProject(text, DefaultSplitSettings());
    expect(read.ok ? '' : read.error.text).toBe(error);
  });

  it('suggests a name', () => {
    expect(SuggestedProjectName('film.mkv')).toBe('film.mkv.kvc');
    expect(SuggestedProjectName('')).toBe('kelvra-project.kvc');
  });
  it.each([['  <?xml version="1.0"?>', true], ['<Configuration>', true], ['<JVXML>', true], ['{"a":1}', false], [' '.repeat(200) + '<?xml', true]])(
    'xml detection %#', (text, xml) => expect(LooksLikeXml(text)).toBe(xml));
});

describe('recent projects', () => {
  it('are entries of path, name and time; the same path text replaces its entry', () => {
    expect(RecentProjectEntry('/home/u/My Projects/week.kvc', 42)).toEqual({ path: '/home/u/My Projects/week.kvc', name: 'week.kvc', at: 42 });
    let list: unknown[] = [RecentProjectEntry('/a/x.kvc', 1), RecentProjectEntry('/a/y.kvc', 2)];
    list = PushFront(list, RecentProjectEntry('/a/y.kvc', 3), (a) => IsProjectEntryOf(a, '/a/y.kvc'));
    list = PushFront(list, RecentProjectEntry('/a/X.kvc', 4), (a) => IsProjectEntryOf(a, '/a/X.kvc'));
    expect(RecentProjects(list).map((e) => [e.path, e.at])).toEqual([['/a/X.kvc', 4], ['/a/y.kvc', 3], ['/a/x.kvc', 1]]);
  });
  it('reads older bare paths and skips entries without a path', () => {
    expect(RecentProjects(['/old/p.kvc', { path: '/n/q.kvc' }, { name: 'lost' }, null, 3, '', { path: '/n/r.kvc', name: 'R', at: 'x' }]))
      .toEqual([{ path: '/old/p.kvc', name: 'p.kvc', at: 0 }, { path: '/n/q.kvc', name: 'q.kvc', at: 0 }, { path: '/n/r.kvc', name: 'R', at: 0 }]);
    expect(IsProjectEntryOf('/old/p.kvc', '/old/p.kvc')).toBe(true);
  });
});

function Legacy(items: Record<string, string>): string {
  return '<?xml version="1.0" encoding="utf-8"?>\n<configuration>\n' +
    Object.entries(items).map(([k, v]) => `  <item name="${k}" value="${v}"/>`).join('\n') + '\n</configuration>\n';
}

describe('legacy XML projects', () => {
  it.each([
    [{ 'cdecide.ItemIndex': '1', 'tsize.Text': '5' }, { sizeMode: 'count', pieceCountTarget: 5 }],
    [{ 'cdecide.ItemIndex': '0', 'cselunit.ItemIndex': '2', 'tsize.Text': '3' }, { sizeMode: 'size', pieceSize: 3145728 }],
    [{ 'tsize.Text': '7', 'cselunit.ItemIndex': '1' }, { sizeMode: 'size', pieceSize: 7168 }],
    [{ 'cdecide.ItemIndex': '0', 'tsize.Text': '0' }, { pieceSize: 1048576 }],
    [{ 'cdecide.ItemIndex': '0', 'tsize.Text': 'x' }, { pieceSize: 1048576 }],
    [{ 'cdecide.ItemIndex': '3', 'tpattern.Text': '0x0D0x0A', 'valoccur.Value': '4', 'cpatternhowsplit.ItemIndex': '1' },
      { sizeMode: 'pattern', occurrencePattern: '0x0D0x0A', occurrenceNumber: 4, occurrenceSplitBefore: true }],
    [{ 'cdecide.ItemIndex': '3', 'valoccur.Value': '0000000000000080FF3F' }, { occurrenceNumber: 1 }],
    [{ 'cdecide.ItemIndex': '3', 'valoccur.Value': '000000000000009C0940' }, { occurrenceNumber: 1248 }],
    [{ 'cchangenom.Checked': 'false', 'tnomsfu.Text': 'x.exe' }, { sfuProgramName: '' }],
    [{ 'cchangenom.Checked': 'True', 'tnomsfu.Text': 'x.exe' }, { sfuProgramName: 'x.exe' }],
    [{ 'fich.Text': '', 'destdir.Text': '/out', 'nomp.Text': '' }, { sourceFile: '/keep', destFolder: '/out', pieceNameMask: 'disk{num}.kvd' }],
    [{ 'caddheader.Checked': 'yes', 'taddheadpattern.Text': 'H', 'cheaderfirstoccur.Checked': '1' }, { insertCustomHeader: true, customHeader: '' }],
    [{ 'taddheadpattern.Text': 'H', 'cheaderfirstoccur.Checked': 'no' }, { customHeader: 'H' }],
    [{ 'rep.ItemIndex': '5', 'tcustfold.Text': '/x', 'cnoaccount.Checked': '0' }, { sfuDestination: 5, sfuCustomFolder: '/x', sfuIgnoreSize: false }],
  ])('%o maps to %o', (items, expected) => {
    const read = ReadProject(Legacy(items), { ...DefaultSplitSettings(), sourceFile: '/keep' });
    expect(read.ok).toBe(true);
    if (read.ok) expect(read.settings).toMatchObject(expected);
  });

  it('reports what it could not import', () => {
    const read = ReadLegacyProject(Legacy({ 'cdecide.ItemIndex': '2', 'cmerge.Checked': 'true', 'ico.Text': 'a.ico', 'rep.ItemIndex': '9', 'copen.Checked': 'maybe', 'KvTit.Text': 'T' }), DefaultSplitSettings());
    expect(read.ok).toBe(true);
    if (!read.ok || !read.legacy) return;
    const Fill = (m: { text: string; values?: Record<string, string | number> }) => m.text.replace(/\{(\w+)\}/g, (_, k) => String(m.values?.[k]));
    expect(read.legacy.warnings.map(Fill)).toEqual([
      'copen.Checked: not a boolean: maybe',
      'size mode cdecide.ItemIndex=2 (a size per piece) has no equivalent in Kelvra 4 — piece size left at default',
      'rep.ItemIndex: no such destination: 9',
      'cmerge.Checked: merging the first piece with the Self-Uniting app would break the signature of Morvel.exe; not imported',
      'ico.Text: a custom Self-Uniting app icon would break the signature of Morvel.exe; not imported',
    ]);
    expect(read.legacy.notMapped).toEqual(expect.arrayContaining(['cmerge.Checked', 'ico.Text', 'rep.ItemIndex', 'copen.Checked']));
    expect(read.legacy.fields).toBe(2);
    expect(read.settings.pieceSetTitle).toBe('T');
  });

  it('reads control-named elements, nested names, lines and text values', () => {
    const xml = `<?xml version="1.0"?><jvxml><fich_Text>/src/a b.bin</fich_Text>
      <memwelc_Lines><Item1>second</Item1><Item0>first &amp; one</Item0></memwelc_Lines>
      <KvTit.Text>Title</KvTit.Text><tdesc><Text><![CDATA[<desc>]]></Text></tdesc>
      <fich_Text>/ignored</fich_Text></jvxml>`;
    const keys = CollectLegacyKeys(ParseXml(xml));
    expect(keys.get('fich.Text')).toBe('/src/a b.bin');
    expect(keys.get('memwelc.Lines')).toBe('first & one\nsecond');
    expect(keys.get('KvTit.Text')).toBe('Title');
    expect(keys.get('tdesc.Text')).toBe('<desc>');
    const read = ReadProject(xml, DefaultSplitSettings());
    expect(read.ok && read.settings.sfuWelcome).toBe('first & one\nsecond');
  });

  it.each([
    ['<?xml version="1.0"?><configuration><item name="a"></configuration>', /^XML parse error: mismatched end tag/],
    ['<?xml version="1.0"?><configuration>', /^XML parse error: unclosed element/],
    ['<?xml version="1.0"?><configuration>&bogus;</configuration>', /^XML parse error: undefined entity/],
  ])('a broken file gives a parse error %#', (xml, pattern) => {
    const read = ReadProject(xml, DefaultSplitSettings());
    expect(read.ok).toBe(false);
    if (!read.ok) expect(`XML parse error: ${read.error.values?.message}`).toMatch(pattern);
  });

  it.each([
    ['00000000000000000000', 0],
    ['0000000000000080FF3F', 1],
    ['0000000000000080FFBF', -1],
    ['000000000000009C0940', 1248],
    ['00000000000000C00040', 3], ['000000000000C0FF0040', 4],
    ['zz', null],
  ])('80-bit %s is %s', (hex, value) => expect(Extended80(hex)).toBe(value));
});
