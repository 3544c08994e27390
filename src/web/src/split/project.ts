// Project files: the split settings as UTF-8 JSON ("kelvra-config", version 5), written in the
// settings' own order, and read back onto the current settings. Old XML projects are recognised
// here and handed to the legacy reader.

import { Obj } from '../core/json';
import { ReadLegacyProject } from './legacyproject';
import { Msg, type Message } from './message';
import { DefaultSplitSettings, IsOverwritePolicy, kSettingKeys, kSizeModes, kUnitBytes, type SettingKey, type SplitSettings } from './settings';

export const kProjectFormat = 'kelvra-config';
export const kProjectVersion = 5;
export const kProjectExtension = '.kvc';
export const kDefaultProjectName = 'kelvra-project.kvc';

// The file key of a setting: the piece selection is stored as "pieces".
export function FileKeyOf(key: SettingKey): string {
  return key === 'onlyPieces' ? 'pieces' : key;
}

export function ProjectText(s: SplitSettings, savedAt: Date): string {
  const project: Record<string, unknown> = {};
  for (const key of kSettingKeys) project[FileKeyOf(key)] = s[key];
  return JSON.stringify({ format: kProjectFormat, version: kProjectVersion, savedAt: savedAt.toISOString(), project }, null, 2) + '\n';
}

export function SuggestedProjectName(sourceName: string): string {
  return sourceName ? sourceName + kProjectExtension : kDefaultProjectName;
}

// Whether a stored value can stand for a setting: it has the JSON type of the setting's default
// (a number or null for the rate), and the size mode and the unit are among their names. Anything
// else is ignored, so that an object or a text never lands where the page reckons with a number.
function Fits(key: SettingKey, value: unknown, fallback: unknown): boolean {
  if (key === 'sizeMode') return (kSizeModes as readonly unknown[]).includes(value);
  if (key === 'recordMaxUnit') return typeof value === 'string' && Object.prototype.hasOwnProperty.call(kUnitBytes, value);
  if (fallback === null) return value === null || (typeof value === 'number' && Number.isFinite(value));
  return value !== null && typeof value === typeof fallback;
}

// Applies stored values onto a copy of the settings: values of the right type are taken as
// stored, with the overwrite policy, the piece selection and the header line count made sane.
export function ApplyStoredSettings(current: SplitSettings, stored: Record<string, unknown>): SplitSettings {
  const next = { ...current } as Record<string, unknown>;
  const defaults = DefaultSplitSettings() as unknown as Record<string, unknown>;
  for (const key of kSettingKeys) {
    const fileKey = FileKeyOf(key);
    if (!Object.prototype.hasOwnProperty.call(stored, fileKey)) continue;
    if (Fits(key, stored[fileKey], defaults[key])) next[key] = stored[fileKey];
    else if (key === 'onlyPieces') next[key] = '';
  }
  const settings = next as unknown as SplitSettings;
  settings.overwritePolicy = IsOverwritePolicy(stored.overwritePolicy)
    ? stored.overwritePolicy
    : stored.overwritePieces === true ? 'overwrite' : 'ask';
  if (!(Number.isSafeInteger(settings.headerLines) && settings.headerLines >= 1)) settings.headerLines = 1;
  return settings;
}

// An entry of the recent projects: the path, its last part and the moment it was used. Lists
// written before entries were objects hold bare paths; they are read as such.
export interface RecentProject { path: string; name: string; at: number }

export function RecentProjectEntry(path: string, at: number): RecentProject {
  return { path, name: path.split('/').filter(Boolean).pop() ?? path, at };
}

export function RecentProjects(list: unknown[]): RecentProject[] {
  const out: RecentProject[] = [];
  for (const entry of list) {
    if (typeof entry === 'string' && entry) { out.push(RecentProjectEntry(entry, 0)); continue; }
    const e = (entry ?? {}) as { path?: unknown; name?: unknown; at?: unknown };
    if (typeof e.path !== 'string' || !e.path) continue;
    const fallback = RecentProjectEntry(e.path, 0);
    out.push({ path: e.path, name: typeof e.name === 'string' && e.name ? e.name : fallback.name, at: typeof e.at === 'number' ? e.at : 0 });
  }
  return out;
}

// Whether a stored entry names exactly this path (an entry with the same path text is replaced).
export function IsProjectEntryOf(entry: unknown, path: string): boolean {
  return entry === path || (!!entry && typeof entry === 'object' && (entry as { path?: unknown }).path === path);
}

export type ProjectReadResult =
  | { ok: true; settings: SplitSettings; legacy: null }
  | { ok: true; settings: SplitSettings; legacy: { fields: number; notMapped: string[]; warnings: Message[] } }
  | { ok: false; error: Message };

export function LooksLikeXml(text: string): boolean {
  const head = text.trimStart().slice(0, 128).toLowerCase();
  return head.startsWith('<?xml') || head.startsWith('<configuration') || head.startsWith('<jvxml');
}

export function ReadProject(text: string, current: SplitSettings): ProjectReadResult {
  if (LooksLikeXml(text)) return ReadLegacyProject(text, current);
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ok: false, error: Msg('Configuration file is not valid JSON or legacy XML') };
  }
  const object = Obj(value);
  if (object.format !== kProjectFormat) return { ok: false, error: Msg('Not a Kelvra configuration file') };
  const project = Obj(object.project);
  return { ok: true, settings: ApplyStoredSettings(current, project), legacy: null };
}

// A file that was asked for by name and is gone: it leaves the recent projects.
export function IsNotFoundError(code: unknown, data: unknown, message: string): boolean {
  void code;
  return data === 'notFound' || (typeof data === 'object' && data !== null && (data as { notFound?: unknown }).notFound === true)
    || message.includes('File not found');
}
