import {
  CanRemoveMetadata, InspectionFromJson, PropertyRows, SizeCellText, ToolErrorText, UnixModeText, WinAttributesText, type Cell,
} from '../../../src/web/src/core/pieceinspector';

function Shown(c: Cell): string {
  if ('raw' in c) return c.raw;
  if ('size' in c) return `size:${c.size}`;
  return c.text;
}

const v4 = {
  version: 4, originalName: 'film.mkv', title: '', author: null, description: 'd', id: '{0a}', setLabel: '', mask: '{orf}.{num:3}',
  fileSize: 5000, pieceCount: 0, spanned: true, pieceIndex: 2, pieceNumber: 2, lastPiece: false, finalPiece: false, textMode: false,
  offset: 2048, pieceSize: 1024, prefixLength: 0, suffixLength: 0, pieceCrc32: '0000ABCD', fileSha256: null,
  fileDate: '2026-01-02T03:04:05', fileCreationDate: null, splitDate: '2026-01-03T00:00:00',
  mtime: '2026-01-02T03:04:05.5+01:00', birthTime: null, splitTime: '2026-01-03T00:00:00+01:00', utcOffsetMinutes: 60,
  fileAttributes: 0, winAttributes: null, unixMode: 0o100644, creator: 'Kelvra 4.0', textInfo: { encoding: 'utf-8', eol: 'crlf' },
};

describe('piece inspector', () => {
  it('lists the properties of a V4 piece', () => {
    const rows = PropertyRows(InspectionFromJson({ kind: 'other', size: 1100, trailerSize: 76, dataSize: 1024, fields: v4 }));
    const shown = Object.fromEntries(rows.map((r) => [r.label, Shown(r.value)]));
    expect(rows.map((r) => r.label)).toEqual([
      'Version', 'Original file name', 'Original file size', 'Original date/time', 'Original creation date', 'Original file SHA-256',
      'Piece count', 'Set title', 'Author', 'Description', 'Unique set ID', 'Set label', 'Piece name mask', 'Split on', 'Split by',
      'Disk-spanned set', 'Text mode', 'Piece number', 'Last piece', 'Piece data size', 'Offset in the original file',
      'Header bytes before the data', 'Footer bytes after the data', 'Piece data CRC-32', 'Unix permissions', 'Windows attributes',
    ]);
    expect(shown).toMatchObject({
      'Version': '4', 'Original file size': 'size:5000', 'Original date/time': '2026-01-02 03:04:05.5+01:00', 'Original creation date': '—',
      'Original file SHA-256': '—', 'Piece count': 'unknown (disk-spanned set)', 'Set title': '—', 'Author': '—', 'Split on': '2026-01-03 00:00:00+01:00',
      'Split by': 'Kelvra 4.0', 'Disk-spanned set': 'yes', 'Text mode': 'utf-8 (CRLF)', 'Last piece': 'no', 'Piece data CRC-32': '0000ABCD',
      'Unix permissions': '0644', 'Windows attributes': '—',
    });
    const plain = PropertyRows(InspectionFromJson({ kind: 'first', fields: { ...v4, textInfo: null, textMode: true, winAttributes: 0x21, pieceCount: 3 } }));
    const byLabel = Object.fromEntries(plain.map((r) => [r.label, Shown(r.value)]));
    expect(byLabel).toMatchObject({ 'Text mode': 'yes', 'Windows attributes': '0x21', 'Piece count': '3' });
  });

  it('lists the fields of older tags', () => {
    const first = PropertyRows(InspectionFromJson({ kind: 'first', fields: {
      version: 20001, originalName: 'a', fileSize: 10, fileAttributes: 0, fileCrc32: '11111111', pieceCount: 2, spanned: false, title: 't',
      author: 'x', description: '', id: 'id', mask: 'm', pieceSize: 5, lastCrc32: '22222222', fileDate: '2001-02-03T04:05:06', fileCreationDate: null, splitDate: null,
    } }));
    expect(first.map((r) => r.label)).toEqual(['Version', 'Original file name', 'Original file size', 'Original date/time', 'Original creation date',
      'Original file CRC-32', 'Piece count', 'Set title', 'Author', 'Description', 'Unique set ID', 'Piece name mask', 'Split on',
      'Disk-spanned set', 'Piece data size', 'CRC register after this piece']);
    expect(Shown(first[3].value)).toBe('2001-02-03 04:05:06');
    const other = PropertyRows(InspectionFromJson({ kind: 'other', fields: {
      version: 20001, originalName: 'a', title: 't', id: 'i', pieceSize: 5, offset: 5, lastCrc32: '33333333', pieceNumber: 2, finalPiece: true,
    } }));
    expect(other.map((r) => `${r.label}=${Shown(r.value)}`)).toEqual(['Version=20001', 'Original file name=a', 'Set title=t', 'Unique set ID=i',
      'Piece number=2', 'Piece data size=size:5', 'Offset in the original file=size:5', 'CRC register after this piece=33333333', 'Final piece=yes']);
  });

  it('offers the removal only for a piece with metadata', () => {
    expect(CanRemoveMetadata(InspectionFromJson({ kind: 'none', size: 10, trailerSize: 0, dataSize: 10, fields: null }))).toBe(false);
    expect(CanRemoveMetadata(InspectionFromJson({ kind: 'bogus', trailerSize: 50 }))).toBe(false);
    expect(CanRemoveMetadata(InspectionFromJson({ kind: 'other', trailerSize: 76 }))).toBe(true);
    expect(CanRemoveMetadata(null)).toBe(false);
    expect(PropertyRows(InspectionFromJson({ kind: 'none', fields: v4 }))).toEqual([]);
  });

  it('formats permissions, attributes and sizes', () => {
    expect([0, 0o755, 0o104755, 0o7777].map(UnixModeText)).toEqual(['0000', '0755', '4755', '7777']);
    expect([0, 1, 0x20, 0x2021].map(WinAttributesText)).toEqual(['0x00', '0x01', '0x20', '0x2021']);
    const n = (x: number) => String(x);
    const s = (x: number) => `${x / 1024} KB`;
    expect(SizeCellText(1023, n, s)).toBe('1023');
    expect(SizeCellText(2048, n, s)).toBe('2048 (2 KB)');
  });

  it('tells the tools\' errors by code', () => {
    const table: [number | undefined, string, string][] = [
      [-32001, '', 'The file does not exist or cannot be read.'], [-32001, 'The file does not exist: /x', 'The file does not exist: /x'],
      [-32002, '', 'The piece could not be changed: it is read-only or in use.'], [-32002, 'Permission denied', 'The piece could not be changed: {reason}'],
      [-32010, 'whatever', 'This file has no Kelvra metadata to remove.'], [-32000, 'busy', 'A checksum is already running.'],
      [-32603, '', 'The operation failed.'], [undefined, 'boom', 'boom'],
    ];
    for (const [code, message, want] of table) expect(ToolErrorText(code, message).text).toBe(want);
  });
});
