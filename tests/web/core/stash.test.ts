import { DropStash, SaveStash, StashFromText, TakeStash, kStashKey, type ReloadStash, type SessionStore } from '../../../src/web/src/core/stash';

function Store(): SessionStore & { items: Map<string, string> } {
  const items = new Map<string, string>();
  return {
    items,
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
}

const kFull: ReloadStash = {
  project: '{"format": "kelvra-config", "version": 5, "project": {"sourceFile": "/data/movie.mkv"}}\n',
  projectPath: '/home/ann/weekly.kvc',
  multipleFiles: [
    { source: '/data/a.iso', dest: '/backup/a-pieces', size: 734003200 },
    { source: '/data/b.iso', dest: '/data/My Split Files/b', size: null },
  ],
  unite: { piece: '/pieces/movie.mkv.001', outputFolder: '/restored', outputName: 'movie.mkv', options: { overwrite: true, skipBadPieces: false, restoreMetadata: true } },
  view: 'unite',
  page: 'sfuLanguage',
  dialog: 'options',
};

const kEmpty: ReloadStash = {
  project: '', projectPath: '', multipleFiles: [],
  unite: { piece: '', outputFolder: '', outputName: '', options: {} },
  view: 'split', page: '', dialog: '',
};

describe('reload stash', () => {
  it('comes back as it was saved, once', () => {
    const store = Store();
    SaveStash(store, kFull);
    expect(TakeStash(store)).toEqual(kFull);
    expect(store.items.has(kStashKey)).toBe(false);
    expect(TakeStash(store)).toBeNull();
  });

  it('refuses what is not an object and removes it all the same', () => {
    for (const junk of ['', 'not json', '[1, 2]', '7', 'null', '"text"', '{"view": "split"']) {
      const store = Store();
      store.items.set(kStashKey, junk);
      expect(TakeStash(store), junk).toBeNull();
      expect(store.items.has(kStashKey), junk).toBe(false);
    }
    const store = Store();
    SaveStash(store, kFull);
    DropStash(store);
    expect(TakeStash(store)).toBeNull();
  });

  it('keeps the fields that read and empties the ones of the wrong type', () => {
    const table: [Record<string, unknown>, Partial<ReloadStash>][] = [
      [{ project: { sourceFile: '/x' } }, {}],
      [{ projectPath: 42 }, {}],
      [{ view: 'options' }, {}],
      [{ view: 'unite', page: 3, dialog: ['options'] }, { view: 'unite' }],
      [{ page: 'size', dialog: 'about' }, { page: 'size', dialog: 'about' }],
      [{ multipleFiles: '/data/a.iso' }, {}],
      // Bare paths, entries without a folder and empty sources are dropped; a size that is not a
      // number is unknown.
      [{ multipleFiles: ['/data/a.iso', { source: '/data/b', dest: '/d', size: 'big' }, { source: '/data/c' }, { source: '', dest: '/d' }, null] },
        { multipleFiles: [{ source: '/data/b', dest: '/d', size: null }] }],
      [{ unite: 'piece' }, {}],
      [{ unite: { piece: 5, outputFolder: '/out', options: { overwrite: 'yes', skipBadPieces: true, other: true } } },
        { unite: { piece: '', outputFolder: '/out', outputName: '', options: { skipBadPieces: true } } }],
    ];
    for (const [stored, want] of table) {
      expect(StashFromText(JSON.stringify(stored)), JSON.stringify(stored)).toEqual({ ...kEmpty, ...want });
    }
  });
});
