// Several files split one after the other: each gets a destination of its own under the base
// folder, in "My Split Files", named after the file.

export interface QueueFile { source: string; dest: string; size: number | null }

export const kMultiFolder = 'My Split Files';

// Paths compared as the recent lists and the file list compare them: trailing separators removed,
// "/" read as "\", and without regard to case on Windows.
export function PathKey(path: string, platform: string): string {
  const key = path.replace(/[\\/]+$/, '').replace(/\//g, '\\');
  return platform === 'windows' ? key.toLowerCase() : key;
}

export function SamePath(a: string, b: string, platform: string): boolean {
  return PathKey(a, platform) === PathKey(b, platform);
}

// The separator a path uses: "\" only for Windows paths; on Linux a "\" is part of a name.
export function SeparatorOf(path: string, platform: string): string {
  return platform === 'windows' && path.includes('\\') ? '\\' : '/';
}

function TrimSeparators(path: string, separator: string): string {
  let end = path.length;
  while (end > 1 && path[end - 1] === separator) --end;
  return path.slice(0, end);
}

export function FolderOf(path: string, separator: string): string {
  const at = path.lastIndexOf(separator);
  return at > 0 ? path.slice(0, at) : at === 0 ? separator : '';
}

export function DefaultQueueDest(source: string, currentDest: string, platform: string): string {
  const separator = SeparatorOf(source, platform);
  let base = TrimSeparators(currentDest || FolderOf(source, separator), separator);
  const parts = base.split(separator);
  if (parts.length >= 3 && parts[parts.length - 2].toLowerCase() === kMultiFolder.toLowerCase()) {
    base = parts.slice(0, parts.length - 2).join(separator);
  }
  const name = source.slice(source.lastIndexOf(separator) + 1);
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const folder = base.endsWith(separator) ? base.slice(0, -1) : base;
  return [folder, kMultiFolder, stem || name].join(separator);
}

export function BuildQueue(sources: string[], currentDest: string, platform: string): QueueFile[] {
  const files: QueueFile[] = [];
  for (const source of sources) {
    if (files.some((f) => SamePath(f.source, source, platform))) continue;
    files.push({ source, dest: DefaultQueueDest(source, currentDest, platform), size: null });
  }
  return files;
}
