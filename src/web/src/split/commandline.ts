// The console splitter's command line for the current settings, each argument quoted for the
// platform's shell, so that the same split can be run from a terminal or a script.

import { ActiveFirstSizes } from './estimate';
import { BomActive, CrcFileActive, HeaderLinesOf, JoinScriptActive, ManifestActive, RegexActive } from './request';
import { RecordMaxBytes } from './validation';
import { MorvelActive, type SplitSettings } from './settings';

// POSIX shells: anything beyond the plain characters goes in single quotes, an inner quote
// written as '\''.
export function QuotePosix(arg: string): string {
  if (arg !== '' && /^[A-Za-z0-9@_./:,=+-]+$/.test(arg)) return arg;
  return `'${arg.replace(/'/g, `'\\''`)}'`;
}

// cmd.exe: double quotes around an argument with blanks or a special character, inner double
// quotes doubled.
export function QuoteWindows(arg: string): string {
  if (arg !== '' && !/[\s"&|<>^()%!]/.test(arg)) return arg;
  return `"${arg.replace(/"/g, '""')}"`;
}

export function QuoteArgument(arg: string, platform: string): string {
  return platform === 'linux' ? QuotePosix(arg) : QuoteWindows(arg);
}

export interface CommandLineContext {
  platform: string;
  sourceEncoding: string;
  sourceHasBom: boolean;
}

export function CommandLineArguments(s: SplitSettings, c: CommandLineContext): string[] {
  const a: string[] = ['kelvrac', s.sourceFile];
  if (s.destFolder) a.push('-o', s.destFolder);
  const raw = s.noPieceHeaders;
  if (s.spanned) {
    a.push('--spanned');
  } else if (s.sizeMode === 'count') {
    a.push('--pieces', String(s.pieceCountTarget));
  } else if (s.sizeMode === 'pattern') {
    a.push('--pattern', s.occurrencePattern);
    if (s.occurrenceNumber > 1) a.push('--occurrences', String(s.occurrenceNumber));
    if (s.occurrenceSplitBefore) a.push('--before');
  } else if (s.sizeMode === 'lines') {
    if (s.recordsByPieceCount) a.push('--pieces', String(s.pieceCountTarget));
    else a.push('--lines', String(s.recordsPerPiece));
    if (s.csvQuoted) a.push('--csv');
    if (s.recordMaxEnabled && RecordMaxBytes(s) > 0) a.push('--max-size', String(RecordMaxBytes(s)));
    if (RegexActive(s)) {
      a.push('--regex', s.recordRegex);
      if (s.recordRegexGroup > 0) a.push('--regex-group', String(s.recordRegexGroup));
      if (s.recordRegexBefore) a.push('--regex-before');
    }
    if (!raw) a.push('--metadata');
  } else {
    a.push('--size', String(s.pieceSize));
  }
  if (s.pieceNameMask) a.push('--mask', s.pieceNameMask);
  if (raw && s.sizeMode !== 'lines') a.push('--no-headers');
  if (s.pieceSetTitle) a.push('--title', s.pieceSetTitle);
  if (s.pieceSetAuthor) a.push('--author', s.pieceSetAuthor);
  if (s.pieceSetDesc) a.push('--desc', s.pieceSetDesc);
  if (s.pieceSetID) a.push('--id', s.pieceSetID);
  if (s.insertCustomHeader) {
    a.push('--header', s.customHeader);
    if (s.customHeader === '' && HeaderLinesOf(s) !== 1 && s.sizeMode !== 'pattern') a.push('--header-lines', String(HeaderLinesOf(s)));
    if (s.customHeader !== '' && s.headerOnFirstPiece) a.push('--header-first');
  }
  if (s.insertFooter) a.push('--footer', s.footer);
  if (BomActive(s, c.sourceEncoding, c.sourceHasBom)) a.push('--bom');
  if (s.reserveFirstPiece > 0) a.push('--reserve-first', String(s.reserveFirstPiece));
  if (s.reserveOtherPieces > 0) a.push('--reserve-other', String(s.reserveOtherPieces));
  if (s.verifyEachPiece) a.push('--verify');
  if (s.overwritePolicy && s.overwritePolicy !== 'refuse') a.push('--overwrite-policy', s.overwritePolicy);
  if (s.lowImpact) {
    if ((s.throttleMBps ?? 0) > 0) a.push('--throttle', String(Math.round(s.throttleMBps! * 1048576)));
    if (s.throttlePauseMs > 0) a.push('--block-pause', String(s.throttlePauseMs));
  }
  const firstSizes = ActiveFirstSizes(s);
  if (firstSizes) a.push('--first-sizes', firstSizes.join(','));
  if (s.fillFromEnd && (s.sizeMode === 'size' || s.sizeMode === 'count') && !s.spanned) a.push('--from-end');
  if (s.piecesEnabled && s.onlyPieces.trim() !== '') a.push('--only', s.onlyPieces);
  if (CrcFileActive(s)) a.push('--crc-file');
  if (ManifestActive(s)) a.push('--manifest');
  if (JoinScriptActive(s)) a.push('--join-script');
  if (MorvelActive(s)) a.push('--morvel');
  if (s.clearDestFolder) a.push('--empty-dest');
  if (s.bufferSize !== 65536) a.push('--buffer', String(Math.round(s.bufferSize / 1024)));
  return a;
}

export function CommandLine(s: SplitSettings, c: CommandLineContext): string {
  return CommandLineArguments(s, c).map((arg) => QuoteArgument(arg, c.platform)).join(' ');
}
