// The piece inspector's rules: the kind line, the property rows of a V4 body or of an older tag,
// and the texts of the tools' errors.

import type { Message } from '../split/message';
import { Num, Obj, ObjOrNull } from './json';

// A cell: a text to translate (with values), or a value shown as it is.
export type Cell = { text: string; values?: Record<string, string | number> } | { raw: string } | { size: number };
export interface Row { label: string; value: Cell }

export interface PieceInspection {
  kind: 'first' | 'other' | 'none';
  size: number;
  trailerSize: number;
  dataSize: number;
  damaged: boolean;
  error: string;
  fields: Record<string, unknown> | null;
}


export function InspectionFromJson(value: unknown): PieceInspection {
  const o = Obj(value);
  const kind = o.kind === 'first' || o.kind === 'other' ? o.kind : 'none';
  return {
    kind, size: Num(o.size), trailerSize: Num(o.trailerSize), dataSize: Num(o.dataSize),
    damaged: o.damaged === true, error: typeof o.error === 'string' ? o.error : '', fields: ObjOrNull(o.fields),
  };
}

export const kKindTexts = {
  first: 'First piece of a Kelvra set (metadata of the set and of piece 1)',
  other: 'Piece 2 or later of a Kelvra set (piece metadata)',
  none: 'No Kelvra metadata at the end of this file: not a piece, or a piece written without metadata',
} as const;

export function CanRemoveMetadata(i: PieceInspection | null): boolean {
  return !!i && i.kind !== 'none' && i.trailerSize > 0;
}

const kDash: Cell = { raw: '—' };

function Missing(v: unknown): boolean { return v === null || v === undefined || v === ''; }
function Text(v: unknown): Cell { return Missing(v) ? kDash : { raw: String(v) }; }
function DateCell(v: unknown): Cell { return Missing(v) ? kDash : { raw: String(v).replace('T', ' ') }; }
function YesNo(v: unknown): Cell { return typeof v === 'boolean' ? { text: v ? 'yes' : 'no' } : kDash; }
function SizeCell(v: unknown): Cell { return typeof v === 'number' && Number.isFinite(v) ? { size: v } : kDash; }
function Hex(v: unknown): Cell { return Missing(v) ? kDash : { raw: String(v) }; }

export function UnixModeText(mode: number): string { return (mode & 0o7777).toString(8).padStart(4, '0'); }
export function WinAttributesText(attributes: number): string { return '0x' + attributes.toString(16).toUpperCase().padStart(2, '0'); }

function TextModeCell(f: Record<string, unknown>): Cell {
  const info = Obj(f.textInfo);
  if (info && typeof info.encoding === 'string') {
    return { raw: typeof info.eol === 'string' ? `${info.encoding} (${info.eol.toUpperCase()})` : info.encoding };
  }
  return YesNo(f.textMode);
}

function V4Rows(f: Record<string, unknown>): Row[] {
  return [
    { label: 'Version', value: Text(f.version) },
    { label: 'Original file name', value: Text(f.originalName) },
    { label: 'Original file size', value: SizeCell(f.fileSize) },
    { label: 'Original date/time', value: DateCell(f.mtime) },
    { label: 'Original creation date', value: DateCell(f.birthTime) },
    { label: 'Original file SHA-256', value: Text(f.fileSha256) },
    { label: 'Piece count', value: f.pieceCount === 0 ? { text: 'unknown (disk-spanned set)' } : Text(f.pieceCount) },
    { label: 'Set title', value: Text(f.title) },
    { label: 'Author', value: Text(f.author) },
    { label: 'Description', value: Text(f.description) },
    { label: 'Unique set ID', value: Text(f.id) },
    { label: 'Set label', value: Text(f.setLabel) },
    { label: 'Piece name mask', value: Text(f.mask) },
    { label: 'Split on', value: DateCell(f.splitTime) },
    { label: 'Split by', value: Text(f.creator) },
    { label: 'Disk-spanned set', value: YesNo(f.spanned) },
    { label: 'Text mode', value: TextModeCell(f) },
    { label: 'Piece number', value: Text(f.pieceNumber) },
    { label: 'Last piece', value: YesNo(f.lastPiece) },
    { label: 'Piece data size', value: SizeCell(f.pieceSize) },
    { label: 'Offset in the original file', value: SizeCell(f.offset) },
    { label: 'Header bytes before the data', value: Text(f.prefixLength) },
    { label: 'Footer bytes after the data', value: Text(f.suffixLength) },
    { label: 'Piece data CRC-32', value: Hex(f.pieceCrc32) },
    { label: 'Unix permissions', value: typeof f.unixMode === 'number' ? { raw: UnixModeText(f.unixMode) } : kDash },
    { label: 'Windows attributes', value: typeof f.winAttributes === 'number' ? { raw: WinAttributesText(f.winAttributes) } : kDash },
  ];
}

function OlderFirstRows(f: Record<string, unknown>): Row[] {
  return [
    { label: 'Version', value: Text(f.version) },
    { label: 'Original file name', value: Text(f.originalName) },
    { label: 'Original file size', value: SizeCell(f.fileSize) },
    { label: 'Original date/time', value: DateCell(f.fileDate) },
    { label: 'Original creation date', value: DateCell(f.fileCreationDate) },
    { label: 'Original file CRC-32', value: Hex(f.fileCrc32) },
    { label: 'Piece count', value: f.pieceCount === 0 ? { text: 'unknown (disk-spanned set)' } : Text(f.pieceCount) },
    { label: 'Set title', value: Text(f.title) },
    { label: 'Author', value: Text(f.author) },
    { label: 'Description', value: Text(f.description) },
    { label: 'Unique set ID', value: Text(f.id) },
    { label: 'Piece name mask', value: Text(f.mask) },
    { label: 'Split on', value: DateCell(f.splitDate) },
    { label: 'Disk-spanned set', value: YesNo(f.spanned) },
    { label: 'Piece data size', value: SizeCell(f.pieceSize) },
    { label: 'CRC register after this piece', value: Hex(f.lastCrc32) },
  ];
}

function OlderOtherRows(f: Record<string, unknown>): Row[] {
  return [
    { label: 'Version', value: Text(f.version) },
    { label: 'Original file name', value: Text(f.originalName) },
    { label: 'Set title', value: Text(f.title) },
    { label: 'Unique set ID', value: Text(f.id) },
    { label: 'Piece number', value: Text(f.pieceNumber) },
    { label: 'Piece data size', value: SizeCell(f.pieceSize) },
    { label: 'Offset in the original file', value: SizeCell(f.offset) },
    { label: 'CRC register after this piece', value: Hex(f.lastCrc32) },
    { label: 'Final piece', value: YesNo(f.finalPiece) },
  ];
}

// A V4 body carries version 4 and its "pieceIndex"; an older tag of piece 1 its "fileCrc32".
export function PropertyRows(i: PieceInspection): Row[] {
  const f = i.fields;
  if (!f || i.kind === 'none') return [];
  if (f.version === 4 && 'pieceIndex' in f) return V4Rows(f);
  if ('fileCrc32' in f || i.kind === 'first') return OlderFirstRows(f);
  return OlderOtherRows(f);
}

// Sizes of 1024 bytes and more show the bytes and the short form.
export function SizeCellText(bytes: number, formatNumber: (n: number) => string, formatSize: (n: number) => string): string {
  return bytes >= 1024 ? `${formatNumber(bytes)} (${formatSize(bytes)})` : formatNumber(bytes);
}

// The errors of the inspector's and the checksum's requests, by code.
export function ToolErrorText(code: number | undefined, message: string, reason = ''): Message {
  switch (code) {
    case -32001: return { text: message || 'The file does not exist or cannot be read.' };
    case -32002: return reason || message
      ? { text: 'The piece could not be changed: {reason}', values: { reason: reason || message } }
      : { text: 'The piece could not be changed: it is read-only or in use.' };
    case -32010: return { text: 'This file has no Kelvra metadata to remove.' };
    case -32000: return { text: 'A checksum is already running.' };
    default: return { text: message || 'The operation failed.' };
  }
}
