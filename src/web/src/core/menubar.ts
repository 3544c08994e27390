// The keys of the menu bar and of the menus it opens, as a desktop menu bar takes them: arrows
// move between the menus and among a menu's entries, Enter, Space and the down arrow open a menu
// on its first entry, the up arrow on its last, and Escape closes it. Disabled entries are
// passed over. The page's menu bar applies the move; nothing here touches the document.

export type MenuMove =
  | { kind: 'bar'; menu: number }                               // focus this menu's title
  | { kind: 'open'; menu: number; item: 'first' | 'last' }      // open this menu, focus an entry
  | { kind: 'item'; item: number }                              // focus this entry of the open menu
  | { kind: 'close' };                                          // close, focus back where it was

export interface MenuPlace {
  menu: number;          // the menu whose title or entry has the focus
  menuCount: number;
  item: number | null;   // the focused entry, null on the menu's title
  isOpen: boolean;       // the menu of that title is open
  enabled: boolean[];    // the open menu's entries, true where an entry can be chosen
}

// The entry a step away from `from` that can be chosen, wrapping around; -1 when none can.
// A `from` of -1 with a step of 1 gives the first such entry, of `enabled.length` with -1 the last.
export function NextEnabled(enabled: readonly boolean[], from: number, step: 1 | -1): number {
  const n = enabled.length;
  for (let k = 1; k <= n; k++) {
    const i = (((from + step * k) % n) + n) % n;
    if (enabled[i]) return i;
  }
  return -1;
}

// The move a key makes at a place of the menu bar; null for a key the menu bar leaves alone
// (Enter and Space on an entry choose it as a button does, Tab leaves the menu bar).
export function MenuKeyMove(key: string, at: MenuPlace): MenuMove | null {
  const wrap = (i: number) => ((i % at.menuCount) + at.menuCount) % at.menuCount;
  if (at.item === null) {
    switch (key) {
      case 'ArrowRight': case 'ArrowLeft': {
        const menu = wrap(at.menu + (key === 'ArrowRight' ? 1 : -1));
        return at.isOpen ? { kind: 'open', menu, item: 'first' } : { kind: 'bar', menu };
      }
      case 'Home': return { kind: 'bar', menu: 0 };
      case 'End': return { kind: 'bar', menu: at.menuCount - 1 };
      case 'ArrowDown': case 'Enter': case ' ': return { kind: 'open', menu: at.menu, item: 'first' };
      case 'ArrowUp': return { kind: 'open', menu: at.menu, item: 'last' };
      case 'Escape': return at.isOpen ? { kind: 'close' } : null;
      default: return null;
    }
  }
  switch (key) {
    case 'ArrowDown': case 'ArrowUp': {
      const item = NextEnabled(at.enabled, at.item, key === 'ArrowDown' ? 1 : -1);
      return item < 0 ? null : { kind: 'item', item };
    }
    case 'Home': case 'End': {
      const item = key === 'Home' ? NextEnabled(at.enabled, -1, 1) : NextEnabled(at.enabled, at.enabled.length, -1);
      return item < 0 ? null : { kind: 'item', item };
    }
    case 'ArrowRight': case 'ArrowLeft':
      return at.menuCount > 1 ? { kind: 'open', menu: wrap(at.menu + (key === 'ArrowRight' ? 1 : -1)), item: 'first' } : null;
    case 'Escape': return { kind: 'close' };
    default: return null;
  }
}

// The entry to focus when a menu opens: its first or last entry that can be chosen, -1 when none.
export function EntryToFocus(enabled: readonly boolean[], which: 'first' | 'last'): number {
  return which === 'first' ? NextEnabled(enabled, -1, 1) : NextEnabled(enabled, enabled.length, -1);
}
