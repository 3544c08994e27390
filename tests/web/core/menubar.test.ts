import { EntryToFocus, MenuKeyMove, NextEnabled, type MenuPlace } from '../../../src/web/src/core/menubar';

describe('menu bar keys', () => {
  it('steps to the next entry that can be chosen, wrapping around', () => {
    const table: [boolean[], number, 1 | -1, number][] = [
      [[true, true, true], 0, 1, 1],
      [[true, true, true], 2, 1, 0],
      [[true, true, true], 0, -1, 2],
      [[true, false, true], 0, 1, 2],
      [[true, false, false], 0, 1, 0],
      [[false, false, false], 0, 1, -1],
      [[false, true, true], -1, 1, 1],
      [[true, true, false], 3, -1, 1],
      [[], -1, 1, -1],
    ];
    for (const [enabled, from, step, want] of table) expect(NextEnabled(enabled, from, step), `${enabled} ${from} ${step}`).toBe(want);
    expect(EntryToFocus([false, true, true, false], 'first')).toBe(1);
    expect(EntryToFocus([false, true, true, false], 'last')).toBe(2);
    expect(EntryToFocus([false], 'first')).toBe(-1);
  });

  it('moves between the titles and opens menus from them', () => {
    const title: MenuPlace = { menu: 0, menuCount: 5, item: null, isOpen: false, enabled: [] };
    const table: [string, Partial<MenuPlace>, unknown][] = [
      ['ArrowRight', {}, { kind: 'bar', menu: 1 }],
      ['ArrowLeft', {}, { kind: 'bar', menu: 4 }],
      ['ArrowRight', { menu: 4 }, { kind: 'bar', menu: 0 }],
      ['ArrowRight', { isOpen: true }, { kind: 'open', menu: 1, item: 'first' }],
      ['Home', { menu: 3 }, { kind: 'bar', menu: 0 }],
      ['End', {}, { kind: 'bar', menu: 4 }],
      ['ArrowDown', { menu: 2 }, { kind: 'open', menu: 2, item: 'first' }],
      ['Enter', {}, { kind: 'open', menu: 0, item: 'first' }],
      [' ', {}, { kind: 'open', menu: 0, item: 'first' }],
      ['ArrowUp', {}, { kind: 'open', menu: 0, item: 'last' }],
      ['Escape', { isOpen: true }, { kind: 'close' }],
      ['Escape', {}, null],
      ['Tab', {}, null],
      ['f', {}, null],
    ];
    for (const [key, place, want] of table) expect(MenuKeyMove(key, { ...title, ...place }), `${key} ${JSON.stringify(place)}`).toEqual(want);
  });

  it('moves among the entries of an open menu, past disabled ones, and on to the next menu', () => {
    const entry: MenuPlace = { menu: 1, menuCount: 5, item: 0, isOpen: true, enabled: [true, false, true, true] };
    const table: [string, Partial<MenuPlace>, unknown][] = [
      ['ArrowDown', {}, { kind: 'item', item: 2 }],
      ['ArrowDown', { item: 3 }, { kind: 'item', item: 0 }],
      ['ArrowUp', {}, { kind: 'item', item: 3 }],
      ['ArrowUp', { item: 2 }, { kind: 'item', item: 0 }],
      ['Home', { item: 3 }, { kind: 'item', item: 0 }],
      ['End', {}, { kind: 'item', item: 3 }],
      ['ArrowRight', {}, { kind: 'open', menu: 2, item: 'first' }],
      ['ArrowLeft', { menu: 0 }, { kind: 'open', menu: 4, item: 'first' }],
      ['ArrowRight', { menuCount: 1, menu: 0 }, null],
      ['Escape', {}, { kind: 'close' }],
      ['Enter', {}, null],
      [' ', {}, null],
      ['Tab', {}, null],
      ['ArrowDown', { enabled: [false, false] }, null],
    ];
    for (const [key, place, want] of table) expect(MenuKeyMove(key, { ...entry, ...place }), `${key} ${JSON.stringify(place)}`).toEqual(want);
  });
});
