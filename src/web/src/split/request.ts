// The parameters of "split.start" and "split.startQueue" built from the settings, with the keys the
// host's request parser reads. Options that do not apply are left out or sent off.

import { ParsePieceSelection } from '../core/splitparsers';
import { ActiveFirstSizes, FillFromEndActive } from './estimate';
import { IsWideEncoding, RecordMaxBytes } from './validation';
import { IsOverwritePolicy, MorvelActive, type OverwritePolicy, type SplitSettings } from './settings';

export interface RequestContext {
  moveToRecycleBin: boolean;
  sourceEncoding: string;
  sourceHasBom: boolean;
  overwritePolicy?: Exclude<OverwritePolicy, 'ask'>;   // the resolved policy, when "ask" was asked
}

// The byte order mark must be repeated when lines cut a UTF-16 or UTF-32 file.
export function BomRequired(s: SplitSettings, encoding: string): boolean {
  return s.sizeMode === 'lines' && !s.spanned && IsWideEncoding(encoding);
}
export function BomActive(s: SplitSettings, encoding: string, hasBom: boolean): boolean {
  return (s.insertBOM || BomRequired(s, encoding)) && hasBom;
}

export function SelectionActive(s: SplitSettings): boolean {
  return s.piecesEnabled && (ParsePieceSelection(s.onlyPieces)?.length ?? 0) > 0;
}

// The header's line count: a whole number of at least 1, else 1.
export function HeaderLinesOf(s: SplitSettings): number {
  return Number.isSafeInteger(s.headerLines) && s.headerLines >= 1 ? s.headerLines : 1;
}

export function RegexActive(s: SplitSettings): boolean {
  return s.sizeMode === 'lines' && !s.csvQuoted && s.recordRegexEnabled && s.recordRegex !== '';
}

export function CrcFileActive(s: SplitSettings): boolean { return s.writeCrcFile && s.noPieceHeaders; }
export function ManifestActive(s: SplitSettings): boolean { return s.writeManifest && !s.spanned; }
export function JoinScriptActive(s: SplitSettings): boolean { return s.writeJoinScript && !s.spanned && !s.piecesEnabled; }

// A policy stored as anything but the five counts as "ask".
export function StoredPolicy(s: SplitSettings): OverwritePolicy {
  return IsOverwritePolicy(s.overwritePolicy) ? s.overwritePolicy : 'ask';
}

export function PieceSizeParam(s: SplitSettings, effectiveSize: number): number {
  return s.spanned ? 1 : effectiveSize;
}

export function SfuOptions(s: SplitSettings): Record<string, unknown> {
  return {
    programName: s.sfuProgramName, ignoreSize: s.sfuIgnoreSize, welcome: s.sfuWelcome,
    messageAtStart: s.sfuMessageAtStart, messageAtEnd: s.sfuMessageAtEnd, aboutMessage: s.sfuAboutMessage,
    destination: s.sfuDestination, customFolder: s.sfuCustomFolder, lockDestination: s.sfuLockDestination,
    askOverwrite: s.sfuAskOverwrite, openAfter: s.sfuOpenAfter, waitForEnd: s.sfuWaitForEnd,
    deleteAfterRun: s.sfuDeleteAfterRun, openParams: s.sfuOpenParams, autoClose: s.sfuAutoClose,
    autoStart: s.sfuAutoStart, silent: s.sfuSilent, headerImage: s.sfuHeaderImage, languageFile: s.sfuLanguageFile,
  };
}

export function SplitOptions(s: SplitSettings, c: RequestContext): Record<string, unknown> {
  const o: Record<string, unknown> = {
    bufferSize: s.bufferSize,
    emptyDestFolder: s.clearDestFolder,
    moveToRecycleBin: c.moveToRecycleBin,
    pieceNameMask: s.pieceNameMask,
    noPieceHeaders: s.noPieceHeaders,
  };
  if (s.sizeMode === 'count' && !s.spanned) o.pieceCountTarget = s.pieceCountTarget;
  o.spanned = s.spanned;
  if (s.sizeMode !== 'lines') o.useOccurrence = s.sizeMode === 'pattern';
  if (s.sizeMode === 'pattern') {
    o.occurrencePattern = s.occurrencePattern;
    o.occurrenceNumber = s.occurrenceNumber;
    o.occurrenceSplitBefore = s.occurrenceSplitBefore;
  }
  if (s.sizeMode === 'lines') {
    o.recordMode = s.csvQuoted ? 'csv' : 'lines';
    if (s.recordsByPieceCount) o.recordPieceCount = s.pieceCountTarget;
    else o.recordsPerPiece = s.recordsPerPiece;
    if (s.recordMaxEnabled) o.recordMaxBytes = RecordMaxBytes(s);
    if (RegexActive(s)) {
      o.recordSeparatorRegex = s.recordRegex;
      o.recordRegexGroup = s.recordRegexGroup;
      o.recordRegexCutBefore = s.recordRegexBefore;
    }
  }
  Object.assign(o, {
    insertCustomHeader: s.insertCustomHeader, customHeader: s.customHeader, headerLines: HeaderLinesOf(s),
    headerOnFirstPiece: s.headerOnFirstPiece, insertFooter: s.insertFooter, footer: s.footer,
    insertBOM: BomActive(s, c.sourceEncoding, c.sourceHasBom),
    reserveFirstPiece: s.reserveFirstPiece, reserveOtherPieces: s.reserveOtherPieces,
    pieceSetID: s.pieceSetID, pieceSetTitle: s.pieceSetTitle, pieceSetAuthor: s.pieceSetAuthor, pieceSetDesc: s.pieceSetDesc,
    overwritePolicy: c.overwritePolicy ?? StoredPolicy(s),
    verifyEachPiece: s.verifyEachPiece,
  });
  if (s.lowImpact) {
    o.throttleBytesPerSec = Math.round((s.throttleMBps ?? 0) * 1048576);
    o.throttlePauseMs = s.throttlePauseMs;
  }
  const firstSizes = ActiveFirstSizes(s);
  if (firstSizes) o.firstPieceSizes = firstSizes;
  if (FillFromEndActive(s) && !firstSizes) o.fillFromEnd = true;
  if (s.piecesEnabled) o.pieces = s.onlyPieces;
  o.writeCrcFile = CrcFileActive(s);
  o.writeManifest = ManifestActive(s);
  o.writeJoinScript = JoinScriptActive(s);
  o.createMorvel = MorvelActive(s);
  if (o.createMorvel) o.sfu = SfuOptions(s);
  return o;
}

export interface SplitStartParams {
  source: string;
  dest: string;
  pieceSize: number;
  options: Record<string, unknown>;
}

export function SplitStartRequest(s: SplitSettings, effectiveSize: number, c: RequestContext): SplitStartParams {
  return { source: s.sourceFile, dest: s.destFolder, pieceSize: PieceSizeParam(s, effectiveSize), options: SplitOptions(s, c) };
}
