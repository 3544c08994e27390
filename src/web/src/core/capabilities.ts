// What the host says it can do ("system.getCapabilities"), with the defaults the page keeps until
// the answer comes. An answer member of the wrong type is ignored, and a host that does not know
// its platform leaves the one read from the user agent.

export interface Capabilities {
  platform: string;
  supportsShellProperties: boolean;
  supportsNativeFileIcons: boolean;
  supportsFormatDialog: boolean;
  supportsFileDrop: boolean;
  backdrop: string;
  prefersDark: boolean | undefined;
  portable: boolean;
  configDir: string;
  cacheDir: string;
  version: string;
  copyrightYears: string;
}

export function DefaultCapabilities(platform: string): Capabilities {
  return {
    platform,
    supportsShellProperties: true,
    supportsNativeFileIcons: true,
    supportsFormatDialog: true,
    supportsFileDrop: false,
    backdrop: 'none',
    prefersDark: undefined,
    portable: false,
    configDir: '',
    cacheDir: '',
    version: '',
    copyrightYears: '',
  };
}

export function MergeCapabilities(current: Capabilities, answer: unknown): Capabilities {
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return current;
  const given = answer as Record<string, unknown>;
  const merged: Record<string, unknown> = { ...current };
  for (const key of Object.keys(current)) {
    const value = given[key];
    const expected = key === 'prefersDark' ? 'boolean' : typeof merged[key];
    if (typeof value !== expected) continue;
    if (key === 'platform' && value === 'unknown') continue;
    merged[key] = value;
  }
  if (merged.backdrop !== 'mica') merged.backdrop = 'none';
  return merged as unknown as Capabilities;
}
