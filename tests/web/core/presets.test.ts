import {
  CustomPreset, GroupPresets, MatchesCurrent, NewPresetId, PresetFromJson, PresetsFromText, PresetsText, RandomBase36, type Preset,
} from '../../../src/web/src/core/presets';

const zero = () => 0;

describe('presets', () => {
  it('skips entries that are not valid presets and fills what is missing', () => {
    const table: [unknown, Partial<Preset> | null][] = [
      [{ id: 'a', name: 'A', bytes: 0 }, null],
      [{ id: 'a', name: 'A', bytes: -5 }, null],
      [{ id: 'a', name: 'A', bytes: 'big' }, null],
      [{ id: 'a', name: 'A', mode: 'lines', recordsPerPiece: 0 }, null],
      [{ id: 'a', name: 'A', mode: 'lines', recordsPerPiece: 2.5 }, null],
      [{ id: 'a', name: 'A', mode: 'csv', recordsPerPiece: '10' }, null],
      ['text', null],
      [[1], null],
      [{ bytes: 1000.6 }, { id: 'preset-1001-000000', name: '1001 B', bytes: 1001, category: 'custom', description: '' }],
      [{ size: 2048, category: 'optical' }, { id: 'preset-2048-000000', name: '2048 B', bytes: 2048, category: 'optical' }],
      [{ mode: 'lines', recordsPerPiece: 50 }, { id: 'preset-text-50-000000', name: '50 lines', category: 'text', repeatHeader: false }],
      [{ id: 'x', name: 'X', mode: 'csv', recordsPerPiece: 5, repeatHeader: true, category: 'weird' },
        { id: 'x', name: 'X', mode: 'csv', recordsPerPiece: 5, repeatHeader: true, category: 'text' }],
      [{ id: 'y', name: 'Y', bytes: 7, category: 'bogus' }, { category: 'custom' }],
    ];
    for (const [input, want] of table) {
      const got = PresetFromJson(input, zero);
      if (want === null) expect(got).toBeNull();
      else expect(got).toMatchObject(want);
    }
  });

  it('loads a file with a size preset of 0 bytes without that entry', () => {
    const text = JSON.stringify({ format: 'kelvra-presets', version: 1, presets: [
      { id: 'zero', name: 'Zero', description: '', bytes: 0, category: 'custom' },
      { id: 'cd', name: 'CD', description: 'disc', bytes: 734003200, category: 'optical' },
    ] });
    const loaded = PresetsFromText(text);
    expect(loaded.error).toBeNull();
    expect(loaded.presets.map((p) => p.id)).toEqual(['cd']);
  });

  it('reports content that is not JSON and gives an empty list', () => {
    const loaded = PresetsFromText('{ nope');
    expect(loaded.presets).toEqual([]);
    expect(loaded.error?.text).toBe('presets.json is not valid JSON: {message}');
    expect(loaded.error?.values.message).not.toBe('');
    expect(PresetsFromText('{"presets": 3}').presets).toEqual([]);
  });

  it('writes the file with its member order, two-space indent and a final line feed', () => {
    const presets: Preset[] = [
      { id: 'csv-header', name: 'CSV', description: 'd', category: 'text', mode: 'csv', recordsPerPiece: 10000, repeatHeader: true },
      { id: 'cd', name: 'CD', description: 'e', category: 'optical', bytes: 734003200 },
    ];
    const text = PresetsText(presets);
    expect(text).toBe([
      '{', '  "format": "kelvra-presets",', '  "version": 1,', '  "presets": [', '    {',
      '      "id": "csv-header",', '      "name": "CSV",', '      "description": "d",', '      "mode": "csv",',
      '      "recordsPerPiece": 10000,', '      "repeatHeader": true,', '      "category": "text"', '    },', '    {',
      '      "id": "cd",', '      "name": "CD",', '      "description": "e",', '      "bytes": 734003200,', '      "category": "optical"',
      '    }', '  ]', '}', ''].join('\n'));
    expect(PresetsFromText(text).presets).toEqual(presets);
  });

  it('groups by category in the fixed order and hides empty groups', () => {
    const p = (id: string, category: Preset['category']): Preset => ({ id, name: id, description: '', category, bytes: 1 });
    const groups = GroupPresets([p('a', 'custom'), p('b', 'legacy'), p('c', 'cloud'), p('d', 'legacy')]);
    expect(groups.map((g) => [g.label, g.presets.map((x) => x.id).join('')])).toEqual([['Cloud & email', 'c'], ['Legacy', 'bd'], ['Custom', 'a']]);
  });

  it('adds a custom entry unless an equal one exists', () => {
    const now = Date.UTC(2026, 0, 2);
    const size = CustomPreset([], { kind: 'size', bytes: 1048576 }, '  ', '1/2/2026', now, zero)!;
    expect(size).toEqual({ id: `custom-${now.toString(36)}-0000`, name: '1048576 B', description: 'Added 1/2/2026', category: 'custom', bytes: 1048576 });
    expect(CustomPreset([size], { kind: 'size', bytes: 1048576 }, 'Again', '', now)).toBeNull();
    const lines = CustomPreset([size], { kind: 'text', mode: 'lines', recordsPerPiece: 20, repeatHeader: false }, '', '', now, zero)!;
    expect(lines).toMatchObject({ name: '20 lines', mode: 'lines', recordsPerPiece: 20, repeatHeader: false, category: 'custom' });
    const csv = CustomPreset([size, lines], { kind: 'text', mode: 'csv', recordsPerPiece: 20, repeatHeader: true }, 'Mine', '', now, zero)!;
    expect(csv).toMatchObject({ name: 'Mine', mode: 'csv' });
    expect(CustomPreset([size, lines, csv], { kind: 'text', mode: 'csv', recordsPerPiece: 20, repeatHeader: false }, '', '', now, zero)!.name).toBe('20 CSV records');
    // A built-in entry of the same size does not block a custom one.
    const builtIn: Preset = { id: 'cd', name: 'CD', description: '', category: 'optical', bytes: 700 };
    expect(CustomPreset([builtIn], { kind: 'size', bytes: 700 }, '', '', now)).not.toBeNull();
    expect(MatchesCurrent(builtIn, { kind: 'size', bytes: 700 })).toBe(true);
    expect(MatchesCurrent(builtIn, { kind: 'text', mode: 'lines', recordsPerPiece: 700, repeatHeader: false })).toBe(false);
  });

  it('makes ids of base-36 characters', () => {
    expect(NewPresetId(36 ** 3, () => 0.999)).toBe('custom-1000-zzzz');
    expect(RandomBase36(6, () => 0.5)).toBe('iiiiii');
  });
});
