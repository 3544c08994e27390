// The split view's actions: what the pages dispatch, the bridge calls they make and the
// notifications of a running split. Rules live in the plain modules; this file only sequences
// them against the host.

import { ui, T, Say } from '../app/state.svelte';
import { FormatSize } from '../core/format';
import { PushFront, type ListKey } from '../core/prefs';
import { HostLists } from '../core/hostlink';
import { BridgeError } from '../core/bridge';
import { split, written, logEntries, kWizardPages, type DestCheck, type PageId } from './store.svelte';
import {
  ChangeOpenAfter, ChangePieceFormat, ChangeSizeMode, ChangeWaitForEnd, DefaultSplitSettings, FileNameOf, ApplyLinesDefaults,
  type SizeMode, type SplitSettings, kDefaultWelcome, kDefaultAbout,
} from './settings';
import { EffectivePieceSize } from './estimate';
import { SplitOptions, SplitStartRequest, StoredPolicy, SfuOptions } from './request';
import { CommandLine } from './commandline';
import {
  AskUserFromParams, CommonFolder, DeliverablesList, DeliverablesOf, DoneLogMessage, HistoryRecordOf, QuestionFor, QuestionSize,
  QueueDoneMessage, RevealNames, SplitDoneFromParams, Crc32Of, StartErrorMessage, type QuestionButton, kStoppedByUser, RunStatusOf,
  CompanionLine, DestCheckFromReply, DestCheckWarnings, OverwriteNames, PiecesDeleted, type DestCheckReply,
} from './outcome';
import { LogFileName, LogHeading, LogText, LogLevelOf, type LogLevel } from './runlog';
import { BuildQueue, SamePath } from './multifiles';
import { ProjectText, ReadProject, SuggestedProjectName, IsNotFoundError, RecentProjectEntry, IsProjectEntryOf } from './project';
import { RestoreSettings } from './history';
import { OverheadOf, EstimateOf, FirstProblemText, type SummaryInput, type Texts } from './summary';
import { MaskMessage } from './validation';
import type { HistoryRecord } from './outcome';
import { Obj, Num, Str } from '../core/json';
import { CopyAndMark } from '../core/clipboard';
import { NoProgress, RunProgressOf } from '../core/runprogress';

type Request = (method: string, params?: object) => Promise<unknown>;
interface SplitBridge {
  request: Request;
  notify(method: string, params?: object): Promise<void>;
  subscribe(method: string, handler: (params: unknown) => void): () => void;
}

let bridge: SplitBridge | null = null;

export const texts: Texts = {
  formatSize: (n) => FormatSize(ui.translator, n),
  translate: (text, values) => T(text, values),
  plural: (singular, plural, n, values) => ui.translator.Plural(singular, plural, n, values),
};


function Request(method: string, params: object = {}): Promise<unknown> {
  if (!bridge) return Promise.reject(new BridgeError('No bridge transport'));
  return bridge.request(method, params);
}

function ErrorText(e: unknown): string { return e instanceof Error ? e.message : String(e); }

export function SummaryOf(settings: SplitSettings = split.settings): SummaryInput {
  return {
    settings, sourceSize: split.sourceSize, hostOverhead: split.hostOverhead, morvelReserve: split.morvelReserve,
    sourceEncoding: split.textInfo?.encoding ?? '', multipleCount: split.multiple.length,
  };
}

// ---- the log ---------------------------------------------------------------------------------

export function Log(level: LogLevel, text: string): void {
  logEntries.push({ time: Date.now(), level, text });
  split.revision++;
}

// ---- settings --------------------------------------------------------------------------------

export function Goto(page: PageId): void { split.page = page; }
// The next or previous page of the wizard (the log page steps back to the last one).
export function StepPage(step: 1 | -1): void {
  const at = kWizardPages.indexOf(split.page);
  const next = at < 0 ? kWizardPages.length - 1 : at + step;
  if (next >= 0 && next < kWizardPages.length) split.page = kWizardPages[next];
}

export function SetSizeMode(mode: SizeMode): void {
  ChangeSizeMode(split.settings, mode, split.linesMemory, ui.capabilities.platform);
}
export function SetRawPieces(raw: boolean): void { ChangePieceFormat(split.settings, raw); }
export function SetOpenAfter(on: boolean): void { ChangeOpenAfter(split.settings, on); }
export function SetWaitForEnd(on: boolean): void { ChangeWaitForEnd(split.settings, on); }
export function SplitByLines(): void { SetSizeMode('lines'); split.page = 'size'; }
// Pieces as large as the destination's file system allows.
export function UseLargestPieces(maxFileBytes: number): void {
  SetSizeMode('size');
  split.settings.pieceSize = maxFileBytes;
}
export function GenerateSetId(): void { split.settings.pieceSetID = crypto.randomUUID(); }

export function UseHistorySettings(offer: { record: HistoryRecord }): void {
  split.settings = RestoreSettings(offer.record, split.settings);
}
export function DismissHistoryOffer(): void { split.historyOfferDismissed = true; }

function ClearRunResult(): void {
  split.lastResult = null;
  split.writtenSetCheckKey = '';
  split.resultPiecesKept = true;
  split.lastQueue = null;
  split.deliverables = null;
  split.queueResults = [];
  written.Clear();
  split.revision++;
}

export async function ChooseSource(): Promise<void> {
  try {
    const answer = Obj(await Request('dialog.openFile', { title: T('Select source file to split') }));
    if (Str(answer.path)) await SetSource(Str(answer.path));
  } catch (e) {
    Log('error', T('Open-file bridge call failed: {error}', { error: ErrorText(e) }));
  }
}

// What was read of the source (size, file card, text detection) is the old file's until read again.
function ForgetSourceFacts(): void {
  split.sourceSize = null;
  split.fileInfo = null;
  split.textInfo = null;
}

export async function SetSource(path: string): Promise<void> {
  split.settings.sourceFile = path;
  ForgetSourceFacts();
  split.historyOfferDismissed = false;
  split.multiple = [];
  ClearRunResult();
  if (!path) return;
  if (split.settings.sizeMode === 'lines') ApplyLinesDefaults(split.settings, ui.capabilities.platform);
  await RefreshSource();
}

export async function RefreshSource(): Promise<void> {
  const path = split.settings.sourceFile;
  if (!path) return;
  try {
    const stat = Obj(await Request('fs.statFile', { path }));
    if (split.settings.sourceFile !== path) return;
    if (stat.exists === false) {
      Log('warn', T('Source file no longer exists: {path}', { path }));
      return;
    }
    split.sourceSize = Num(stat.size, 0);
  } catch { return; }
  const [info, text] = await Promise.all([
    Request('file.getInfo', { path }).catch(() => null),
    Request('file.detectText', { path }).catch(() => null),
  ]);
  if (split.settings.sourceFile !== path) return;
  const i = Obj(info);
  if (i.exists) split.fileInfo = { name: Str(i.name), typeLabel: Str(i.typeLabel), mtime: Str(i.mtime), iconPng: Str(i.iconPng) };
  const d = Obj(text);
  if (text) {
    split.textInfo = {
      isText: d.isText === true, encoding: Str(d.encoding), bomBytes: Num(d.bomBytes), sampleBytes: Num(d.sampleBytes),
      lineEnding: Str(d.lineEnding), sampleLines: Num(d.sampleLines),
    };
  }
}

export function ClearSource(): void {
  void SetSource('');
}

export async function ChooseDest(): Promise<void> {
  try {
    const answer = Obj(await Request('dialog.pickFolder', { title: T('Select destination folder') }));
    if (Str(answer.path)) await SetDest(Str(answer.path));
  } catch (e) {
    Log('error', T('Pick-folder bridge call failed: {error}', { error: ErrorText(e) }));
  }
}

export async function SetDest(path: string): Promise<void> {
  split.settings.destFolder = path;
  await RefreshDisk();
}

export async function RefreshDisk(): Promise<void> {
  const path = split.settings.destFolder;
  if (!path) { split.disk = null; return; }
  try {
    const d = Obj(await Request('disk.getInfo', { path }));
    if (split.settings.destFolder !== path) return;
    split.disk = {
      exists: d.exists === true, root: Str(d.root), volumeLabel: Str(d.volumeLabel), filesystem: Str(d.filesystem),
      isRemovable: d.isRemovable === true, totalBytes: Num(d.totalBytes), freeBytes: Num(d.freeBytes),
      maxFileBytes: typeof d.maxFileBytes === 'number' ? d.maxFileBytes : null,
    };
  } catch { /* the card keeps what it had */ }
}

export async function Shell(method: string, path: string): Promise<void> {
  const answer = Obj(await Request(method, { path }).catch(() => null));
  if (method === 'shell.openFile' && answer.opened === false) ui.notice = T('Could not open {path}', { path });
}

export async function ChooseSfuFile(key: 'sfuHeaderImage' | 'sfuLanguageFile' | 'sfuCustomFolder'): Promise<void> {
  try {
    if (key === 'sfuCustomFolder') {
      const answer = Obj(await Request('dialog.pickFolder', { title: T('Select destination folder') }));
      if (Str(answer.path)) split.settings.sfuCustomFolder = Str(answer.path);
      return;
    }
    const filters = key === 'sfuHeaderImage'
      ? [{ name: T('Images'), extensions: ['bmp', 'png', 'jpg', 'jpeg'] }]
      : [{ name: T('Language file (.po)'), extensions: ['po'] }];
    const answer = Obj(await Request('dialog.openFile', { title: key === 'sfuHeaderImage' ? T('Header image') : T('Language file (.po)'), filters }));
    if (Str(answer.path)) split.settings[key] = Str(answer.path);
  } catch (e) {
    Log('error', T('Could not open the dialog: {error}', { error: ErrorText(e) }));
  }
}

// ---- background questions: overhead, app reserve, destination check ----------------------------

let overheadAsked = 0;
export async function RefreshOverhead(): Promise<void> {
  const s = split.settings;
  if (!s.sourceFile || !bridge) return;
  const ticket = ++overheadAsked;
  const size = s.sizeMode === 'size' && s.pieceSize > 0 ? s.pieceSize : 1048576;
  try {
    const o = Obj(await Request('split.pieceOverhead', { source: s.sourceFile, dest: s.destFolder, pieceSize: s.spanned ? 1 : size, options: RequestOptions() }));
    if (ticket === overheadAsked) split.hostOverhead = { first: Num(o.first), other: Num(o.other) };
  } catch { /* keeps the previous figures */ }
}

let reserveAsked = 0;
export async function RefreshReserve(): Promise<void> {
  if (!bridge) return;
  const ticket = ++reserveAsked;
  try {
    const r = Obj(await Request('sfu.reserve', { sfu: SfuOptions(split.settings) }));
    if (ticket === reserveAsked) { split.morvelReserve = Num(r.bytes); split.morvelProgram = Str(r.program); }
  } catch { /* keeps the previous figures */ }
}

// What the destination check asks about for the given settings (the page's, unless told).
export function CheckDestParams(s: SplitSettings = split.settings): Record<string, unknown> {
  const estimate = EstimateOf(SummaryOf(s));
  const countKnown = !s.spanned && (s.sizeMode === 'size' || s.sizeMode === 'count') && split.multiple.length <= 1 && estimate && estimate.count > 0;
  const params: Record<string, unknown> = {
    source: s.sourceFile, dest: s.destFolder, pieceNameMask: s.pieceNameMask, pieceCount: countKnown ? estimate!.count : null,
  };
  if (s.piecesEnabled && s.onlyPieces.trim() !== '') params.pieces = s.onlyPieces;
  return params;
}

let checkAsked = 0;
export async function RefreshDestCheck(): Promise<DestCheck | null> {
  const s = split.settings;
  if (!s.destFolder || MaskMessage(s.pieceNameMask) || !bridge) { split.destCheck = null; return null; }
  const params = CheckDestParams();
  const key = JSON.stringify(params);
  const ticket = ++checkAsked;
  try {
    const check: DestCheck = { key, ...DestCheckFromReply(await Request('split.checkDest', params)) };
    if (ticket === checkAsked) split.destCheck = check;
    return check;
  } catch {
    return null;
  }
}

export function DestCheckCurrent(): boolean {
  return !!split.destCheck && split.destCheck.key === JSON.stringify(CheckDestParams());
}

// The destination check as the split page shows it: while no run goes on, the folder is not to
// be erased and the check still answers for the settings.
export function ShownDestCheck(): DestCheckReply | null {
  if (split.running || split.settings.clearDestFolder || !DestCheckCurrent()) return null;
  return DestCheckWarnings(split.destCheck!, split.writtenSetCheckKey);
}

// Debounced refreshes: each change restarts its timer; replies to older questions are dropped.
function Debounce(run: () => void, ms: number): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return () => { clearTimeout(timer); timer = setTimeout(run, ms); };
}

function RequestOptions(): Record<string, unknown> {
  return SplitOptions(split.settings, RequestContext());
}

function RequestContext() {
  return {
    moveToRecycleBin: ui.options.moveToRecycleBin,
    sourceEncoding: split.textInfo?.encoding ?? '',
    sourceHasBom: (split.textInfo?.bomBytes ?? 0) > 0,
  };
}

export function WatchSettings(): () => void {
  const overhead = Debounce(() => void RefreshOverhead(), 150);
  const reserve = Debounce(() => void RefreshReserve(), 150);
  const check = Debounce(() => void RefreshDestCheck(), 400);
  return $effect.root(() => {
    $effect(() => { JSON.stringify(RequestOptions()); void split.settings.sourceFile; overhead(); });
    $effect(() => { void [split.settings.sfuIgnoreSize, split.settings.sfuHeaderImage, split.settings.sfuLanguageFile]; reserve(); });
    $effect(() => { JSON.stringify(CheckDestParams()); check(); });
  });
}

// ---- lists -----------------------------------------------------------------------------------

function ChangeList(key: ListKey, entry: unknown, same: (a: unknown) => boolean): void {
  ui.lists[key] = PushFront(ui.lists[key], entry, same).slice(0, 100);
  HostLists().Change(key, (list) => PushFront(list, entry, same)).then((stored) => { if (stored) ui.lists[key] = stored; });
}

function RememberPath(key: 'recentSources' | 'recentDests', path: string): void {
  const platform = ui.capabilities.platform;
  ChangeList(key, path, (a) => typeof a === 'string' && SamePath(a, path, platform));
}

function RememberProject(path: string): void {
  ChangeList('recentConfigs', RecentProjectEntry(path, Date.now()), (a) => IsProjectEntryOf(a, path));
}

function ForgetProject(path: string): void {
  ui.lists.recentConfigs = ui.lists.recentConfigs.filter((a) => !IsProjectEntryOf(a, path));
  HostLists().Change('recentConfigs', (list) => list.filter((a) => !IsProjectEntryOf(a, path)));
}

// ---- starting --------------------------------------------------------------------------------

export function CanStart(): boolean {
  const s = split.settings;
  return !!s.sourceFile && !!s.destFolder && !FirstProblemText(SummaryOf(), texts) && !split.running && ui.busy === '';
}

let pendingOverwrite: ((choice: 'overwrite' | 'rename' | null) => void) | null = null;
export function AnswerOverwrite(choice: 'overwrite' | 'rename' | null): void {
  split.overwriteAsk = null;
  pendingOverwrite?.(choice);
  pendingOverwrite = null;
}

async function ResolvePolicy(): Promise<'overwrite' | 'skip' | 'rename' | 'refuse' | null> {
  const stored = StoredPolicy(split.settings);
  if (stored !== 'ask') return stored;
  if (split.settings.clearDestFolder) return 'refuse';
  const targets = split.multiple.length > 1 ? split.multiple.map((f) => ({ source: f.source, dest: f.dest })) : [{ source: split.settings.sourceFile, dest: split.settings.destFolder }];
  let count = 0;
  const found: { dest: string; existing: string[] }[] = [];
  for (const target of targets) {
    const params: Record<string, unknown> = { ...CheckDestParams(), ...target };
    if (targets.length > 1) params.pieceCount = null;
    try {
      const c = DestCheckFromReply(await Request('split.checkDest', params));
      count += c.existingCount;
      found.push({ dest: target.dest, existing: c.existing });
    } catch {
      return 'refuse';
    }
  }
  if (count === 0) return 'refuse';
  split.overwriteAsk = { names: OverwriteNames(found), count };
  return new Promise((resolve) => { pendingOverwrite = resolve; });
}

let runStartedAt = 0;
let runSettings: SplitSettings | null = null;
// False when the run's set was written under other names than the settings give.
let runKeptNames = true;

// The destination check that names the set a good run wrote: the settings the run started with,
// not the page's, which may have changed while it ran.
function WrittenSetCheckKey(): string {
  return JSON.stringify(CheckDestParams(runSettings ?? split.settings));
}

function ResetRun(): void {
  written.Clear();
  logEntries.length = 0;
  split.running = false;
  split.pause = 'none';
  split.piecePercent = 0;
  split.totalPercent = 0;
  split.progress = NoProgress();
  split.currentPiece = { number: 0, path: '', size: 0 };
  split.question = null;
  split.startError = null;
  split.queue = null;
  ClearRunResult();
  split.revision++;
}

// Set from "Start split" until the run has started or was refused: a second press while the
// destination is being checked starts nothing.
let starting = false;

export async function StartSplit(): Promise<void> {
  if (starting || !CanStart()) return;
  starting = true;
  try {
    await Start();
  } finally {
    starting = false;
  }
}

async function Start(): Promise<void> {
  split.startError = null;
  const policy = await ResolvePolicy();
  if (policy === null) return;
  ResetRun();
  // A notice about the settings ("2 files will be split…") is out of date once the run starts.
  ui.notice = '';
  runStartedAt = Date.now();
  // The history keeps the settings as they were; a set ID made up now stays for later runs.
  runSettings = $state.snapshot(split.settings) as SplitSettings;
  if (!split.settings.pieceSetID) split.settings.pieceSetID = crypto.randomUUID();
  const context = { ...RequestContext(), overwritePolicy: policy };
  runKeptNames = policy !== 'rename';
  split.running = true;
  ui.busy = 'split';
  try {
    if (split.multiple.length > 1) {
      split.queueResults = split.multiple.map((f) => ({ source: f.source, dest: f.dest, status: 'pending' as const, pieces: 0, message: '' }));
      const base = SplitStartRequest(split.settings, EffectivePieceSize(split.settings, split.sourceSize, OverheadOf(SummaryOf())), context);
      await Request('split.startQueue', {
        files: split.multiple.map((f) => ({ source: f.source, dest: f.dest })), promptRemovable: ui.options.promptRemovable,
        pieceSize: base.pieceSize, options: base.options,
      });
    } else {
      await RefreshOverhead();
      const effective = EffectivePieceSize(split.settings, split.sourceSize, OverheadOf(SummaryOf()));
      const answer = Obj(await Request('split.start', SplitStartRequest(split.settings, effective, context)));
      if (answer.renamed === true) {
        runKeptNames = false;
        Log('warn', T('Pieces with these names already exist: the new set is named {mask}.', { mask: Str(answer.pieceNameMask) }));
      }
    }
  } catch (e) {
    const error = e instanceof BridgeError ? e : new BridgeError(ErrorText(e));
    split.running = false;
    ui.busy = '';
    split.startError = StartErrorMessage({ code: error.code, message: error.message, data: error.data }, texts.formatSize);
    Log('error', Say(split.startError));
  }
}

export async function PauseSplit(): Promise<void> {
  split.pause = 'pausing';
  const answer = Obj(await Request('split.pause').catch(() => null));
  if (answer.paused !== true && split.pause === 'pausing') split.pause = 'none';
}
export async function ResumeSplit(): Promise<void> {
  split.pause = 'resuming';
  await Request('split.resume').catch(() => null);
}
export async function CancelSplit(): Promise<void> {
  await Request('split.abort').catch(() => null);
}

export async function AnswerQuestion(button: QuestionButton): Promise<void> {
  const q = split.question;
  if (!q) return;
  let path = '';
  if (button.choosesFolder) {
    try {
      const answer = Obj(await Request('dialog.pickFolder', { title: T('Select the folder for the next piece') }));
      path = Str(answer.path);
      if (!path) return;
    } catch (e) {
      Log('error', T('Pick-folder bridge call failed: {error}', { error: ErrorText(e) }));
      return;
    }
  }
  split.question = null;
  const params: Record<string, unknown> = { askId: q.askId, result: button.result };
  if (path) params.path = path;
  await bridge?.notify('split.askUserReply', params).catch(() => {});
}

// ---- notifications -------------------------------------------------------------------------------

function QuestionSizeText(bytes: number): string {
  return Say(QuestionSize(bytes, (n, d) => ui.translator.FormatNumber(n, d)));
}

function OnProgress(p: unknown): void {
  const o = Obj(p);
  split.piecePercent = Num(o.piecePercent);
  split.totalPercent = Num(o.totalPercent);
  split.progress = RunProgressOf(o);
}

function OnPieceEnd(p: unknown): void {
  const o = Obj(p);
  const number = Num(o.number);
  const name = Str(o.name);
  written.Put(number, name, Num(o.size), Crc32Of(o.crc32), o.skipped === true);
  if (o.skipped === true) Log('info', T('Piece {number} already exists, left as it is: {name}', { number, name: FileNameOf(name) }));
  split.revision++;
}

function OnDone(p: unknown): void {
  const done = SplitDoneFromParams(p);
  for (const piece of done.pieces) written.Put(piece.number, piece.name, piece.size, piece.crc32);
  const inQueue = split.queue !== null && !!done.queue;
  const source = split.queue?.source ?? split.settings.sourceFile;
  const dest = split.queue?.dest ?? split.settings.destFolder;
  const seen = written.length;
  const line = DoneLogMessage(done, seen);
  const message = line.plural ? texts.plural(line.plural.singular, line.plural.plural, line.plural.n) : Say(line.message);
  Log(done.ok ? 'info' : done.code === kStoppedByUser ? 'warn' : 'error', message);
  if (done.companion && !done.companion.ok) Log('warn', Say(CompanionLine(done.companion, done.ok)));
  const record = HistoryRecordOf({
    done, message, source, dest, settingsCopy: runSettings, piecesSeen: seen, bytesSeen: written.TotalBytes(),
    startedAt: runStartedAt || null, endedAt: Date.now(),
  });
  ChangeList('history', record, (a) => (a as HistoryRecord)?.id === record.id);
  if (done.ok && ui.options.addRecentEntries) {
    RememberPath('recentSources', source);
    RememberPath('recentDests', dest);
  }
  if (inQueue) {
    const item = split.queueResults.find((r) => r.source === source && r.status === 'pending');
    if (item) { item.status = RunStatusOf(done); item.pieces = record.pieceCount; item.message = record.message; }
    split.revision++;
    return;
  }
  split.running = false;
  split.pause = 'none';
  ui.busy = '';
  split.lastResult = record;
  split.resultPiecesKept = !PiecesDeleted(done);
  if (done.ok && runKeptNames) split.writtenSetCheckKey = WrittenSetCheckKey();
  if (!split.resultPiecesKept) written.Clear();
  // What the destination holds changed with the run: the check asked before or during it is stale.
  void RefreshDestCheck();
  if (done.ok) {
    split.deliverables = DeliverablesOf(dest, done, written.names);
    if (split.settings.openFolderWhenDone) void Request('shell.openPath', { path: dest }).catch(() => {});
  }
  split.revision++;
}

function OnQueueItem(p: unknown): void {
  const o = Obj(p);
  split.queue = { index: Num(o.index), count: Num(o.count), source: Str(o.source), dest: Str(o.dest) };
  written.Clear();
  split.piecePercent = 0;
  split.currentPiece = { number: 0, path: '', size: 0 };
  Log('info', T('File {index} of {count}: {name} → {dest}', { index: split.queue.index, count: split.queue.count, name: FileNameOf(split.queue.source), dest: split.queue.dest }));
}

function OnQueueDone(p: unknown): void {
  const o = Obj(p);
  const q = { ok: o.ok === true, completed: Num(o.completed), count: Num(o.count), code: Num(o.code), message: Str(o.message) };
  Log(q.ok ? 'info' : q.code === kStoppedByUser ? 'warn' : 'error', Say(QueueDoneMessage(q)));
  split.lastQueue = { ...q, durationMs: Date.now() - runStartedAt };
  if (q.ok && runKeptNames) split.writtenSetCheckKey = WrittenSetCheckKey();
  split.running = false;
  split.pause = 'none';
  split.queue = null;
  ui.busy = '';
  void RefreshDestCheck();
  if (q.ok && split.settings.openFolderWhenDone) {
    const folders = split.queueResults.filter((r) => r.status === 'success').map((r) => r.dest);
    const folder = CommonFolder(folders, ui.capabilities.platform === 'windows');
    if (folder) void Request('shell.openPath', { path: folder }).catch(() => {});
  }
}

function Subscribe(): void {
  if (!bridge) return;
  const on = bridge.subscribe.bind(bridge);
  on('split.progress', OnProgress);
  on('split.paused', (p) => {
    const paused = Obj(p).paused === true;
    split.pause = paused ? 'paused' : 'none';
    Log('info', paused ? T('Split paused') : T('Split resumed'));
  });
  on('split.pieceStart', (p) => {
    const o = Obj(p);
    split.currentPiece = { number: Num(o.number), path: Str(o.path), size: Num(o.size) };
    split.piecePercent = 0;
  });
  on('split.pieceEnd', OnPieceEnd);
  on('split.log', (p) => { const o = Obj(p); Log(LogLevelOf(o.level), Str(o.text)); });
  on('split.askUser', (p) => { split.question = QuestionFor(AskUserFromParams(p), QuestionSizeText); });
  on('split.done', OnDone);
  on('split.queueItem', OnQueueItem);
  on('split.queueDone', OnQueueDone);
}

// ---- results, copies and the log -------------------------------------------------------------------

async function CopyText(text: string, what: 'list' | 'command' | 'log'): Promise<void> {
  try {
    await CopyAndMark(text, split, what);
  } catch (e) {
    ui.notice = ErrorText(e);
  }
}

export function CommandLineText(): string {
  return CommandLine(split.settings, {
    platform: ui.capabilities.platform, sourceEncoding: split.textInfo?.encoding ?? '', sourceHasBom: (split.textInfo?.bomBytes ?? 0) > 0,
  });
}
export function CopyCommandLine(): Promise<void> { return CopyText(CommandLineText(), 'command'); }

export function DeliverablesText(): string {
  const d = split.deliverables;
  return d ? DeliverablesList(d, (first, last) => T('pieces {first} … {last}', { first, last })) : '';
}
export function CopyDeliverables(): Promise<void> {
  const d = split.deliverables;
  return d ? CopyText([...d.pieces, ...d.others].join('\n'), 'list') : Promise.resolve();
}
export async function RevealDeliverables(): Promise<void> {
  const d = split.deliverables;
  if (!d || d.pieces.length + d.others.length === 0) {
    await Request('shell.openPath', { path: split.lastResult?.destFolder ?? split.settings.destFolder }).catch(() => {});
    return;
  }
  await Request('shell.revealFiles', { folder: d.folder, names: RevealNames(d) }).catch(() => {});
}
export async function OpenResultFolder(): Promise<void> {
  const folders = split.queueResults.filter((r) => r.status === 'success').map((r) => r.dest);
  const folder = folders.length > 0 ? CommonFolder(folders, ui.capabilities.platform === 'windows') : split.settings.destFolder;
  await Request('shell.openPath', { path: folder }).catch(() => {});
}

function LogExportText(): string {
  return LogText(logEntries, {
    heading: LogHeading(ui.capabilities.version, T('Split'), FileNameOf(split.settings.sourceFile)),
    translateLevel: (level) => T(level),
    lineEnd: ui.capabilities.platform === 'windows' ? '\r\n' : '\n',
  });
}
export function CopyLog(): Promise<void> { return CopyText(LogExportText(), 'log'); }
export async function ExportLog(): Promise<void> {
  try {
    const answer = Obj(await Request('file.saveText', {
      content: LogExportText(), suggestedName: LogFileName(FileNameOf(split.settings.sourceFile)), title: T('Export the log'),
    }));
    if (Str(answer.path)) ui.notice = T('Log saved to {path}', { path: Str(answer.path) });
  } catch (e) {
    ui.notice = T('The log could not be exported: {message}', { message: ErrorText(e) });
  }
}

// ---- multiple files ------------------------------------------------------------------------------

export async function OpenSources(paths: string[]): Promise<void> {
  if (paths.length === 0) return;
  if (paths.length === 1) { await SetSource(paths[0]); split.page = 'source'; return; }
  const files = BuildQueue(paths, split.settings.destFolder, ui.capabilities.platform);
  await SetSource(files[0].source);
  split.multiple = files;
  split.settings.destFolder = files[0].dest;
  split.page = 'source';
  void RefreshDisk();
}
export function ClearList(): void { split.multiple = []; }

// ---- projects ------------------------------------------------------------------------------------

export async function SaveProject(): Promise<void> {
  try {
    const answer = Obj(await Request('config.save', {
      title: T('Save project configuration'),
      suggestedName: SuggestedProjectName(FileNameOf(split.settings.sourceFile)),
      content: ProjectText($state.snapshot(split.settings) as SplitSettings, new Date()),
    }));
    const path = Str(answer.path);
    if (!path) return;
    split.projectPath = path;
    RememberProject(path);
    Log('info', T('Saved project to {path}', { path }));
  } catch (e) {
    const text = T('Save failed: {error}', { error: ErrorText(e) });
    Log('error', text);
    alert(text);
  }
}

export async function LoadProject(path = '', startUp = false): Promise<void> {
  let answer: Record<string, unknown>;
  try {
    answer = Obj(await Request('config.load', path ? { path } : { title: T('Load project configuration') }));
  } catch (e) {
    const error = e instanceof BridgeError ? e : new BridgeError(ErrorText(e));
    ProjectLoadFailed(path, startUp, error.message, error.code, error.data);
    return;
  }
  if (typeof answer.content !== 'string') return;
  const loadedPath = Str(answer.path) || path;
  const read = ReadProject(answer.content, split.settings);
  if (!read.ok) { ProjectLoadFailed(loadedPath, startUp, Say(read.error)); return; }
  ui.notice = '';
  split.multiple = [];
  split.historyOfferDismissed = true;
  ClearRunResult();
  split.settings = read.settings;
  split.projectPath = loadedPath;
  if (!startUp) RememberProject(loadedPath);
  if (read.legacy) {
    Log('info', texts.plural('Imported legacy 3.x project from {path} ({n} field)', 'Imported legacy 3.x project from {path} ({n} fields)', read.legacy.fields, { path: loadedPath }));
    for (const key of read.legacy.notMapped) Log('warn', T('Legacy key not mapped: {key}', { key }));
    for (const warning of read.legacy.warnings) Log('warn', Say(warning));
  } else {
    Log('info', startUp ? T('Loaded default project from {path}', { path: loadedPath }) : T('Loaded project from {path}', { path: loadedPath }));
  }
  ForgetSourceFacts();
  await Promise.all([RefreshSource(), RefreshDisk()]);
}

function ProjectLoadFailed(path: string, startUp: boolean, error: string, code?: number, data?: unknown): void {
  if (startUp) { Log('warn', T('Default project not loaded ({path}): {error}', { path, error })); return; }
  if (path && IsNotFoundError(code, data, error)) ForgetProject(path);
  const text = T('Load failed: {error}', { error });
  Log('error', text);
  alert(text);
}

export function NewProject(): void {
  const s = split.settings;
  if ((s.sourceFile || s.destFolder || split.projectPath) && !confirm(T('Start a new project? Current source, destination, and options will be cleared.'))) return;
  split.settings = DefaultSplitSettings(T(kDefaultWelcome), T(kDefaultAbout));
  split.projectPath = '';
  split.multiple = [];
  ForgetSourceFacts();
  split.disk = null;
  ResetRun();
}

// ---- start -------------------------------------------------------------------------------------------

export function InitSplit(b: SplitBridge): void {
  bridge = b;
  split.settings.sfuWelcome = T(kDefaultWelcome);
  split.settings.sfuAboutMessage = T(kDefaultAbout);
  Subscribe();
  WatchSettings();
}
