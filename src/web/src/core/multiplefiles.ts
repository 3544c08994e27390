// The multiple-files list's check before it replaces the split view's list: two files that share a
// destination folder must not erase or overwrite each other's pieces.

import type { Message } from '../split/message';
import { SamePath } from '../split/multifiles';

export interface ListedFile { source: string; dest: string }

function NameOf(path: string, platform: string): string {
  const parts = path.split(platform === 'windows' ? /[\\/]/ : /\//).filter(Boolean);
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

function Stem(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// The part of the piece names that comes from the file: its whole name for {orf}, the name
// without extension for {ofw}; null when the mask uses neither.
export function NamePart(mask: string, source: string, platform: string): string | null {
  const name = NameOf(source, platform);
  const part = mask.includes('{orf}') ? name : mask.includes('{ofw}') ? Stem(name) : null;
  if (part === null) return null;
  return platform === 'windows' ? part.toLowerCase() : part;
}

export function ListProblem(files: ListedFile[], mask: string, emptyDestFolder: boolean, platform: string): Message | null {
  for (let i = 0; i < files.length; ++i) {
    for (let j = i + 1; j < files.length; ++j) {
      if (!SamePath(files[i].dest, files[j].dest, platform)) continue;
      const folder = files[i].dest;
      if (emptyDestFolder) {
        return { text: 'Two files share the folder {folder}, which “Empty the destination folder” would empty before the second one is written. Choose another folder, or turn that option off.', values: { folder } };
      }
      const a = NamePart(mask, files[i].source, platform);
      if (a === null || a === NamePart(mask, files[j].source, platform)) {
        return { text: 'Two files share the folder {folder}: their pieces would overwrite each other. Choose another folder, or use {mask} in the piece names.', values: { folder, mask: '{ofw}' } };
      }
    }
  }
  return null;
}
