// The work carried across the page's reload after a language change, kept in the tab's session
// storage under one key and removed as it is restored.

export const kStashKey = 'kelvra.reload';

export interface ReloadStash {
  project: string;            // the project text
  projectPath: string;
  multipleFiles: string[];
  unite: {
    piece: string;
    outputFolder: string;
    outputName: string;
    options: Record<string, boolean>;
  };
  view: string;
  page: number;
  dialog: string;
}

export interface SessionStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function SaveStash(store: SessionStore, stash: ReloadStash): void {
  store.setItem(kStashKey, JSON.stringify(stash));
}

// The stash, removed from the store; null when there is none or it does not read.
export function TakeStash(store: SessionStore): ReloadStash | null {
  const text = store.getItem(kStashKey);
  if (text === null) return null;
  store.removeItem(kStashKey);
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as ReloadStash) : null;
  } catch {
    return null;
  }
}
