// The unite view's rules: what an inspected set shows, the output name's checks, the piece table's
// states, the questions of a running join and the texts of its end. No DOM, no framework.

import { Msg, type Message } from '../split/message';
import { Num, NumOrNull, Obj, Str, StrOrNull } from '../core/json';

export interface SetPiece {
  number: number;
  name: string;
  path: string;
  exists: boolean;
  size: number | null;
  sha256?: string | null;
}

export interface SetChecksum {
  kind: string;
  crc32: string | null;
  sha256: string | null;
  manifest: string | null;
  fileSha256: string | null;
}

export interface SetTexts {
  title: string | null;
  author: string | null;
  description: string | null;
  splitDate: string | null;
}

export interface SetInfo {
  format: string;
  firstPiece: string;
  folder: string;
  originalName: string;
  fileSize: number | null;
  pieceCount: number | null;
  pieces: SetPiece[];
  warnings: string[];
  set: SetTexts | null;
  checksum: SetChecksum;
  canVerifyOnly: boolean;
  // Only past ten thousand missing pieces: then pieces holds those that exist and the missing
  // ones are counted here, as [first, last] ranges.
  missingCount?: number;
  missingRanges?: [number, number][];
}

export const kStoppedByUser = -32004;


// Reads an inspection answer defensively: every member has the type the view expects.
export function SetInfoFromJson(value: unknown): SetInfo {
  const o = Obj(value);
  const pieces = Array.isArray(o.pieces) ? o.pieces.map((p): SetPiece => {
    const q = Obj(p);
    const piece: SetPiece = { number: Num(q.number), name: Str(q.name), path: Str(q.path), exists: q.exists === true, size: NumOrNull(q.size) };
    if ('sha256' in q) piece.sha256 = StrOrNull(q.sha256);
    return piece;
  }) : [];
  const c = Obj(o.checksum);
  const s = o.set === null || o.set === undefined ? null : Obj(o.set);
  return {
    format: Str(o.format),
    firstPiece: Str(o.firstPiece),
    folder: Str(o.folder),
    originalName: Str(o.originalName),
    fileSize: NumOrNull(o.fileSize),
    pieceCount: NumOrNull(o.pieceCount),
    pieces,
    warnings: Array.isArray(o.warnings) ? o.warnings.filter((w): w is string => typeof w === 'string') : [],
    set: s && { title: StrOrNull(s.title), author: StrOrNull(s.author), description: StrOrNull(s.description), splitDate: StrOrNull(s.splitDate) },
    checksum: { kind: Str(c.kind) || 'none', crc32: StrOrNull(c.crc32), sha256: StrOrNull(c.sha256), manifest: StrOrNull(c.manifest), fileSha256: StrOrNull(c.fileSha256) },
    canVerifyOnly: o.canVerifyOnly === true,
    ...(Array.isArray(o.missingRanges) ? {
      missingCount: Num(o.missingCount),
      missingRanges: o.missingRanges.filter((r): r is [number, number] => Array.isArray(r) && r.length === 2 && r.every((x) => typeof x === 'number')),
    } : {}),
  };
}

export function BaseName(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

// The folder and the trimmed name joined, never doubling a trailing separator. On Linux a
// backslash is an ordinary character of a name, so the separator is always "/" there.
export function OutputPath(folder: string, name: string, platform: string): string {
  const separator = platform === 'windows' && folder.includes('\\') ? '\\' : '/';
  const trimmed = name.trim();
  if (folder === '') return trimmed;
  return folder.endsWith(separator) ? folder + trimmed : folder + separator + trimmed;
}

function SameFolder(a: string, b: string): boolean {
  const strip = (p: string) => p.replace(/[\\/]+$/, '');
  return strip(a) === strip(b);
}

export function NameProblem(info: SetInfo | null, destFolder: string, destName: string): Message | null {
  const name = destName.trim();
  if (name === '') return Msg('Enter the name of the united file.');
  if (/[\\/]/.test(name)) return Msg('The file name cannot contain a path separator.');
  if (info && SameFolder(destFolder, info.folder)) {
    const lower = name.toLowerCase();
    if (info.pieces.some((p) => p.name.toLowerCase() === lower)) return Msg('The united file cannot have the name of a piece.');
  }
  return null;
}

const kFormatLabels: Record<string, string> = {
  kelvra: 'Kelvra pieces with metadata',
  kelvra18: 'Kelvra 1.x pieces',
  raw: 'Pieces without metadata, joined end to end',
};

// A label to translate, or the raw name as it came.
export function FormatLabel(format: string): { label: string; translate: boolean } {
  return format in kFormatLabels ? { label: kFormatLabels[format], translate: true } : { label: format, translate: false };
}

// The "Checksum" line of the summary. The check texts nest: the outer message's {check} is
// itself a message.
export function ChecksumLine(c: SetChecksum): { check: Message; manifest: string | null } {
  const manifestName = c.manifest ? BaseName(c.manifest) : '';
  const extraManifest = c.kind !== 'tc-crc' && c.kind !== 'sha256' && manifestName.toLowerCase().endsWith('.sha256') ? manifestName : null;
  let check: Message | null;
  switch (c.kind) {
    case 'sha256': check = Msg('SHA-256 manifest ({file})', { file: manifestName }); break;
    case 'tc-crc': check = Msg('Total Commander .crc file (CRC-32 {crc})', { crc: c.crc32 ?? '' }); break;
    case 'kelvra': check = c.crc32 ? Msg('CRC-32 {crc}', { crc: c.crc32 }) : null; break;
    default: check = null; break;
  }
  if (!check && c.fileSha256) check = Msg('SHA-256 {sha256}', { sha256: c.fileSha256 });
  if (!check) {
    return extraManifest
      ? { check: Msg('SHA-256 manifest ({file})', { file: extraManifest }), manifest: null }
      : { check: Msg('None: the content cannot be verified'), manifest: null };
  }
  return { check, manifest: extraManifest };
}

export function MissingCount(info: SetInfo): number {
  return info.pieces.filter((p) => !p.exists).length + (info.missingCount ?? 0);
}

export interface PieceEnd { status: string; size: number; crc32: string; name: string }

const kPieceEndLabels: Record<string, string> = { ok: 'OK', skipped: 'skipped', short: 'short', crcMismatch: 'CRC error' };

// The check column: the piece's end when it came, "reading" for the current one, else whether
// the inspection found it.
export function PieceCheck(piece: SetPiece, end: PieceEnd | undefined, currentPiece: number, running: boolean):
  { label: string; translate: boolean; tone: 'good' | 'bad' | 'busy' | 'plain' } {
  if (end) {
    const label = kPieceEndLabels[end.status];
    if (!label) return { label: end.status, translate: false, tone: 'plain' };
    return { label, translate: true, tone: end.status === 'ok' ? 'good' : 'bad' };
  }
  if (running && piece.number === currentPiece) return { label: 'reading', translate: true, tone: 'busy' };
  return piece.exists ? { label: 'found', translate: true, tone: 'plain' } : { label: 'missing', translate: true, tone: 'bad' };
}

export function InspectErrorText(code: number | undefined, message: string): Message {
  if (code === -32010) return message ? Msg(message) : Msg('This file is not a piece of a set Kelvra can read.');
  return message ? Msg(message) : Msg('The piece set could not be read.');
}

const kBusyTexts = new Set(['A unite is already running', 'A unite is already running.']);

export function StartErrorText(code: number | undefined, message: string, data: unknown): Message {
  switch (code) {
    case -32005: {
      const path = Str(Obj(data).path);
      return Msg('The output file already exists ({name}). Turn on “Replace the output file if it exists”, or choose another name.',
        { name: path ? BaseName(path) : '' });
    }
    case -32002: return Msg('Kelvra cannot write the output file. Choose another folder or check its permissions.');
    case -32003: return Msg('Not enough free space for the united file. Free some space or choose another folder.');
    case -32010: return InspectErrorText(code, message);
    case -32000: return kBusyTexts.has(message) || message === '' ? Msg('A unite is already running.') : Msg(message);
    default: return message ? Msg(message) : Msg('The unite could not start.');
  }
}

export interface UniteQuestion {
  askId: number;
  queryType: string;
  param: number;
  path: string;
}

export interface QuestionButton { label: string; result: number; locate?: boolean }
export interface QuestionView { title: Message; text: Message; buttons: QuestionButton[] }

export function AskFromParams(params: unknown): UniteQuestion {
  const o = Obj(params);
  return { askId: Num(o.askId, -1), queryType: Str(o.queryType), param: Num(o.param), path: Str(o.path) };
}

// The question as the user sees it. Locating and skipping are offered only where the join
// accepts a skip: a missing or a wrong piece.
export function QuestionFor(q: UniteQuestion, sizeText: (bytes: number) => string): QuestionView {
  const name = q.path ? BaseName(q.path) : '';
  const pieceName = name || `piece ${q.param}`;
  const param = q.param;
  const withSkip: QuestionButton[] = [
    { label: 'Retry', result: 1 }, { label: 'Locate…', result: 1, locate: true }, { label: 'Skip this piece', result: 2 }, { label: 'Stop', result: 0 },
  ];
  const goOn: QuestionButton[] = [{ label: 'Continue anyway', result: 1 }, { label: 'Stop', result: 0 }];
  switch (q.queryType) {
    case 'pieceMissing':
      return {
        title: Msg('Piece {param} is missing', { param }),
        text: Msg('{name} was not found. Insert the disk that holds it and retry, locate the file, or skip it (the united file will then be incomplete).', { name: pieceName }),
        buttons: withSkip,
      };
    case 'pieceInvalid':
      return {
        title: Msg('{name} is not piece {param} of this set', { name: pieceName, param }),
        text: Msg('It belongs to another set or is the wrong piece. Locate the right file, or skip it (the united file will then be incomplete).'),
        buttons: withSkip,
      };
    case 'pieceShort':
      return {
        title: Msg('Piece {param} is shorter than announced', { param }),
        text: Msg('{name} holds fewer bytes than the set says. Continue with what was read, or stop.', { name: pieceName }),
        buttons: goOn,
      };
    case 'pieceCrcMismatch':
      return {
        title: Msg('Piece {param} is damaged', { param }),
        text: Msg('The checksum after {name} differs from the one in the set. Continue anyway (the united file will not match the original), or stop.', { name: pieceName }),
        buttons: goOn,
      };
    case 'notEnoughSpace':
      return {
        title: Msg('Not enough space for the united file'),
        text: Msg('{size} more are needed. Free some space on the disk, then retry.', { size: sizeText(param) }),
        buttons: [{ label: 'Retry', result: 1 }, { label: 'Stop', result: 0 }],
      };
    default:
      return { title: Msg('Kelvra needs a decision'), text: Msg(q.queryType), buttons: [{ label: 'Continue', result: 1 }, { label: 'Stop', result: 0 }] };
  }
}

export interface UniteDone {
  ok: boolean;
  code: number;
  message: string;
  dest: string;
  totalPieces: number;
  totalBytes: number;
  verified: boolean | null;
}

export function DoneFromParams(params: unknown): UniteDone {
  const o = Obj(params);
  return {
    ok: o.ok === true, code: Num(o.code), message: Str(o.message), dest: Str(o.dest),
    totalPieces: Num(o.totalPieces), totalBytes: Num(o.totalBytes),
    verified: typeof o.verified === 'boolean' ? o.verified : null,
  };
}

export const kResultDiffers = -32015;

export function DoneLog(d: UniteDone): { level: 'info' | 'warn' | 'error'; text: Message } {
  const text = d.message ? Msg(d.message) : Msg(d.ok ? 'Done' : 'Not completed');
  return { level: d.ok ? 'info' : d.code === kStoppedByUser ? 'warn' : 'error', text };
}

export interface Outcome { tone: 'good' | 'warn' | 'bad'; title: Message; text: Message | null }

export function DoneOutcome(d: UniteDone, verifyOnly: boolean): Outcome {
  if (!d.ok && d.code === kStoppedByUser) {
    return verifyOnly
      ? { tone: 'warn', title: Msg('Verification cancelled'), text: null }
      : { tone: 'warn', title: Msg('Unite cancelled'), text: Msg('The partial output file was deleted.') };
  }
  if (d.ok && verifyOnly) {
    return d.verified
      ? { tone: 'good', title: Msg('Set verified'), text: Msg('Every piece is present and intact: the united file would match the original.') }
      : { tone: 'good', title: Msg('Set checked'), text: Msg('Every piece is present and readable. This set has no checksum, so the content itself could not be verified.') };
  }
  if (d.ok) {
    return d.verified === null
      ? { tone: 'good', title: Msg('File united'), text: Msg('This set has no checksum: the pieces were joined as they are.') }
      : { tone: 'good', title: Msg('File united and verified'), text: null };
  }
  if (d.code === kResultDiffers) {
    return verifyOnly
      ? { tone: 'bad', title: Msg('Set verified with errors'), text: Msg('At least one check failed: the pieces do not give back the original file.') }
      : { tone: 'bad', title: Msg('File united with errors'), text: Msg('The united file does not match the original: a piece was skipped, damaged or short. It was kept so you can recover what is there.') };
  }
  return { tone: 'bad', title: Msg(verifyOnly ? 'Verification not completed' : 'Unite not completed'), text: d.message ? Msg(d.message) : null };
}

export function UniteLogFileName(firstPiece: string): string {
  const name = BaseName(firstPiece);
  return `${name || 'kelvra'}-unite-log.txt`;
}

export interface StartInput { hasSet: boolean; running: boolean; inspecting: boolean; nameProblem: boolean; canVerifyOnly: boolean }

export function CanUnite(s: StartInput): boolean {
  return s.hasSet && !s.running && !s.inspecting && !s.nameProblem;
}

export function CanVerify(s: StartInput): boolean {
  return CanUnite(s) && s.canVerifyOnly;
}

export function StartParams(firstPiece: string, dest: string, verifyOnly: boolean,
  o: { overwrite: boolean; skipBadPieces: boolean; restoreMetadata: boolean }): Record<string, unknown> {
  const params: Record<string, unknown> = { firstPiece, options: { verifyOnly, ...o } };
  if (!verifyOnly) params.dest = dest;
  return params;
}
