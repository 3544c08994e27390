// The settings problems in the order they are checked; the first one blocks the split and is the
// one shown.

import { ParsePieceSelection, ParseSizeList, PatternProblem, type EscapedTextProblem } from '../core/splitparsers';
import { Msg, type Message } from './message';
import { ForbiddenCharacters, MaskProblemOf } from './naming';
import { EstimatePieceCount, type HostOverhead } from './estimate';
import { MorvelActive, kUnitBytes, type SplitSettings } from './settings';

export const kMaxFirstSizes = 1000;
export const kBufferMin = 1024;
export const kBufferMax = 67108864;
export const kMaxBlockPauseMs = 60000;

export interface ValidationContext {
  sourceSize: number | null;
  morvelReserve: number;        // the Self-Uniting app and its files
  sourceEncoding: string;       // "utf-16le", "utf-32be"... or empty
  formatSize(bytes: number): string;
}

export function IsWideEncoding(encoding: string): boolean {
  return /^utf-?(16|32)/i.test(encoding);
}

const kPatternTexts: Record<EscapedTextProblem, string> = {
  empty: 'Enter the pattern to split on.',
  badEscape: 'Write each byte code as 0x followed by two hex digits, such as 0x0D.',
  tooLong: 'The pattern is limited to 255 bytes.',
};

export function PatternMessage(text: string): Message | null {
  const problem = PatternProblem(text);
  return problem ? Msg(kPatternTexts[problem]) : null;
}

// A header or footer: any text, but its escapes must be well formed and it fits the pattern limit.
function InsertedTextMessage(text: string): Message | null {
  if (text === '') return null;
  return PatternMessage(text);
}

function IsWholeAtLeast(n: unknown, min: number): boolean {
  return typeof n === 'number' && Number.isSafeInteger(n) && n >= min;
}

export function RecordMaxBytes(s: SplitSettings): number {
  return Math.round(s.recordMaxSize * (kUnitBytes[s.recordMaxUnit] ?? 1));
}

export function RegexMessage(s: SplitSettings, encoding: string): Message | null {
  if (s.sizeMode !== 'lines' || s.spanned || s.csvQuoted || !s.recordRegexEnabled) return null;
  if (IsWideEncoding(encoding)) {
    return Msg('A regular expression reads bytes: it cannot end the records of a UTF-16 or UTF-32 file. Turn it off to split by lines.');
  }
  if (s.recordRegex === '') return Msg('Enter the regular expression that ends each record.');
  if (!IsWholeAtLeast(s.recordRegexGroup, 0)) return Msg('Enter the group number of the cut (0 = the whole match).');
  return null;
}

export function FirstSizesMessage(s: SplitSettings, o: HostOverhead): Message | null {
  const sizes = ParseSizeList(s.progressiveSizes);
  if (!sizes) return Msg('Type the sizes of the first pieces, separated by commas, such as 10 MB, 50 MB, 250 MB.');
  if (sizes.length > kMaxFirstSizes) return Msg('List at most {max} sizes for the first pieces.', { max: kMaxFirstSizes });
  for (let i = 0; i < sizes.length; ++i) {
    const overhead = i === 0 ? o.first : o.other;
    if (sizes[i] <= overhead) {
      return Msg('Piece {number} of the list is too small to hold data: each piece also holds {bytes} bytes of metadata and reserved space.',
        { number: i + 1, bytes: overhead });
    }
  }
  return null;
}

// The size problem (step 1), also shown in the "Pieces" summary row.
export function SizeMessage(s: SplitSettings, c: ValidationContext, o: HostOverhead): Message | null {
  if (s.spanned) return null;
  switch (s.sizeMode) {
    case 'lines': {
      if (s.recordMaxEnabled && !(RecordMaxBytes(s) >= 1)) return Msg('Enter a maximum piece size of at least one byte.');
      const regex = RegexMessage(s, c.sourceEncoding);
      if (regex) return regex;
      if (s.recordsByPieceCount) {
        return IsWholeAtLeast(s.pieceCountTarget, 1) ? null : Msg('Enter the number of pieces (1 or more).');
      }
      return IsWholeAtLeast(s.recordsPerPiece, 1) ? null : Msg('Enter how many lines each piece holds (1 or more).');
    }
    case 'pattern':
      return PatternMessage(s.occurrencePattern)
        ?? (IsWholeAtLeast(s.occurrenceNumber, 1) ? null : Msg('Enter how many occurrences each piece holds (1 or more).'));
    case 'count':
      if (!IsWholeAtLeast(s.pieceCountTarget, 1)) return Msg('Enter the number of pieces (1 or more).');
      if (c.sourceSize !== null && s.pieceCountTarget > c.sourceSize) return Msg('There cannot be more pieces than bytes in the source file.');
      return null;
    default:
      break;
  }
  if (!IsWholeAtLeast(s.pieceSize, 1)) return Msg('Enter a valid piece size.');
  if (s.progressiveEnabled) {
    const first = FirstSizesMessage(s, o);
    if (first) return first;
    if (s.fillFromEnd) return Msg('Filling the pieces from the end cannot be combined with the sizes of the first pieces.');
  }
  if (c.sourceSize === null) return null;
  const firstSizes = s.progressiveEnabled ? ParseSizeList(s.progressiveSizes) : null;
  if (EstimatePieceCount(c.sourceSize, s.pieceSize, o, firstSizes) > 0) return null;
  const morvelBytes = MorvelActive(s) && !s.sfuIgnoreSize ? c.morvelReserve : 0;
  if (morvelBytes > 0) {
    const without = { first: o.first - morvelBytes, other: o.other };
    if (EstimatePieceCount(c.sourceSize, s.pieceSize, without, firstSizes) > 0) {
      return Msg('The first piece also holds the Self-Uniting app and its files ({size}), so it has no room for data. Use larger pieces, or turn the app off on the Self-Uniting Properties page.',
        { size: c.formatSize(morvelBytes) });
    }
  }
  return Msg('The pieces are too small: each one also holds {bytes} bytes of metadata and reserved space. Use a larger size, or turn off the piece metadata in Other properties.',
    { bytes: o.first });
}

export function MaskMessage(mask: string): Message | null {
  const problem = MaskProblemOf(mask);
  if (!problem) return null;
  if (problem.kind === 'empty') return Msg('Enter a name mask.');
  if (problem.kind === 'noNumber') return Msg('Add {num} or {oru} so each piece gets its own name.');
  return Msg('File names cannot contain {chars}', { chars: problem.chars });
}

export function SelectionMessage(s: SplitSettings): Message | null {
  if (!s.piecesEnabled) return null;
  const selection = ParsePieceSelection(s.onlyPieces);
  if (selection && selection.length > 0) return null;
  return Msg('Only create these pieces: type the piece numbers, such as 1, 3-5, 37-.');
}

// The Self-Uniting app's own settings, checked as the host checks them when the app is added: a
// file name without the characters file names cannot hold, and a folder for the custom place.
export function SfuProgramNameMessage(name: string): Message | null {
  const chars = ForbiddenCharacters(name);
  if (chars) return Msg('A file name cannot contain {chars}', { chars });
  if (/[\u0000-\u001f\u007f]/.test(name)) return Msg('A file name cannot contain control characters.');
  return null;
}

export function SfuCustomFolderMessage(s: SplitSettings): Message | null {
  return s.sfuDestination === 5 && s.sfuCustomFolder.replace(/[ \t]/g, '') === '' ? Msg('Enter the folder, or choose another place.') : null;
}

// A section prefix and its problem, as the page shows it ("File naming: …").
export interface SettingsProblem {
  section: '' | 'naming' | 'other' | 'sfu';
  message: Message;
}

export function SettingsProblems(s: SplitSettings, c: ValidationContext, o: HostOverhead): SettingsProblem[] {
  const problems: SettingsProblem[] = [];
  const add = (section: SettingsProblem['section'], message: Message | null) => {
    if (message) problems.push({ section, message });
  };
  add('', SizeMessage(s, c, o));
  add('naming', MaskMessage(s.pieceNameMask));
  if (s.insertCustomHeader) add('other', InsertedTextMessage(s.customHeader));
  if (s.insertFooter) add('other', InsertedTextMessage(s.footer));
  if (!Number.isSafeInteger(s.reserveFirstPiece) || !Number.isSafeInteger(s.reserveOtherPieces) ||
      s.reserveFirstPiece < 0 || s.reserveOtherPieces < 0) {
    add('', Msg('Other properties: enter the reserved space as a whole number of bytes.'));
  }
  if (!(Number.isSafeInteger(s.bufferSize) && s.bufferSize >= kBufferMin && s.bufferSize <= kBufferMax)) {
    add('', Msg('Split options: enter a buffer size from 1 to {max} KB.', { max: kBufferMax / 1024 }));
  }
  if (s.lowImpact) {
    if (s.throttleMBps !== null && !(typeof s.throttleMBps === 'number' && Number.isFinite(s.throttleMBps) && s.throttleMBps >= 0)) {
      add('', Msg('Low impact mode: enter the maximum rate in MB/s (0 = no rate limit).'));
    }
    if (!(IsWholeAtLeast(s.throttlePauseMs, 0) && s.throttlePauseMs <= kMaxBlockPauseMs)) {
      add('', Msg('Low impact mode: enter a pause from 0 to {max} ms.', { max: kMaxBlockPauseMs }));
    }
  }
  if (s.overwritePolicy === 'skip' && s.spanned) {
    add('', Msg('Split options: “Skip existing pieces” does not work with disk-spanned pieces.'));
  }
  add('', SelectionMessage(s));
  if (MorvelActive(s)) {
    add('sfu', SfuProgramNameMessage(s.sfuProgramName));
    add('sfu', SfuCustomFolderMessage(s));
  }
  return problems;
}
