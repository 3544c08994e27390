// The unite view's state. The inspected set (up to millions of pieces), the pieces' ends and the
// log stay outside the reactive proxy; `revision` tells the view to read them again.

import type { SetInfo, PieceEnd, UniteQuestion, QuestionView, Outcome } from './model';
import type { LogEntry } from '../split/runlog';
import type { Message } from '../split/message';
import { NoProgress } from '../core/runprogress';

// A class instance is not made deeply reactive: the set is replaced as a whole.
export class InspectedSet {
  constructor(readonly info: SetInfo) {}
}

export interface UniteResult {
  ok: boolean; code: number; message: string; dest: string; destFolder: string; totalPieces: number; totalBytes: number;
  verified: boolean | null; verifyOnly: boolean; aborted: boolean; startedAt: number; endedAt: number; outcome: Outcome;
}

export const unite = $state({
  dropMessage: '',
  firstPiece: '',
  set: null as InspectedSet | null,
  inspecting: false,
  inspectError: null as Message | null,
  destFolder: '',
  destName: '',
  overwrite: false,
  skipBadPieces: false,
  restoreMetadata: true,
  running: false,
  verifyOnly: false,
  piecePercent: 0,
  totalPercent: 0,
  progress: NoProgress(),
  pauseState: 'none' as 'none' | 'pausing' | 'paused',
  currentPiece: 0,
  question: null as { ask: UniteQuestion; view: QuestionView } | null,
  startError: null as Message | null,
  lastResult: null as UniteResult | null,
  startedAt: 0,
  copied: '' as '' | 'log',
  revision: 0,
});

export const pieceEnds = new Map<number, PieceEnd>();
export const uniteLog: LogEntry[] = [];
