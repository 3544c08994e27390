// What the split page and the wizard show, computed from the settings and the run state: the
// first problem, the estimate, the summary rows and which pages are complete.

import { CountSelectedPieces, ParsePieceSelection } from '../core/splitparsers';
import { ActiveFirstSizes, EstimatePieces, PieceOverhead, type HostOverhead, type PieceEstimate } from './estimate';
import type { Message } from './message';
import { ExpandMask, MaskUsesSourceName } from './naming';
import { FileNameOf, type SplitSettings } from './settings';
import { MaskMessage, RecordMaxBytes, SettingsProblems, SizeMessage, type ValidationContext } from './validation';

export interface SummaryInput {
  settings: SplitSettings;
  sourceSize: number | null;
  hostOverhead: HostOverhead;
  morvelReserve: number;
  sourceEncoding: string;
  multipleCount: number;
}

export interface Texts {
  formatSize(bytes: number): string;
  translate(text: string, values?: Record<string, string | number>): string;
  plural(singular: string, plural: string, n: number, values?: Record<string, string | number>): string;
}

export function OverheadOf(i: SummaryInput): HostOverhead {
  return PieceOverhead(i.settings, i.hostOverhead, i.morvelReserve);
}

export function ContextOf(i: SummaryInput, t: Texts): ValidationContext {
  return { sourceSize: i.sourceSize, morvelReserve: i.morvelReserve, sourceEncoding: i.sourceEncoding, formatSize: t.formatSize };
}

export function Say(t: Texts, m: Message): string {
  return t.translate(m.text, m.values);
}

// The first settings problem as the page shows it, with its section.
export function FirstProblemText(i: SummaryInput, t: Texts): string {
  const first = SettingsProblems(i.settings, ContextOf(i, t), OverheadOf(i))[0];
  if (!first) return '';
  const text = Say(t, first.message);
  if (first.section === 'naming') return t.translate('File naming: {problem}', { problem: text });
  if (first.section === 'other') return t.translate('Other properties: {problem}', { problem: text });
  if (first.section === 'sfu') return t.translate('Self-Uniting app: {problem}', { problem: text });
  return text;
}

export function EstimateOf(i: SummaryInput): PieceEstimate | null {
  return EstimatePieces(i.settings, i.sourceSize, OverheadOf(i));
}

export function PiecesRow(i: SummaryInput, t: Texts): { value: string; empty: string; extra: string } {
  const s = i.settings;
  const sizeProblem = SizeMessage(s, ContextOf(i, t), OverheadOf(i));
  const empty = sizeProblem ? Say(t, sizeProblem) : t.translate('Choose a source file to see the pieces.');
  let value = '';
  const estimate = EstimateOf(i);
  if (!sizeProblem && s.sizeMode === 'lines') {
    value = s.recordsByPieceCount
      ? s.csvQuoted ? t.plural('{n} piece by CSV record count', '{n} pieces by CSV record count', s.pieceCountTarget)
        : t.plural('{n} piece by line count', '{n} pieces by line count', s.pieceCountTarget)
      : s.csvQuoted ? t.plural('Every {n} CSV record', 'Every {n} CSV records', s.recordsPerPiece)
        : t.plural('Every {n} line', 'Every {n} lines', s.recordsPerPiece);
    if (s.recordMaxEnabled) value = t.translate('{pieces}, at most {size} per piece', { pieces: value, size: t.formatSize(RecordMaxBytes(s)) });
  } else if (!sizeProblem && s.sizeMode === 'pattern' && s.occurrencePattern) {
    const n = s.occurrenceNumber;
    value = s.occurrenceSplitBefore
      ? n > 1 ? t.translate('Cut before every {n}th occurrence of {pattern}', { n, pattern: s.occurrencePattern })
        : t.translate('Cut before every occurrence of {pattern}', { pattern: s.occurrencePattern })
      : n > 1 ? t.translate('Cut after every {n}th occurrence of {pattern}', { n, pattern: s.occurrencePattern })
        : t.translate('Cut after every occurrence of {pattern}', { pattern: s.occurrencePattern });
  } else if (!sizeProblem && estimate && estimate.count > 0) {
    const size = t.formatSize(estimate.size);
    const firstSizes = ActiveFirstSizes(s);
    if (estimate.count === 1) value = t.translate('1 piece of {size}', { size: t.formatSize(estimate.first) });
    else if (s.fillFromEnd && !firstSizes) {
      value = t.plural('{n} piece filled from the end: piece 1 {first}, then {size} each', '{n} pieces filled from the end: piece 1 {first}, then {size} each',
        estimate.count, { first: t.formatSize(estimate.first), size });
    } else if (firstSizes) {
      const listed = firstSizes.slice(0, Math.max(1, estimate.count - 1)).map(t.formatSize).join(', ');
      value = t.plural('{n} piece: first {sizes}, then up to {size} each, the last one {last}', '{n} pieces: first {sizes}, then up to {size} each, the last one {last}',
        estimate.count, { sizes: listed, size, last: t.formatSize(estimate.last) });
    } else {
      value = t.plural('{n} piece of up to {size}, the last one {last}', '{n} pieces of up to {size}, the last one {last}',
        estimate.count, { size, last: t.formatSize(estimate.last) });
    }
  }
  let extra = '';
  const selection = s.piecesEnabled ? ParsePieceSelection(s.onlyPieces) : null;
  if (selection && selection.length > 0) {
    extra = estimate && estimate.count > 0
      ? t.translate('Only pieces {list} are created ({count} of {n}).', { list: s.onlyPieces.trim(), count: CountSelectedPieces(selection, estimate.count), n: estimate.count })
      : t.translate('Only pieces {list} are created.', { list: s.onlyPieces.trim() });
  }
  return { value, empty, extra };
}

export function NamesRow(i: SummaryInput, t: Texts): { value: string; empty: string } {
  const s = i.settings;
  const problem = MaskMessage(s.pieceNameMask);
  if (problem) return { value: '', empty: t.translate('File naming: {problem}', { problem: Say(t, problem) }) };
  if (!s.sourceFile && MaskUsesSourceName(s.pieceNameMask)) return { value: '', empty: t.translate('Choose a source file to see the names.') };
  const name = FileNameOf(s.sourceFile);
  const first = ExpandMask(s.pieceNameMask, name, 1);
  const estimate = EstimateOf(i);
  if (estimate && estimate.count === 1) return { value: first, empty: '' };
  const last = estimate && estimate.count > 1 ? ExpandMask(s.pieceNameMask, name, estimate.count) : '';
  return { value: `${first} … ${last}`, empty: '' };
}

export function PropertiesRow(s: SplitSettings, t: Texts): string {
  const parts = [s.noPieceHeaders ? t.translate('No metadata (joined by concatenation)') : t.translate('Piece metadata (Morvel can rejoin the pieces)')];
  if (s.insertCustomHeader) parts.push(t.translate('header repeated in each piece'));
  if (s.reserveFirstPiece > 0 || s.reserveOtherPieces > 0) parts.push(t.translate('reserved space'));
  if (s.pieceSetTitle) parts.push(t.translate('set “{title}”', { title: s.pieceSetTitle }));
  if (s.lowImpact) {
    parts.push((s.throttleMBps ?? 0) > 0
      ? t.translate('low impact mode, at most {rate} MB/s', { rate: Math.round(s.throttleMBps! * 100) / 100 })
      : t.translate('low impact mode'));
  }
  return parts.join(', ');
}

// The check marks of the navigation.
export function CompletePages(i: SummaryInput, t: Texts): Set<string> {
  const done = new Set<string>();
  if (i.settings.sourceFile) done.add('source');
  if (i.settings.destFolder) done.add('destination');
  if (i.sourceSize !== null && !SizeMessage(i.settings, ContextOf(i, t), OverheadOf(i))) done.add('size');
  if (i.settings.sourceFile && i.settings.destFolder && !FirstProblemText(i, t)) done.add('split');
  return done;
}

export function StateLine(i: SummaryInput, t: Texts): string {
  const s = i.settings;
  if (!s.sourceFile) return t.translate('Choose a source file to begin.');
  if (!s.destFolder) return t.translate('Choose where to save the pieces.');
  const problem = FirstProblemText(i, t);
  if (problem) return problem;
  return i.multipleCount > 1
    ? t.translate('{n} files are ready to split, one after the other.', { n: i.multipleCount })
    : t.translate('Your file is ready to split.');
}
