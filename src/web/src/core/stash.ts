// The work carried across the page's reload after a language change, kept in the tab's session
// storage under one key and removed as it is restored. What comes back is read field by field: a
// field of the wrong type is left at its empty value, so a damaged stash loses only that field.

import { NumOrNull, Obj, ObjOrNull, Str } from './json';

export const kStashKey = 'kelvra.reload';

// One file of the multiple-files list, with the folder chosen for its pieces.
export interface StashedFile { source: string; dest: string; size: number | null }

export interface UniteOptions { overwrite?: boolean; skipBadPieces?: boolean; restoreMetadata?: boolean }

export interface ReloadStash {
  project: string;            // the project text
  projectPath: string;
  multipleFiles: StashedFile[];
  unite: {
    piece: string;
    outputFolder: string;
    outputName: string;
    options: UniteOptions;
  };
  view: 'split' | 'unite';
  page: string;               // the split wizard's page
  dialog: string;             // '' when none is open
}

export interface SessionStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

const kUniteOptionKeys = ['overwrite', 'skipBadPieces', 'restoreMetadata'] as const;


function FileOf(value: unknown): StashedFile | null {
  const f = ObjOrNull(value);
  if (!f || typeof f.source !== 'string' || !f.source || typeof f.dest !== 'string') return null;
  return { source: f.source, dest: f.dest, size: NumOrNull(f.size) };
}

export function StashText(stash: ReloadStash): string {
  return JSON.stringify(stash);
}

// The stash a text holds; null when it is not a JSON object.
export function StashFromText(text: string): ReloadStash | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  const s = ObjOrNull(value);
  if (!s) return null;
  const u = Obj(s.unite);
  const o = Obj(u.options);
  const options: UniteOptions = {};
  for (const key of kUniteOptionKeys) if (typeof o[key] === 'boolean') options[key] = o[key];
  const files = Array.isArray(s.multipleFiles) ? s.multipleFiles.map(FileOf).filter((f): f is StashedFile => f !== null) : [];
  return {
    project: Str(s.project),
    projectPath: Str(s.projectPath),
    multipleFiles: files,
    unite: { piece: Str(u.piece), outputFolder: Str(u.outputFolder), outputName: Str(u.outputName), options },
    view: s.view === 'unite' ? 'unite' : 'split',
    page: Str(s.page),
    dialog: Str(s.dialog),
  };
}

export function SaveStash(store: SessionStore, stash: ReloadStash): void {
  store.setItem(kStashKey, StashText(stash));
}

// The stash, removed from the store; null when there is none or it does not read.
export function TakeStash(store: SessionStore): ReloadStash | null {
  const text = store.getItem(kStashKey);
  if (text === null) return null;
  store.removeItem(kStashKey);
  return StashFromText(text);
}

export function DropStash(store: SessionStore): void {
  store.removeItem(kStashKey);
}
