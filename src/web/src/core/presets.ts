// Piece-size presets as the page holds them: reading the presets file (entries that are not valid
// presets are skipped), its serialisation, the list's groups and the custom entries made from the
// current settings.

import { ObjOrNull } from './json';

export type PresetCategory = 'cloud' | 'filesystem' | 'optical' | 'legacy' | 'text' | 'custom';
export type TextMode = 'lines' | 'csv';

interface PresetBase { id: string; name: string; description: string; category: PresetCategory }
export interface SizePreset extends PresetBase { bytes: number }
export interface TextPreset extends PresetBase { mode: TextMode; recordsPerPiece: number; repeatHeader: boolean }
export type Preset = SizePreset | TextPreset;

export function IsTextPreset(p: Preset): p is TextPreset { return 'mode' in p; }

export const kPresetGroups: [PresetCategory, string][] = [
  ['cloud', 'Cloud & email'], ['filesystem', 'File systems'], ['optical', 'Optical media'],
  ['legacy', 'Legacy'], ['text', 'Text / CSV'], ['custom', 'Custom'],
];
const kCategories = new Set(kPresetGroups.map(([c]) => c));

const kBase36 = '0123456789abcdefghijklmnopqrstuvwxyz';
export type Random = () => number;

export function RandomBase36(count: number, random: Random = Math.random): string {
  let text = '';
  for (let i = 0; i < count; ++i) text += kBase36[Math.floor(random() * 36) % 36];
  return text;
}

function NonEmpty(x: unknown): string | null { return typeof x === 'string' && x !== '' ? x : null; }

// One entry of the file, or null when it is not a valid preset.
export function PresetFromJson(value: unknown, random: Random = Math.random): Preset | null {
  const o = ObjOrNull(value);
  if (!o) return null;
  const description = typeof o.description === 'string' ? o.description : '';
  if (o.mode === 'lines' || o.mode === 'csv') {
    const n = o.recordsPerPiece;
    if (typeof n !== 'number' || !Number.isInteger(n) || n < 1) return null;
    return {
      id: NonEmpty(o.id) ?? `preset-text-${n}-${RandomBase36(6, random)}`,
      name: NonEmpty(o.name) ?? `${n} lines`,
      description,
      category: kCategories.has(o.category as PresetCategory) ? o.category as PresetCategory : 'text',
      mode: o.mode, recordsPerPiece: n, repeatHeader: o.repeatHeader === true,
    };
  }
  const raw = typeof o.bytes === 'number' ? o.bytes : o.size;
  if (typeof raw !== 'number' || !Number.isFinite(raw) || raw <= 0) return null;
  const bytes = Math.round(raw);
  if (bytes < 1) return null;
  return {
    id: NonEmpty(o.id) ?? `preset-${bytes}-${RandomBase36(6, random)}`,
    name: NonEmpty(o.name) ?? `${bytes} B`,
    description,
    category: kCategories.has(o.category as PresetCategory) ? o.category as PresetCategory : 'custom',
    bytes,
  };
}

export type PresetsLoad = { presets: Preset[]; error: null } | { presets: []; error: { text: string; values: { message: string } } };

export function PresetsFromText(text: string, random: Random = Math.random): PresetsLoad {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (e) {
    return { presets: [], error: { text: 'presets.json is not valid JSON: {message}', values: { message: e instanceof Error ? e.message : String(e) } } };
  }
  const list = ObjOrNull(value)?.presets;
  const presets = Array.isArray(list) ? list.map((p) => PresetFromJson(p, random)).filter((p): p is Preset => p !== null) : [];
  return { presets, error: null };
}

// The file as the page writes it: members in the file's order, two-space indent, final line feed.
export function PresetsText(presets: Preset[]): string {
  const body = presets.map((p) => IsTextPreset(p)
    ? { id: p.id, name: p.name, description: p.description, mode: p.mode, recordsPerPiece: p.recordsPerPiece, repeatHeader: p.repeatHeader, category: p.category }
    : { id: p.id, name: p.name, description: p.description, bytes: p.bytes, category: p.category });
  return JSON.stringify({ format: 'kelvra-presets', version: 1, presets: body }, null, 2) + '\n';
}

export function GroupPresets(presets: Preset[]): { category: PresetCategory; label: string; presets: Preset[] }[] {
  return kPresetGroups
    .map(([category, label]) => ({ category, label, presets: presets.filter((p) => p.category === category) }))
    .filter((g) => g.presets.length > 0);
}

// What the current split settings amount to, in preset terms.
export type CurrentCut = { kind: 'size'; bytes: number } | { kind: 'text'; mode: TextMode; recordsPerPiece: number; repeatHeader: boolean };

export function MatchesCurrent(p: Preset, c: CurrentCut): boolean {
  if (IsTextPreset(p)) return c.kind === 'text' && p.mode === c.mode && p.recordsPerPiece === c.recordsPerPiece && p.repeatHeader === c.repeatHeader;
  return c.kind === 'size' && p.bytes === c.bytes;
}

export function NewPresetId(now: number, random: Random = Math.random): string {
  return `custom-${now.toString(36)}-${RandomBase36(4, random)}`;
}

// A custom entry for the current cut; null when an equal custom entry exists already.
export function CustomPreset(existing: Preset[], c: CurrentCut, name: string, localDate: string, now: number,
  random: Random = Math.random): Preset | null {
  if (existing.some((p) => p.category === 'custom' && MatchesCurrent(p, c))) return null;
  const id = NewPresetId(now, random);
  const description = `Added ${localDate}`;
  const trimmed = name.trim();
  if (c.kind === 'text') {
    const fallback = `${c.recordsPerPiece} ${c.mode === 'csv' ? 'CSV records' : 'lines'}`;
    return { id, name: trimmed || fallback, description, category: 'custom', mode: c.mode, recordsPerPiece: c.recordsPerPiece, repeatHeader: c.repeatHeader };
  }
  return { id, name: trimmed || `${c.bytes} B`, description, category: 'custom', bytes: c.bytes };
}
