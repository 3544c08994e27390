// The unite view's actions: inspecting a set, the output choices, starting and steering a run,
// answering its questions and the notifications of a running join. The rules are in model.ts.

import { ui, T, Say } from '../app/state.svelte';
import { FormatSize } from '../core/format';
import { ErrorCode, ErrorData, ErrorMessage, HostNotify, HostRequest, HostSubscribe } from '../core/hostlink';
import { LogHeading, LogLevelOf, LogText, type LogLevel } from '../split/runlog';
import type { Message } from '../split/message';
import {
  AskFromParams, BaseName, CanUnite, CanVerify, DoneFromParams, DoneLog, DoneOutcome, InspectErrorText, NameProblem, OutputPath,
  QuestionFor, SetInfoFromJson, StartErrorText, StartParams, UniteLogFileName, kStoppedByUser, type QuestionButton,
} from './model';
import { InspectedSet, pieceEnds, unite, uniteLog } from './store.svelte';
import { Obj, Num, Str } from '../core/json';
import { CopyAndMark } from '../core/clipboard';
import { NoProgress, RunProgressOf } from '../core/runprogress';



export function Log(level: LogLevel, text: string): void {
  uniteLog.push({ time: Date.now(), level, text });
  unite.revision++;
}

export function CurrentNameProblem(): Message | null {
  return unite.set ? NameProblem(unite.set.info, unite.destFolder, unite.destName) : null;
}

function StartInput() {
  return {
    hasSet: unite.set !== null, running: unite.running, inspecting: unite.inspecting,
    nameProblem: CurrentNameProblem() !== null, canVerifyOnly: unite.set?.info.canVerifyOnly ?? false,
  };
}
export function CanStartUnite(): boolean { return CanUnite(StartInput()); }
export function CanStartVerify(): boolean { return CanVerify(StartInput()); }

// Piece 1 as the inspection found it, whichever piece was picked.
export function SetFirstPiece(): string {
  return unite.set?.info.firstPiece || unite.firstPiece;
}

export function OutputPathNow(): string {
  return OutputPath(unite.destFolder, unite.destName, ui.capabilities.platform);
}

export async function InspectPiece(path: string): Promise<void> {
  if (unite.running || !path) return;
  unite.firstPiece = path;
  unite.inspecting = true;
  unite.inspectError = null;
  unite.startError = null;
  unite.lastResult = null;
  unite.dropMessage = '';
  unite.set = null;
  pieceEnds.clear();
  unite.revision++;
  try {
    const info = SetInfoFromJson(await HostRequest('unite.inspect', { firstPiece: path }));
    if (unite.firstPiece !== path) return;
    unite.set = new InspectedSet(info);
    unite.destFolder = info.folder;
    unite.destName = info.originalName;
  } catch (e) {
    if (unite.firstPiece !== path) return;
    unite.inspectError = InspectErrorText(ErrorCode(e), ErrorMessage(e));
  } finally {
    if (unite.firstPiece === path) unite.inspecting = false;
    unite.revision++;
  }
}

export async function ChoosePiece(): Promise<void> {
  try {
    const answer = Obj(await HostRequest('dialog.openFile', { title: T('Select a piece of the set to unite') }));
    if (Str(answer.path)) await InspectPiece(Str(answer.path));
  } catch {
    // A failed dialog leaves the view as it was.
  }
}

export async function ChooseFolder(): Promise<void> {
  try {
    const answer = Obj(await HostRequest('dialog.pickFolder', { title: T('Select the folder of the united file') }));
    if (Str(answer.path)) unite.destFolder = Str(answer.path);
  } catch {
    // A failed dialog leaves the view as it was.
  }
}

function ResetRun(verifyOnly: boolean): void {
  unite.verifyOnly = verifyOnly;
  unite.piecePercent = 0;
  unite.totalPercent = 0;
  unite.progress = NoProgress();
  unite.pauseState = 'none';
  unite.currentPiece = 0;
  unite.question = null;
  unite.startError = null;
  unite.lastResult = null;
  unite.startedAt = Date.now();
  pieceEnds.clear();
  unite.revision++;
}

export async function StartUnite(verifyOnly: boolean): Promise<void> {
  if (!(verifyOnly ? CanStartVerify() : CanStartUnite())) return;
  ResetRun(verifyOnly);
  unite.running = true;
  ui.busy = 'unite';
  const options = { overwrite: unite.overwrite, skipBadPieces: unite.skipBadPieces, restoreMetadata: unite.restoreMetadata };
  try {
    await HostRequest('unite.start', StartParams(SetFirstPiece(), OutputPathNow(), verifyOnly, options));
  } catch (e) {
    unite.running = false;
    if (ui.busy === 'unite') ui.busy = '';
    unite.startError = StartErrorText(ErrorCode(e), ErrorMessage(e), ErrorData(e));
  }
}

export async function PauseUnite(): Promise<void> {
  unite.pauseState = 'pausing';
  await HostRequest('unite.pause').catch(() => {});
}

export async function ResumeUnite(): Promise<void> {
  await HostRequest('unite.resume').catch(() => {});
}

export async function CancelUnite(): Promise<void> {
  await HostRequest('unite.abort').catch(() => {});
}

export async function AnswerQuestion(button: QuestionButton): Promise<void> {
  const q = unite.question;
  if (!q) return;
  let path = '';
  if (button.locate) {
    let answer: Record<string, unknown>;
    try {
      answer = Obj(await HostRequest('dialog.openFile', { title: T('Locate piece {param}', { param: q.ask.param }) }));
    } catch {
      return;
    }
    path = Str(answer.path);
    if (!path || unite.question?.ask.askId !== q.ask.askId) return;
  }
  unite.question = null;
  const params: Record<string, unknown> = { askId: q.ask.askId, result: button.result };
  if (path) params.path = path;
  await HostNotify('unite.askUserReply', params).catch(() => {});
}

export async function OpenOutputFolder(): Promise<void> {
  const folder = unite.lastResult?.destFolder || unite.destFolder;
  if (folder) await HostRequest('shell.openPath', { path: folder }).catch((e) => console.warn(e));
}

function LogExportText(): string {
  return LogText(uniteLog, {
    heading: LogHeading(ui.capabilities.version, T('Unite'), BaseName(SetFirstPiece())),
    translateLevel: (level) => T(level),
    lineEnd: ui.capabilities.platform === 'windows' ? '\r\n' : '\n',
  });
}

export async function CopyUniteLog(): Promise<void> {
  try {
    await CopyAndMark(LogExportText(), unite, 'log');
  } catch (e) {
    ui.notice = ErrorMessage(e);
  }
}

export async function ExportUniteLog(): Promise<void> {
  try {
    const answer = Obj(await HostRequest('file.saveText', {
      content: LogExportText(), suggestedName: UniteLogFileName(SetFirstPiece()), title: T('Export the log'),
    }));
    if (Str(answer.path)) ui.notice = T('Log saved to {path}', { path: Str(answer.path) });
  } catch (e) {
    ui.notice = T('The log could not be exported: {message}', { message: ErrorMessage(e) });
  }
}

// ---- notifications -------------------------------------------------------------------------------

function FolderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), ui.capabilities.platform === 'windows' ? path.lastIndexOf('\\') : -1);
  return cut > 0 ? path.slice(0, cut) : cut === 0 ? '/' : '';
}

function OnDone(p: unknown): void {
  const d = DoneFromParams(p);
  const log = DoneLog(d);
  Log(log.level, Say(log.text));
  const now = Date.now();
  unite.lastResult = {
    ...d, destFolder: d.dest ? FolderOf(d.dest) : unite.destFolder, verifyOnly: unite.verifyOnly,
    aborted: !d.ok && d.code === kStoppedByUser, startedAt: unite.startedAt, endedAt: now, outcome: DoneOutcome(d, unite.verifyOnly),
  };
  unite.running = false;
  unite.question = null;
  unite.pauseState = 'none';
  unite.currentPiece = 0;
  if (ui.busy === 'unite') ui.busy = '';
  unite.revision++;
}

export function InitUnite(): void {
  HostSubscribe('unite.progress', (p) => {
    const o = Obj(p);
    unite.piecePercent = Num(o.piecePercent);
    unite.totalPercent = Num(o.totalPercent);
    unite.progress = RunProgressOf(o);
  });
  HostSubscribe('unite.paused', (p) => {
    const paused = Obj(p).paused === true;
    unite.pauseState = paused ? 'paused' : 'none';
    Log('info', paused ? T('Unite paused') : T('Unite resumed'));
  });
  HostSubscribe('unite.pieceStart', (p) => {
    unite.currentPiece = Num(Obj(p).number);
    unite.piecePercent = 0;
    unite.revision++;
  });
  HostSubscribe('unite.pieceEnd', (p) => {
    const o = Obj(p);
    pieceEnds.set(Num(o.number), { status: Str(o.status), size: Num(o.size), crc32: Str(o.crc32), name: Str(o.name) });
    unite.revision++;
  });
  HostSubscribe('unite.log', (p) => { const o = Obj(p); Log(LogLevelOf(o.level), Str(o.text)); });
  HostSubscribe('unite.askUser', (p) => {
    const ask = AskFromParams(p);
    unite.question = { ask, view: QuestionFor(ask, (n) => FormatSize(ui.translator, n)) };
  });
  HostSubscribe('unite.done', OnDone);
}

// A dropped path while the unite view shows: the first file is inspected, a folder is refused.
export function DropOnUnite(paths: string[], folders: string[]): void {
  if (unite.running) return;
  if (paths.length > 0) { void InspectPiece(paths[0]); return; }
  if (folders.length > 0) unite.dropMessage = T('{name} is a folder: drop a piece of the set to unite.', { name: BaseName(folders[0]) });
}
