// The split settings: their names, types and defaults, and the rules that change several of them
// together (lines mode, raw pieces, the Self-Uniting app's after-uniting options). The names are
// also the keys of project files and history records.

export type SizeMode = 'size' | 'count' | 'lines' | 'pattern';
export type OverwritePolicy = 'ask' | 'overwrite' | 'skip' | 'rename' | 'refuse';
export type SizeUnit = 'B' | 'KB' | 'MB' | 'GB';

export const kOverwritePolicies: readonly OverwritePolicy[] = ['ask', 'overwrite', 'skip', 'rename', 'refuse'];
export const kSizeModes: readonly SizeMode[] = ['size', 'count', 'lines', 'pattern'];
export const kUnitBytes: Record<SizeUnit, number> = { B: 1, KB: 1024, MB: 1048576, GB: 1073741824 };

export const kDefaultMask = 'disk{num}.kvd';
export const kLinesMask = '{ofw}_{oru}{ore}';
export const kRawMask = '{orf}.{oru}';

export const kDefaultWelcome =
  'Welcome to this app. It will restore the following file:\n\n{filename}\n\n{desc}\n\n' +
  'Size: {size} ({fullsize}), in {piececount} pieces.';
export const kWebsite = 'https://www.kelvra.example';
export const kDefaultAbout = `This app was made with Kelvra, the file splitter and joiner. ${kWebsite}`;

export interface SplitSettings {
  sourceFile: string;
  destFolder: string;
  pieceSize: number;
  clearDestFolder: boolean;
  overwritePolicy: OverwritePolicy;
  openFolderWhenDone: boolean;
  verifyEachPiece: boolean;
  createMorvel: boolean;
  bufferSize: number;
  lowImpact: boolean;
  throttleMBps: number | null;
  throttlePauseMs: number;
  spanned: boolean;
  sizeMode: SizeMode;
  pieceCountTarget: number;
  recordsPerPiece: number;
  recordsByPieceCount: boolean;
  csvQuoted: boolean;
  recordMaxEnabled: boolean;
  recordMaxSize: number;
  recordMaxUnit: SizeUnit;
  progressiveEnabled: boolean;
  progressiveSizes: string;
  fillFromEnd: boolean;
  piecesEnabled: boolean;
  onlyPieces: string;
  recordRegexEnabled: boolean;
  recordRegex: string;
  recordRegexGroup: number;
  recordRegexBefore: boolean;
  occurrencePattern: string;
  occurrenceNumber: number;
  occurrenceSplitBefore: boolean;
  pieceNameMask: string;
  noPieceHeaders: boolean;
  insertCustomHeader: boolean;
  customHeader: string;
  headerLines: number;
  headerOnFirstPiece: boolean;
  insertFooter: boolean;
  footer: string;
  insertBOM: boolean;
  reserveFirstPiece: number;
  reserveOtherPieces: number;
  pieceSetTitle: string;
  pieceSetAuthor: string;
  pieceSetDesc: string;
  pieceSetID: string;
  writeCrcFile: boolean;
  writeManifest: boolean;
  writeJoinScript: boolean;
  sfuProgramName: string;
  sfuIgnoreSize: boolean;
  sfuWelcome: string;
  sfuMessageAtStart: string;
  sfuMessageAtEnd: string;
  sfuAboutMessage: string;
  sfuDestination: number;
  sfuCustomFolder: string;
  sfuLockDestination: boolean;
  sfuAskOverwrite: boolean;
  sfuOpenAfter: boolean;
  sfuWaitForEnd: boolean;
  sfuDeleteAfterRun: boolean;
  sfuOpenParams: string;
  sfuAutoClose: boolean;
  sfuAutoStart: boolean;
  sfuSilent: boolean;
  sfuHeaderImage: string;
  sfuLanguageFile: string;
}

export type SettingKey = keyof SplitSettings;

// The defaults, in the order project files list the settings. The two texts are given translated.
export function DefaultSplitSettings(welcome = kDefaultWelcome, about = kDefaultAbout): SplitSettings {
  return {
    sourceFile: '', destFolder: '', pieceSize: 1048576, clearDestFolder: false, overwritePolicy: 'ask',
    openFolderWhenDone: true, verifyEachPiece: true, createMorvel: true, bufferSize: 65536, lowImpact: false,
    throttleMBps: null, throttlePauseMs: 0, spanned: false, sizeMode: 'size', pieceCountTarget: 2,
    recordsPerPiece: 10000, recordsByPieceCount: false, csvQuoted: false, recordMaxEnabled: false,
    recordMaxSize: 10, recordMaxUnit: 'MB', progressiveEnabled: false, progressiveSizes: '', fillFromEnd: false,
    piecesEnabled: false, onlyPieces: '', recordRegexEnabled: false, recordRegex: '', recordRegexGroup: 0,
    recordRegexBefore: false, occurrencePattern: '', occurrenceNumber: 1, occurrenceSplitBefore: false,
    pieceNameMask: kDefaultMask, noPieceHeaders: false, insertCustomHeader: false, customHeader: '', headerLines: 1,
    headerOnFirstPiece: false, insertFooter: false, footer: '', insertBOM: false, reserveFirstPiece: 0,
    reserveOtherPieces: 0, pieceSetTitle: '', pieceSetAuthor: '', pieceSetDesc: '', pieceSetID: '',
    writeCrcFile: false, writeManifest: false, writeJoinScript: false, sfuProgramName: '', sfuIgnoreSize: true,
    sfuWelcome: welcome, sfuMessageAtStart: '', sfuMessageAtEnd: '', sfuAboutMessage: about, sfuDestination: 3,
    sfuCustomFolder: '', sfuLockDestination: false, sfuAskOverwrite: true, sfuOpenAfter: false,
    sfuWaitForEnd: false, sfuDeleteAfterRun: false, sfuOpenParams: '', sfuAutoClose: false, sfuAutoStart: false,
    sfuSilent: false, sfuHeaderImage: '', sfuLanguageFile: '',
  };
}

export const kSettingKeys = Object.keys(DefaultSplitSettings()) as SettingKey[];

export function IsOverwritePolicy(value: unknown): value is OverwritePolicy {
  return typeof value === 'string' && (kOverwritePolicies as readonly string[]).includes(value);
}

// The last part of a path; "/" is the only separator on Linux, "\" also on Windows.
export function FileNameOf(path: string, platform = 'linux'): string {
  const parts = path.split(platform === 'windows' ? /[\\/]/ : /\//);
  return parts[parts.length - 1] ?? '';
}

export function ExtensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot) : '';
}

// What entering lines mode changed, so that leaving it can put back only what it changed.
export interface LinesModeMemory { noPieceHeadersBefore: boolean }

// Switches the size mode, applying the lines-mode rules on the way in and out.
export function ChangeSizeMode(s: SplitSettings, mode: SizeMode, memory: LinesModeMemory, platform = 'linux'): void {
  const wasLines = s.sizeMode === 'lines';
  if (mode === 'lines' && !wasLines) {
    memory.noPieceHeadersBefore = s.noPieceHeaders;
    s.sizeMode = 'lines';
    s.noPieceHeaders = true;
    if (s.pieceNameMask === kDefaultMask) s.pieceNameMask = kLinesMask;
    ApplyLinesDefaults(s, platform);
    return;
  }
  if (mode !== 'lines' && wasLines) {
    if (!memory.noPieceHeadersBefore) s.noPieceHeaders = false;
    if (s.pieceNameMask === kLinesMask) s.pieceNameMask = kDefaultMask;
    if (s.insertCustomHeader && s.customHeader === '') s.insertCustomHeader = false;
  }
  s.sizeMode = mode;
}

// A CSV, TSV or log source repeats its first line; a CSV source reads quoted records.
export function ApplyLinesDefaults(s: SplitSettings, platform = 'linux'): void {
  const extension = ExtensionOf(FileNameOf(s.sourceFile, platform)).toLowerCase();
  if (['.csv', '.tsv', '.log'].includes(extension)) {
    s.insertCustomHeader = true;
    s.customHeader = '';
  }
  if (extension === '.csv') s.csvQuoted = true;
}

// Raw pieces carry no metadata and are named like .001 files; the set format takes its mask back.
export function ChangePieceFormat(s: SplitSettings, raw: boolean): void {
  s.noPieceHeaders = raw;
  if (raw && s.pieceNameMask === kDefaultMask) s.pieceNameMask = kRawMask;
  else if (!raw && s.pieceNameMask === kRawMask) s.pieceNameMask = kDefaultMask;
}

// Opening the restored file is the condition of waiting, and waiting of deleting it.
export function ChangeOpenAfter(s: SplitSettings, on: boolean): void {
  s.sfuOpenAfter = on;
  if (!on) { s.sfuWaitForEnd = false; s.sfuDeleteAfterRun = false; }
}
export function ChangeWaitForEnd(s: SplitSettings, on: boolean): void {
  s.sfuWaitForEnd = on;
  if (!on) s.sfuDeleteAfterRun = false;
}

// Whether the Self-Uniting app can be added: it needs metadata and a whole set.
export function MorvelPossible(s: SplitSettings): boolean {
  return !s.noPieceHeaders && !s.piecesEnabled;
}
export function MorvelActive(s: SplitSettings): boolean {
  return s.createMorvel && MorvelPossible(s);
}

// A size shown in the largest unit that divides it exactly.
export function LargestExactUnit(bytes: number): SizeUnit {
  for (const unit of ['GB', 'MB', 'KB'] as SizeUnit[]) {
    if (bytes > 0 && bytes % kUnitBytes[unit] === 0) return unit;
  }
  return 'B';
}

// A typed value times its unit, rounded; null when that gives no whole size of at least one byte.
export function TypedSize(value: number, unit: SizeUnit): number | null {
  if (!Number.isFinite(value)) return null;
  const bytes = Math.round(value * kUnitBytes[unit]);
  return bytes >= 1 && Number.isSafeInteger(bytes) ? bytes : null;
}
