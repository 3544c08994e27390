// What the page says and keeps about a run: the messages of a refused start, the worker's
// questions, the end of a split or a queue, the history record and the files to send.

import { Msg, type Message } from './message';
import { FileNameOf, type SplitSettings } from './settings';
import { Num, Obj, Str } from '../core/json';

export const kStoppedByUser = -32004;

export interface StartError { code?: number; message: string; data?: unknown }

export function StartErrorMessage(e: StartError, formatSize: (n: number) => string): Message {
  const data = (e.data && typeof e.data === 'object' ? e.data : {}) as Record<string, unknown>;
  switch (e.code) {
    case -32005: {
      const path = typeof data.path === 'string' ? data.path : '';
      const name = FileNameOf(path);
      return name
        ? Msg('A piece with the same name already exists in the destination ({name}). Choose what to do in “If pieces already exist” on the Split page, or choose another folder.', { name })
        : Msg('A piece with the same name already exists in the destination. Choose what to do in “If pieces already exist” on the Split page, or choose another folder.');
    }
    case -32001: return Msg('The source file cannot be read. Check that it still exists and is not locked by another app.');
    case -32002: return Msg('Kelvra cannot write to the destination folder. Choose another folder or check its permissions.');
    case -32003:
      return typeof data.companionBytes === 'number' && data.companionBytes > 0
        ? Msg('The first piece also holds the Self-Uniting app and its files ({size}), so it has no room for data. Use larger pieces, or turn the app off on the Self-Uniting Properties page.', { size: formatSize(data.companionBytes) })
        : Msg('The pieces are too small to hold any data. Use a larger size, or turn off the piece metadata in Other properties.');
    case -32000:
      return /already running/i.test(e.message) ? Msg('A split is already running.') : Msg(e.message);
    default:
      return e.message ? Msg(e.message) : Msg('The split could not start.');
  }
}

// Sizes in the questions: one decimal in MB from 1 MiB on, else KB rounded up.
export function QuestionSize(bytes: number, formatNumber: (n: number, digits: number) => string): Message {
  if (bytes >= 1048576) return Msg('{size} MB', { size: formatNumber(Math.round((bytes / 1048576) * 10) / 10, 1) });
  return Msg('{size} KB', { size: formatNumber(Math.ceil(bytes / 1024), 0) });
}

export interface AskUser {
  askId: number; queryType: string; param: number; path: string; remainingBytes: number;
  source: string; count: number;
}

export interface QuestionButton { label: string; result: number; choosesFolder?: boolean }
export interface Question { askId: number; title: Message; text: Message; buttons: QuestionButton[] }

export function AskUserFromParams(p: unknown): AskUser {
  const o = Obj(p);
  return {
    askId: Num(o.askId), queryType: Str(o.queryType), param: Num(o.param), path: Str(o.path),
    remainingBytes: Num(o.remainingBytes), source: Str(o.source), count: Num(o.count),
  };
}

export function QuestionFor(a: AskUser, size: (bytes: number) => string): Question {
  const stop = { label: 'Stop split', result: 0 };
  const base = { askId: a.askId };
  switch (a.queryType) {
    case 'notEnoughSpace':
      return { ...base, title: Msg('Not enough space on the destination'),
        text: Msg('The next piece needs {size}. Free some space on the disk, then retry.', { size: size(a.param) }),
        buttons: [{ label: 'Retry', result: 1 }, stop] };
    case 'pieceNotCopied':
      return { ...base, title: Msg('Piece {number} was not written completely', { number: a.param }),
        text: Msg('Continue with the next pieces, or stop the split. A set with an incomplete piece cannot be rejoined.'),
        buttons: [{ label: 'Continue anyway', result: 1 }, stop] };
    case 'nextDiskRequired':
      return { ...base, title: Msg('Insert disk {number}', { number: a.param }),
        text: Msg('Piece {number} goes to {path}. Label the disk "disk {number}", insert it, then continue. {size} remaining to be copied.',
          { number: a.param, path: a.path, size: size(a.remainingBytes) }),
        buttons: [{ label: 'Continue', result: 1 }, { label: 'Another folder…', result: 1, choosesFolder: true }, stop] };
    case 'firstPiece':
      return { ...base, title: Msg('Insert the first disk again'),
        text: Msg('Piece 1 ({size}) is written last, to {path}. Insert disk 1 again, then continue.', { size: size(a.param), path: a.path }),
        buttons: [{ label: 'Continue', result: 1 }, { label: 'Another folder…', result: 1, choosesFolder: true }, stop] };
    case 'nextFileRemovable':
      return { ...base, title: Msg('Ready for file {index} of {count}?', { index: a.param, count: a.count }),
        text: Msg('{name} goes to {path}, on a removable disk. Insert the disk for this file, then continue. Stop leaves this file and the next ones unsplit.',
          { name: FileNameOf(a.source), path: a.path }),
        buttons: [{ label: 'Continue', result: 1 }, { label: 'Stop', result: 0 }] };
    default:
      return { ...base, title: Msg('Kelvra needs a decision'), text: Msg(a.queryType), buttons: [{ label: 'Continue', result: 1 }, stop] };
  }
}

export type RunStatus = 'success' | 'aborted' | 'failed';

export interface CompanionOutcome { ok: boolean; message: string; exe: string; ini: string }

// What the result and the log say of the Self-Uniting app. A split that did not succeed made
// none, and the host's reason ("Not created: the split did not complete") only says so again:
// the page says it once, in its own sentence. After a good split the host's reason is the news.
export function CompanionLine(companion: CompanionOutcome, splitSucceeded: boolean): Message {
  if (companion.ok) return Msg('Self-Uniting app {name} added', { name: FileNameOf(companion.exe) });
  if (!splitSucceeded) return Msg('Self-Uniting app not created: the split did not complete');
  return Msg('Self-Uniting app not created: {message}', { message: companion.message });
}

export interface SplitDone {
  ok: boolean; code: number; message: string; totalPieces: number; totalBytes: number;
  companion: CompanionOutcome | null;
  queue: unknown; pieces: { number: number; name: string; size: number; crc32: number }[];
  manifest: string; crcFile: string; joinScripts: string[];
}

// A CRC-32 as the host writes it, eight hex digits; -1 when it is not known (a piece left as it was).
export function Crc32Of(value: unknown): number {
  return typeof value === 'string' && /^[0-9A-Fa-f]{8}$/.test(value) ? Number.parseInt(value, 16) : -1;
}

export function SplitDoneFromParams(p: unknown): SplitDone {
  const o = Obj(p);
  const c = o.companion && typeof o.companion === 'object' ? (o.companion as Record<string, unknown>) : null;
  return {
    ok: o.ok === true, code: Num(o.code), message: Str(o.message), totalPieces: Num(o.totalPieces), totalBytes: Num(o.totalBytes),
    companion: c ? { ok: c.ok === true, message: Str(c.message), exe: Str(c.exe), ini: Str(c.ini) } : null,
    queue: o.queue ?? null,
    pieces: Array.isArray(o.pieces)
      ? o.pieces.filter((x) => x && typeof x === 'object').map((x) => {
        const q = x as Record<string, unknown>;
        return { number: Num(q.number), name: Str(q.name), size: Num(q.size), crc32: Crc32Of(q.crc32) };
      }) : [],
    manifest: Str(o.manifest), crcFile: Str(o.crcFile),
    joinScripts: Array.isArray(o.joinScripts) ? o.joinScripts.filter((x): x is string => typeof x === 'string') : [],
  };
}

export function RunStatusOf(d: { ok: boolean; code: number }): RunStatus {
  return d.ok ? 'success' : d.code === kStoppedByUser ? 'aborted' : 'failed';
}

// How a run's end is named, in its result and in the recent splits; a status this page does not
// know (a record from elsewhere) has no title.
const kRunStatusTitles: Record<RunStatus, string> = { success: 'Split completed', aborted: 'Split cancelled', failed: 'Split not completed' };
export function RunStatusTitle(status: unknown): string {
  return typeof status === 'string' && Object.hasOwn(kRunStatusTitles, status) ? kRunStatusTitles[status as RunStatus] : '';
}

// A run stopped by the user that kept no piece: the worker deleted what it had written, so the
// pieces seen during the run are no longer on the disk.
export function PiecesDeleted(d: { ok: boolean; code: number; totalPieces: number }): boolean {
  return !d.ok && d.code === kStoppedByUser && d.totalPieces <= 0;
}

// The log line of a split's end.
export function DoneLogMessage(d: SplitDone, piecesSeen: number): { message: Message; plural?: { singular: string; plural: string; n: number } } {
  if (PiecesDeleted(d)) return { message: Msg('Split cancelled. The pieces already written were deleted.') };
  if (d.code === kStoppedByUser && !d.ok) {
    void piecesSeen;
    return { message: Msg(''), plural: {
      singular: 'Split stopped. The {n} piece already written is kept on its disk; the set is incomplete.',
      plural: 'Split stopped. The {n} pieces already written are kept on their disks; the set is incomplete.', n: d.totalPieces } };
  }
  if (d.message) return { message: Msg(d.message) };
  return { message: Msg(d.ok ? 'Split completed' : 'Split failed') };
}

export interface HistoryRecord {
  id: string; status: RunStatus; message: string; sourceFile: string; destFolder: string; pieceSize: number;
  pieceCount: number; totalBytes: number; options: Record<string, unknown> | null;
  companion: CompanionOutcome | null;
  startedAt: number; endedAt: number; sourceName: string;
}

export function HistoryId(now: number, random: () => number = Math.random): string {
  let tail = '';
  for (let i = 0; i < 6; ++i) tail += Math.floor(random() * 36).toString(36);
  return now.toString(36) + tail;
}

export interface HistoryInput {
  done: SplitDone; message: string; source: string; dest: string;
  settingsCopy: SplitSettings | null; piecesSeen: number; bytesSeen: number; startedAt: number | null; endedAt: number;
}

export function HistoryRecordOf(h: HistoryInput, random: () => number = Math.random): HistoryRecord {
  const status = RunStatusOf(h.done);
  return {
    id: HistoryId(h.endedAt, random),
    status,
    message: status === 'aborted' ? '' : h.message,
    sourceFile: h.source,
    destFolder: h.dest,
    pieceSize: h.settingsCopy?.pieceSize ?? 0,
    pieceCount: h.done.totalPieces > 0 ? h.done.totalPieces : h.piecesSeen,
    totalBytes: h.done.totalBytes > 0 ? h.done.totalBytes : h.bytesSeen,
    options: h.settingsCopy ? { ...h.settingsCopy, sourceFile: h.source, destFolder: h.dest } : null,
    companion: h.done.companion,
    startedAt: h.startedAt ?? h.endedAt,
    endedAt: h.endedAt,
    sourceName: FileNameOf(h.source),
  };
}

export interface Deliverables { folder: string; pieces: string[]; others: string[] }

export function DeliverablesOf(folder: string, d: SplitDone, seenNames: string[]): Deliverables {
  const pieces = d.pieces.length > 0 ? [...d.pieces].sort((a, b) => a.number - b.number).map((p) => FileNameOf(p.name)) : seenNames.map((name) => FileNameOf(name));
  const others: string[] = [];
  if (d.companion?.ok) {
    if (d.companion.exe) others.push(FileNameOf(d.companion.exe));
    if (d.companion.ini) others.push(FileNameOf(d.companion.ini));
  }
  if (d.manifest) others.push(FileNameOf(d.manifest));
  if (d.crcFile) others.push(FileNameOf(d.crcFile));
  for (const script of d.joinScripts) others.push(FileNameOf(script));
  return { folder, pieces, others };
}

// "pieces first … last, others": the list of what to send, and every name for "Copy the list".
export function DeliverablesList(d: Deliverables, range: (first: string, last: string) => string): string {
  const parts: string[] = [];
  if (d.pieces.length === 1) parts.push(d.pieces[0]);
  else if (d.pieces.length > 1) parts.push(range(d.pieces[0], d.pieces[d.pieces.length - 1]));
  return [...parts, ...d.others].join(', ');
}

export function DeliverableCount(d: Deliverables): number {
  return d.pieces.length + d.others.length;
}

export const kMaxRevealedPieces = 100;

// The names handed to the file manager: at most the first 100 pieces, then the companions.
export function RevealNames(d: Deliverables): string[] {
  return [...d.pieces.slice(0, kMaxRevealedPieces), ...d.others];
}

export interface QueueDone { ok: boolean; completed: number; count: number; code: number; message: string }

export function QueueDoneMessage(q: QueueDone): Message {
  if (q.ok) return Msg('All {count} files split.', { count: q.count });
  if (q.code === kStoppedByUser) return Msg('{completed} of {count} files split; stopped by the user.', { completed: q.completed, count: q.count });
  if (q.message) return Msg('{completed} of {count} files split: {message}', { completed: q.completed, count: q.count, message: q.message });
  return Msg('{completed} of {count} files split: the split failed', { completed: q.completed, count: q.count });
}

// The folder that holds every result: the same folder, or their shared parent, else the first.
export function CommonFolder(folders: string[], ignoreCase = false): string {
  if (folders.length === 0) return '';
  const norm = (f: string) => (ignoreCase ? f.toLowerCase() : f);
  const split = folders.map((f) => f.replace(/\/+$/, '').split('/'));
  let common = split[0].length;
  for (const parts of split.slice(1)) {
    let k = 0;
    while (k < common && k < parts.length && norm(parts[k]) === norm(split[0][k])) ++k;
    common = k;
  }
  const shared = split[0].slice(0, common).join('/');
  if (common === 0 || shared === '') return folders[0];
  return shared;
}

// The pieces the overwrite question names. One file: the piece names, its folder being on the
// page. Several files: every file's pieces take the same names in their own folders, so each name
// is given with its folder. At most limit names.
export function OverwriteNames(found: { dest: string; existing: string[] }[], limit = 20): string[] {
  const names: string[] = [];
  for (const f of found) {
    const separator = f.dest.includes('\\') && !f.dest.includes('/') ? '\\' : '/';
    const folder = f.dest.replace(/[\\/]+$/, '');
    for (const name of f.existing) {
      if (names.length >= limit) return names;
      names.push(found.length > 1 ? `${folder}${separator}${name}` : name);
    }
  }
  return names;
}

// What the page keeps of a destination check ("split.checkDest"). The host gives the pieces of
// other sets and the leftovers as counts.
export interface DestCheckReply {
  existing: string[]; existingCount: number; otherPieces: boolean; otherExample: string; leftovers: number; leftoverExample: string;
}

// What a destination check warns of. Pieces under the names of the set that the last good split
// has just written are that split's result, not in the way of anything: while the check answers
// for the same settings (writtenSetKey, the key of the settings that split ran with) they are not
// counted. Another set's pieces and leftovers are warned of all the same.
export function DestCheckWarnings(check: DestCheckReply & { key: string }, writtenSetKey: string): DestCheckReply {
  const { key, ...reply } = check;
  return writtenSetKey !== '' && key === writtenSetKey ? { ...reply, existing: [], existingCount: 0 } : reply;
}

export function DestCheckFromReply(reply: unknown): DestCheckReply {
  const c = Obj(reply);
  return {
    existing: Array.isArray(c.existing) ? c.existing.filter((x): x is string => typeof x === 'string') : [],
    existingCount: Num(c.existingCount), otherPieces: c.otherPieces === true || Num(c.otherPieces) > 0, otherExample: Str(c.otherExample),
    leftovers: Num(c.leftovers), leftoverExample: Str(c.leftoverExample),
  };
}
