// The split view's state: the settings being edited and the run state. Large lists (the pieces
// written and the log) live outside the reactive proxy; `revision` tells the pages to read them
// again.

import { DefaultSplitSettings, type SplitSettings } from './settings';
import { WrittenPieces } from './pieces';
import type { LogEntry } from './runlog';
import type { Deliverables, DestCheckReply, HistoryRecord, Question } from './outcome';
import type { QueueFile } from './multifiles';
import type { Message } from './message';
import { NoProgress } from '../core/runprogress';

export type PageId = 'source' | 'destination' | 'size' | 'naming' | 'other' | 'sfuProperties' | 'sfuOperation' | 'sfuLanguage' | 'split' | 'log';

// The wizard's order; the log page is reached from the navigation only.
export const kWizardPages: PageId[] = ['source', 'destination', 'size', 'naming', 'other', 'sfuProperties', 'sfuOperation', 'sfuLanguage', 'split'];

export const kPageGroups: { label: string; pages: [PageId, string][] }[] = [
  { label: 'General', pages: [['source', 'Source file'], ['destination', 'Destination'], ['split', 'Split the file'], ['log', 'Log']] },
  { label: 'Pieces', pages: [['size', 'Type & size'], ['naming', 'File naming'], ['other', 'Other properties']] },
  { label: 'Self-Uniting', pages: [['sfuProperties', 'Properties'], ['sfuOperation', 'Operation'], ['sfuLanguage', 'Language']] },
];

export interface FileInfo { name: string; typeLabel: string; mtime: string; iconPng: string }
export interface TextInfo { isText: boolean; encoding: string; bomBytes: number; sampleBytes: number; lineEnding: string; sampleLines: number }
export interface DiskInfo {
  exists: boolean; root: string; volumeLabel: string; filesystem: string; isRemovable: boolean;
  totalBytes: number; freeBytes: number; maxFileBytes: number | null;
}
export interface DestCheck extends DestCheckReply { key: string }
export interface QueueItemResult { source: string; dest: string; status: 'success' | 'aborted' | 'failed' | 'pending'; pieces: number; message: string }
export interface OverwriteAsk { names: string[]; count: number }

export const split = $state({
  settings: DefaultSplitSettings() as SplitSettings,
  page: 'source' as PageId,
  linesMemory: { noPieceHeadersBefore: false },
  sourceSize: null as number | null,
  fileInfo: null as FileInfo | null,
  textInfo: null as TextInfo | null,
  disk: null as DiskInfo | null,
  hostOverhead: { first: 0, other: 0 },
  morvelReserve: 0,
  morvelProgram: '',
  destCheck: null as DestCheck | null,
  // The destination check's key of the settings the last good split ran with: the pieces it
  // finds under those names are that split's own ('' when there is none).
  writtenSetCheckKey: '',
  historyOfferDismissed: false,
  running: false,
  pause: 'none' as 'none' | 'pausing' | 'paused' | 'resuming',
  piecePercent: 0,
  totalPercent: 0,
  progress: NoProgress(),
  currentPiece: { number: 0, path: '', size: 0 },
  question: null as Question | null,
  overwriteAsk: null as OverwriteAsk | null,
  startError: null as Message | null,
  multiple: [] as QueueFile[],
  queue: null as { index: number; count: number; source: string; dest: string } | null,
  queueResults: [] as QueueItemResult[],
  lastResult: null as HistoryRecord | null,
  // False once a stopped run has deleted the pieces it wrote.
  resultPiecesKept: true,
  lastQueue: null as { ok: boolean; code: number; completed: number; count: number; message: string; durationMs: number } | null,
  deliverables: null as Deliverables | null,
  projectPath: '',
  copied: '' as '' | 'list' | 'command' | 'log',
  revision: 0,
});

// Outside the proxy: a million pieces or log lines stay plain arrays.
export const written = new WrittenPieces();
export const logEntries: LogEntry[] = [];
