// Piece names from the name mask: "{num}" the number, "{oru}" the number in three digits, "{orf}"
// the source's file name, "{ofw}" that name up to its last dot, "{ore}" the extension with its dot.
// Placeholders are matched without regard to case.

export function SplitFileName(name: string): { stem: string; extension: string } {
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? { stem: name.slice(0, dot), extension: name.slice(dot) } : { stem: name, extension: '' };
}

export function ExpandMask(mask: string, sourceName: string, n: number): string {
  const { stem, extension } = SplitFileName(sourceName);
  const values: Record<string, string> = {
    num: String(n), oru: String(n).padStart(3, '0'), orf: sourceName, ofw: stem, ore: extension,
  };
  return mask.replace(/\{(num|oru|orf|ofw|ore)\}/gi, (_whole, key: string) => values[key.toLowerCase()]);
}

export function MaskUsesSourceName(mask: string): boolean {
  return /\{(orf|ofw|ore)\}/i.test(mask);
}

export const kForbiddenNameCharacters = '\\/:*?"<>|';

export type MaskProblem = { kind: 'empty' } | { kind: 'noNumber' } | { kind: 'forbidden'; chars: string };

export function MaskProblemOf(mask: string): MaskProblem | null {
  if (mask === '') return { kind: 'empty' };
  if (!/\{(num|oru)\}/i.test(mask)) return { kind: 'noNumber' };
  const found = ForbiddenCharacters(mask);
  return found ? { kind: 'forbidden', chars: found } : null;
}

// The forbidden characters a name holds, each once, in the order of the list.
export function ForbiddenCharacters(name: string): string {
  return [...kForbiddenNameCharacters].filter((c) => name.includes(c)).join(' ');
}
