// The dialogs' and panes' state and actions: the piece inspector, the file checksum, the options,
// the split history and the piece-size presets. The rules they follow are in the core modules.

import { ui, T } from '../app/state.svelte';
import { ErrorCode, ErrorMessage, HostLists, HostRequest, HostSubscribe } from '../core/hostlink';
import { InspectionFromJson, ToolErrorText, type PieceInspection } from '../core/pieceinspector';
import { ChecksumDoneFromJson, ChecksumEndOf, EndsRun, StartProblem, type ChecksumEnd } from '../core/checksum';
import { CopyAndMark } from '../core/clipboard';
import { LanguagesFromJson, type LanguageList } from '../core/languages';
import { type ListKey, type Options } from '../core/prefs';
import { DropStash, SaveStash } from '../core/stash';
import { RestoredSettings } from '../core/historypane';
import {
  CustomPreset, IsTextPreset, MatchesCurrent, PresetsFromText, PresetsText, type CurrentCut, type Preset,
} from '../core/presets';
import { ProjectText } from '../split/project';
import type { HistoryRecord } from '../split/outcome';
import { FileNameOf, type SplitSettings } from '../split/settings';
import type { Message } from '../split/message';
import { split } from '../split/store.svelte';
import { Log as SplitLog, RefreshDisk, RefreshSource, SetSizeMode } from '../split/actions.svelte';
import { unite } from '../unite/store.svelte';
import { DefaultQueueDest, SamePath, type QueueFile } from '../split/multifiles';
import { ListProblem } from '../core/multiplefiles';
import { SetSource } from '../split/actions.svelte';
import { Obj, Num, Str } from '../core/json';


export const tools = $state({
  inspector: { path: '', info: null as PieceInspection | null, busy: false, error: null as Message | null, notice: '', confirming: false },
  checksum: {
    path: '', running: false, percent: 0, bytesDone: 0, size: 0, end: null as ChecksumEnd | null, error: null as Message | null,
    startedAt: 0, copied: '' as '' | 'crc32' | 'md5' | 'sha256',
  },
  options: { page: 'general' as 'general' | 'splitting' | 'notifications' | 'recent' | 'history', languages: null as LanguageList | null, error: '' },
  presets: {
    loading: false, loadError: '', list: [] as Preset[], path: '', builtIn: false, notice: '', selected: '', editing: false, dirty: false,
    naming: false, newName: '', failure: '', saved: '',
  },
  multiple: { files: [] as QueueFile[], error: null as Message | null },
  dialogError: '',
});

// A dialog's state starts afresh each time it opens.
export function OpenDialog(name: string): void {
  tools.dialogError = '';
  if (name === 'piece-inspector') tools.inspector = { path: '', info: null, busy: false, error: null, notice: '', confirming: false };
  if (name === 'checksum') tools.checksum = { path: '', running: false, percent: 0, bytesDone: 0, size: 0, end: null, error: null, startedAt: 0, copied: '' };
  if (name === 'options') { tools.options = { page: 'general', languages: null, error: '' }; void LoadLanguages(); }
  if (name === 'multiple-files') tools.multiple = { files: $state.snapshot(split.multiple) as QueueFile[], error: null };
  if (name === 'presets') { tools.presets = { ...tools.presets, editing: false, naming: false, notice: '', failure: '', saved: '', dirty: false }; void LoadPresets(); }
  ui.dialog = name;
}

export function CloseDialog(): void {
  if (ui.dialog === 'checksum' && tools.checksum.running) void StopChecksum();
  ui.dialog = '';
}

async function OpenFile(title: string, extra: object = {}): Promise<string> {
  try {
    return Str(Obj(await HostRequest('dialog.openFile', { title, ...extra })).path);
  } catch (e) {
    tools.dialogError = T('Open-file bridge call failed: {message}', { message: ErrorMessage(e) });
    return '';
  }
}

// ---- piece inspector ---------------------------------------------------------------------------

export async function BrowsePiece(): Promise<void> {
  const path = await OpenFile(T('Select a piece file to inspect'));
  if (path) { tools.inspector.path = path; await InspectPieceFile(); }
}

export async function InspectPieceFile(keepNotice = false): Promise<void> {
  const i = tools.inspector;
  if (!i.path.trim()) return;
  i.busy = true;
  i.error = null;
  if (!keepNotice) i.notice = '';
  try {
    i.info = InspectionFromJson(await HostRequest('piece.inspect', { path: i.path.trim() }));
  } catch (e) {
    i.info = null;
    i.error = ToolErrorText(ErrorCode(e), ErrorMessage(e));
  } finally {
    i.busy = false;
  }
}

export async function RemoveMetadata(): Promise<void> {
  const i = tools.inspector;
  i.confirming = false;
  i.busy = true;
  i.error = null;
  try {
    const answer = Obj(await HostRequest('piece.removeTrailer', { path: i.path.trim() }));
    i.notice = T('{removed} bytes of metadata removed; the piece now holds {size} bytes of data.', {
      removed: ui.translator.FormatNumber(Num(answer.removed)), size: ui.translator.FormatNumber(Num(answer.size)),
    });
    await InspectPieceFile(true);
  } catch (e) {
    i.error = ToolErrorText(ErrorCode(e), ErrorMessage(e));
  } finally {
    i.busy = false;
  }
}

// ---- file checksum -----------------------------------------------------------------------------

export async function BrowseChecksumFile(): Promise<void> {
  const path = await OpenFile(T('Select the file to checksum'));
  if (path) { tools.checksum.path = path; await StartChecksum(); }
}

export async function StartChecksum(): Promise<void> {
  const c = tools.checksum;
  if (c.running) return;
  c.error = StartProblem(c.path);
  c.end = null;
  if (c.error) return;
  c.path = c.path.trim();
  c.running = true;
  c.percent = 0;
  c.bytesDone = 0;
  c.startedAt = Date.now();
  ui.busy ||= 'checksum';
  try {
    c.size = Num(Obj(await HostRequest('file.checksum', { path: c.path })).size);
  } catch (e) {
    c.running = false;
    if (ui.busy === 'checksum') ui.busy = '';
    c.error = ToolErrorText(ErrorCode(e), ErrorMessage(e));
  }
}

export async function StopChecksum(): Promise<void> {
  await HostRequest('checksum.abort').catch(() => {});
}

export async function CopyDigest(which: 'crc32' | 'md5' | 'sha256', value: string): Promise<void> {
  try {
    await CopyAndMark(value, tools.checksum, which);
  } catch (e) {
    console.warn(e);
  }
}

// ---- options -----------------------------------------------------------------------------------

async function LoadLanguages(): Promise<void> {
  try {
    tools.options.languages = LanguagesFromJson(await HostRequest('i18n.languages'));
  } catch {
    tools.options.languages = LanguagesFromJson(null);
  }
}

function WriteOptions(options: Options): Promise<unknown> {
  return HostRequest('prefs.set', { key: 'options', value: JSON.stringify(options) });
}

// Every change writes the whole object; a change the host refuses is taken back.
export async function SetOption<K extends keyof Options>(key: K, value: Options[K]): Promise<void> {
  const before = $state.snapshot(ui.options) as Options;
  ui.options[key] = value;
  tools.options.error = '';
  try {
    await WriteOptions($state.snapshot(ui.options) as Options);
  } catch (e) {
    ui.options[key] = before[key];
    tools.options.error = T('The options could not be saved: {message}', { message: ErrorMessage(e) });
  }
}

export function CanChangeLanguage(): boolean {
  return !split.running && !unite.running && !tools.checksum.running && ui.busy === '';
}

export async function ChangeLanguage(language: string): Promise<void> {
  if (!CanChangeLanguage()) return;
  const before = ui.options.language;
  await SetOption('language', language);
  if (ui.options.language !== language) return;
  SaveStash(sessionStorage, {
    project: ProjectText($state.snapshot(split.settings) as SplitSettings, new Date()),
    projectPath: split.projectPath,
    multipleFiles: $state.snapshot(split.multiple) as QueueFile[],
    unite: {
      piece: unite.firstPiece, outputFolder: unite.destFolder, outputName: unite.destName,
      options: { overwrite: unite.overwrite, skipBadPieces: unite.skipBadPieces, restoreMetadata: unite.restoreMetadata },
    },
    view: ui.view, page: split.page, dialog: ui.dialog,
  });
  try {
    await HostRequest('i18n.setLanguage', { language });
    location.reload();
  } catch (e) {
    DropStash(sessionStorage);
    tools.options.error = T('The language could not be changed: {message}', { message: ErrorMessage(e) });
    await SetOption('language', before);
  }
}

export async function ChooseDefaultProject(): Promise<void> {
  const path = await OpenFile(T('Choose the default project'), { filters: [{ name: T('Kelvra projects'), extensions: ['kvc'] }] });
  if (path) await SetOption('defaultProject', path);
}

export async function OpenSettingsFolder(): Promise<void> {
  if (ui.capabilities.configDir) await HostRequest('shell.openPath', { path: ui.capabilities.configDir }).catch((e) => console.warn(e));
}

async function ClearList(key: ListKey): Promise<void> {
  ui.lists[key] = [];
  const stored = await HostLists().Change(key, () => []);
  if (stored) ui.lists[key] = stored;
}

export async function ClearRecentLists(): Promise<void> {
  await Promise.all([ClearList('recentSources'), ClearList('recentDests'), ClearList('recentConfigs')]);
}

export async function ClearHistory(): Promise<void> { await ClearList('history'); }

// ---- split history -----------------------------------------------------------------------------

export async function RemoveHistoryEntry(id: string): Promise<void> {
  const without = (list: unknown[]) => list.filter((r) => Obj(r).id !== id);
  ui.lists.history = without(ui.lists.history);
  const stored = await HostLists().Change('history', without);
  if (stored) ui.lists.history = stored;
}

export async function RestoreHistoryEntry(record: HistoryRecord): Promise<void> {
  split.settings = RestoredSettings(record, $state.snapshot(split.settings) as SplitSettings);
  split.projectPath = '';
  const name = record.sourceName || FileNameOf(record.sourceFile);
  SplitLog('info', name ? T('Restored settings from run of {name}', { name }) : T('Restored settings from run of previous split'));
  ui.dialog = '';
  ui.view = 'split';
  split.sourceSize = null;
  await Promise.all([RefreshSource(), RefreshDisk()]);
}

export async function OpenHistoryFolder(folder: string): Promise<void> {
  if (folder) await HostRequest('shell.openPath', { path: folder }).catch((e) => console.warn(e));
}

// ---- presets -----------------------------------------------------------------------------------

export function CurrentCutOf(s: SplitSettings): CurrentCut {
  if (s.sizeMode === 'lines') {
    return { kind: 'text', mode: s.csvQuoted ? 'csv' : 'lines', recordsPerPiece: s.recordsPerPiece, repeatHeader: s.insertCustomHeader && s.customHeader === '' };
  }
  return { kind: 'size', bytes: s.pieceSize };
}

// A list or reset answer: the list, the file it comes from ("" when none holds it) and whether it
// is the built-in list.
function ShowPresets(answer: Record<string, unknown>): void {
  tools.presets.path = Str(answer.path);
  tools.presets.builtIn = answer.builtIn === true;
  const loaded = PresetsFromText(Str(answer.content));
  tools.presets.list = loaded.presets;
  tools.presets.loadError = '';
  tools.presets.notice = loaded.error ? T(loaded.error.text, loaded.error.values) : '';
  const current = tools.presets.list.find((p) => MatchesCurrent(p, CurrentCutOf(split.settings)));
  tools.presets.selected = current?.id ?? '';
  tools.presets.dirty = false;
}

export async function LoadPresets(): Promise<void> {
  const p = tools.presets;
  p.loading = true;
  p.loadError = '';
  try {
    ShowPresets(Obj(await HostRequest('presets.list')));
  } catch (e) {
    p.loadError = ErrorMessage(e) || T('Failed to load presets');
  } finally {
    p.loading = false;
  }
}

export function UsePreset(id: string): void {
  const preset = tools.presets.list.find((x) => x.id === id);
  if (!preset) return;
  const s = split.settings;
  if (IsTextPreset(preset)) {
    SetSizeMode('lines');
    s.recordsByPieceCount = false;
    s.recordsPerPiece = preset.recordsPerPiece;
    s.csvQuoted = preset.mode === 'csv';
    if (preset.repeatHeader) { s.insertCustomHeader = true; s.customHeader = ''; }
  } else {
    if (s.sizeMode !== 'size') SetSizeMode('size');
    s.pieceSize = preset.bytes;
  }
  ui.dialog = '';
}

export function AddCurrentSize(name: string): boolean {
  const p = tools.presets;
  const now = Date.now();
  const preset = CustomPreset(p.list, CurrentCutOf(split.settings), name, ui.translator.FormatDateTime(now, { dateStyle: 'short' }), now);
  if (!preset) { p.failure = T('This size is already in the list.'); return false; }
  p.list = [...p.list, preset];
  p.selected = preset.id;
  p.dirty = true;
  p.saved = '';
  p.failure = '';
  return true;
}

export function RemovePreset(id: string): void {
  tools.presets.list = tools.presets.list.filter((x) => !(x.id === id && x.category === 'custom'));
  tools.presets.dirty = true;
  tools.presets.saved = '';
}

export async function SavePresets(): Promise<void> {
  const p = tools.presets;
  try {
    const answer = Obj(await HostRequest('presets.save', { content: PresetsText($state.snapshot(p.list) as Preset[]) }));
    p.path = Str(answer.path) || p.path;
    p.builtIn = false;
    p.dirty = false;
    p.editing = false;
    p.failure = '';
    p.saved = p.path ? T('Presets saved to {path}', { path: p.path }) : T('Presets saved.');
  } catch (e) {
    p.saved = '';
    p.failure = ErrorMessage(e) || T('Failed to save presets');
  }
}

export async function ResetPresets(): Promise<void> {
  const p = tools.presets;
  try {
    ShowPresets(Obj(await HostRequest('presets.reset')));
    p.editing = false;
    p.failure = '';
  } catch (e) {
    p.failure = ErrorMessage(e) || T('Failed to reset presets');
  }
}

// Opens the file the list comes from; when nothing opens, the dialog says why.
export async function RevealPresets(): Promise<void> {
  const p = tools.presets;
  p.failure = '';
  try {
    const answer = Obj(await HostRequest('presets.reveal'));
    const path = Str(answer.path);
    if (answer.opened === true) return;
    p.failure = path ? T('No program opened {path}.', { path }) : T('There is no presets file to show: the list is the built-in one.');
  } catch (e) {
    p.failure = ErrorMessage(e) || T('Failed to show the presets file');
  }
}

// ---- multiple files ----------------------------------------------------------------------------

export async function AddFiles(): Promise<void> {
  let answer: Record<string, unknown>;
  try {
    answer = Obj(await HostRequest('dialog.openFile', { title: T('Select the files to split'), multiple: true }));
  } catch (e) {
    tools.dialogError = T('Open-file bridge call failed: {message}', { message: ErrorMessage(e) });
    return;
  }
  const chosen = Array.isArray(answer.files) ? answer.files.map(Obj) : Str(answer.path) ? [answer] : [];
  const platform = ui.capabilities.platform;
  const files = tools.multiple.files;
  for (const f of chosen) {
    const source = Str(f.path);
    if (!source || files.some((x) => SamePath(x.source, source, platform))) continue;
    files.push({ source, dest: DefaultQueueDest(source, split.settings.destFolder, platform), size: typeof f.size === 'number' ? f.size : null });
  }
  tools.multiple.error = null;
}

export async function ChooseFileDest(index: number): Promise<void> {
  const file = tools.multiple.files[index];
  if (!file) return;
  try {
    const answer = Obj(await HostRequest('dialog.pickFolder', {
      title: T('Select the folder for the pieces of {name}', { name: FileNameOf(file.source) }),
    }));
    if (Str(answer.path)) { file.dest = Str(answer.path); tools.multiple.error = null; }
  } catch (e) {
    tools.dialogError = T('Pick-folder bridge call failed: {message}', { message: ErrorMessage(e) });
  }
}

export function RemoveListedFile(index: number): void {
  tools.multiple.files.splice(index, 1);
  tools.multiple.error = null;
}

export function ClearListedFiles(): void {
  tools.multiple.files = [];
  tools.multiple.error = null;
}

// The list replaces the split view's list, unless two files would spoil each other's pieces.
export async function AcceptListedFiles(): Promise<void> {
  const m = tools.multiple;
  m.error = ListProblem(m.files, split.settings.pieceNameMask, split.settings.clearDestFolder, ui.capabilities.platform);
  if (m.error) return;
  const files = $state.snapshot(m.files) as QueueFile[];
  ui.dialog = '';
  ui.view = 'split';
  if (files.length === 0) { split.multiple = []; return; }
  // The first file is the one the pages show; choosing it empties the list, so the list comes after.
  const first = SetSource(files[0].source);
  split.multiple = files;
  split.settings.destFolder = files[0].dest;
  split.page = 'split';
  ui.notice = ui.translator.Plural('{n} file will be split one after the other. Press Split to launch the operation.',
    '{n} files will be split one after the other. Press Split to launch the operation.', files.length);
  await first;
}

// ---- notifications -----------------------------------------------------------------------------

export function InitTools(): void {
  HostSubscribe('checksum.progress', (params) => {
    const o = Obj(params);
    const c = tools.checksum;
    if (!c.running) return;
    c.percent = Num(o.percent);
    c.bytesDone = Num(o.bytesDone);
    c.size = Num(o.size, c.size);
  });
  HostSubscribe('checksum.done', (params) => {
    const done = ChecksumDoneFromJson(params);
    const c = tools.checksum;
    if (!EndsRun(done, c.path, c.running)) return;
    c.running = false;
    if (ui.busy === 'checksum') ui.busy = '';
    c.end = ChecksumEndOf(done, c.bytesDone);
  });
}
