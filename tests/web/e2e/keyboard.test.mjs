// The page from the keyboard alone, in chromium against the real bridge: the menu bar's keys,
// the dialogs taking the focus, keeping Tab inside and giving the focus back, the Tab order of a
// fresh page, and a whole journey (split, unite, every dialog) without a single mouse event,
// whose files are checked with cmp and sha256sum.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { CloseBrowser, Last, OpenPage, Screenshot, StartHost, TempFolder, WaitFor } from './harness.mjs';

after(CloseBrowser);
const Shot = (page, name) => Screenshot(page, `keyboard-${name}`);
const MB = 1048576;

// Opens the page in a fresh context that counts every mouse and pointer event the page sees
// (a key that presses a button gives a click, never these), then waits for start-up. The theme
// is the option's, which outranks the system's.
async function Open(host, theme = 'light') {
  const opened = await OpenPage(host.url, {
    initScript: () => {
      window.__mouseEvents = [];
      for (const type of ['mousedown', 'mouseup', 'mousemove', 'pointerdown', 'pointerup', 'pointermove', 'dblclick', 'contextmenu', 'wheel']) {
        window.addEventListener(type, (e) => window.__mouseEvents.push(e.type), true);
      }
    },
  });
  const { page, sent } = opened;
  await WaitFor(() => sent.some((m) => m.method === 'window.takeLaunchRequest'), 'start-up');
  // Start-up ends by focusing the view's first control.
  await page.waitForFunction(() => document.activeElement && document.activeElement !== document.body);
  await page.evaluate((t) => { window.__kelvra.stores.ui.options.theme = t; }, theme);
  await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
  return opened;
}

// What has the focus: its label or the text a screen reader names it by (a menu entry's shortcut
// is shown beside it, hidden from that name), '' for none.
const Focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  if (!e || e === document.body) return '';
  const named = e.cloneNode(true);
  for (const hidden of named.querySelectorAll('[aria-hidden="true"]')) hidden.remove();
  return e.getAttribute('aria-label') || named.textContent.trim();
});
// Whether the focused control shows that it has the focus: it matches :focus-visible and draws
// an outline or a shadow.
const Marked = (page) => page.evaluate(() => {
  const e = document.activeElement;
  if (!e || e === document.body || !e.matches(':focus-visible')) return false;
  const style = getComputedStyle(e);
  return (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== 'none';
});
const FocusInDialog = (page) => page.evaluate(() => !!document.activeElement?.closest('dialog[open]'));
const OpenDialogTitle = (page) => page.evaluate(() => document.querySelector('dialog[open] h2')?.textContent ?? '');

// Presses key until the focus is on the control named name; returns the presses it took.
async function PressTo(page, key, name, limit = 40) {
  for (let presses = 0; presses <= limit; presses++) {
    if ((await Focused(page)) === name) return presses;
    await page.keyboard.press(key);
  }
  throw new Error(`${key} never reached "${name}" (at "${await Focused(page)}")`);
}

// Alt and the menu's letter, then the down arrow to the entry, then Enter.
async function MenuByKeys(page, letter, entry) {
  await page.keyboard.press(`Alt+${letter}`);
  await page.getByRole('menu').waitFor();
  await PressTo(page, 'ArrowDown', entry, 12);
  await page.keyboard.press('Enter');
}

// Puts the start of the Tab order back at the top of the page, as in a window just opened.
async function FromTop(page) {
  await page.evaluate(() => {
    document.body.tabIndex = -1;
    document.body.focus();
    document.body.removeAttribute('tabindex');
  });
}

// The skip button: the first stop of the Tab order, to the first control of the view.
async function SkipToPage(page) {
  await FromTop(page);
  await page.keyboard.press('Tab');
  assert.equal(await Focused(page), 'Skip to the page');
  await page.keyboard.press('Enter');
}

function WriteRandom(path, bytes) {
  writeFileSync(path, randomBytes(bytes));
}
const Sha256 = (path) => execFileSync('sha256sum', [path], { encoding: 'utf8' }).split(' ')[0];

describe('keyboard', () => {
  it('walks the menu bar with the arrow keys and gives the focus back on Escape', async () => {
    const host = await StartHost();
    const { page, context, sent, errors } = await Open(host);
    try {
      // A fresh page starts on the split's main action.
      assert.equal(await Focused(page), 'Choose file');
      await page.keyboard.press('Alt+f');
      assert.equal(await Focused(page), 'New project');
      assert.equal(await page.locator('.menubar [aria-expanded="true"]').textContent(), 'File');
      await Shot(page, 'menu-file-light');
      const steps = [
        ['ArrowDown', 'Open project…'], ['ArrowUp', 'New project'], ['ArrowUp', 'Quit Kelvra'], ['Home', 'New project'], ['End', 'Quit Kelvra'],
        ['ArrowRight', 'Split the file'], ['ArrowRight', 'Unite pieces…'], ['ArrowLeft', 'Split the file'], ['ArrowLeft', 'New project'],
        ['ArrowLeft', 'Kelvra help'], ['ArrowRight', 'New project'],
      ];
      for (const [key, want] of steps) {
        await page.keyboard.press(key);
        assert.equal(await Focused(page), want, key);
      }
      // Escape closes the menu and puts the focus back where it was.
      await page.keyboard.press('Escape');
      assert.equal(await page.getByRole('menu').count(), 0);
      assert.equal(await Focused(page), 'Choose file');
      // From the titles: the arrows move along the bar, the down arrow opens on the first entry
      // and the up arrow on the last; Tab leaves the bar and closes what is open.
      await page.keyboard.press('Alt+t');
      await page.keyboard.press('Escape');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await Focused(page), 'Resize the navigation pane');
      await page.evaluate(() => document.querySelector('#menu-tools').focus());
      await page.keyboard.press('ArrowRight');
      assert.equal(await Focused(page), 'Help');
      assert.equal(await page.getByRole('menu').count(), 0);
      await page.keyboard.press('ArrowUp');
      assert.equal(await Focused(page), 'About Kelvra');
      await page.keyboard.press('Tab');
      assert.equal(await page.getByRole('menu').count(), 0);
      assert.equal(await Focused(page), 'Open');
      // Enter on an entry chooses it: the about box opens with the focus inside it.
      await page.keyboard.press('Alt+h');
      await page.keyboard.press('End');
      await page.keyboard.press('Enter');
      await page.getByRole('dialog', { name: 'About Kelvra' }).waitFor();
      assert.equal(await FocusInDialog(page), true);
      // Alt and a letter do not open a menu behind a dialog.
      await page.keyboard.press('Alt+f');
      assert.equal(await page.getByRole('menu').count(), 0);
      await page.keyboard.press('Escape');
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      assert.equal(await Focused(page), 'Open');
      // A click outside an open menu closes it.
      await page.keyboard.press('Alt+s');
      await page.getByRole('menu').waitFor();
      await page.locator('main.content h1').click();
      await page.getByRole('menu').waitFor({ state: 'detached' });
      assert.ok(sent.every((m) => m.method !== 'window.close'));
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await host.Stop();
    }
  });

  it('shows the shortcuts beside their menu entries, and each one does what its entry does', async () => {
    const { work, Remove } = TempFolder('shortcuts');
    const project = join(work, 'saved.kvc');
    const host = await StartHost({ dialogs: [project, project] });
    const { page, context, sent, errors } = await Open(host);
    try {
      // The entry, its shortcut on the right of the menu, and the shortcut named to assistive technology.
      const table = [['f', 'New project', 'Ctrl+N', 'Control+N'], ['f', 'Open project…', 'Ctrl+O', 'Control+O'],
        ['f', 'Save project…', 'Ctrl+S', 'Control+S'], ['h', 'Kelvra help', 'F1', 'F1']];
      for (const [letter, entry, shown, aria] of table) {
        await page.keyboard.press(`Alt+${letter}`);
        const item = page.getByRole('menu').getByRole('menuitem', { name: entry, exact: true });
        const layout = await item.evaluate((e) => {
          const key = e.querySelector('.shortcut');
          const box = e.getBoundingClientRect();
          const at = key?.getBoundingClientRect();
          return { text: key?.textContent, aria: e.getAttribute('aria-keyshortcuts'), right: !!at && box.right - at.right < 20 && at.left > box.left + box.width / 2 };
        });
        assert.deepEqual(layout, { text: shown, aria, right: true }, entry);
        if (entry === 'Save project…') await Shot(page, 'menu-file-shortcuts');
        await page.keyboard.press('Escape');
      }
      assert.equal(await page.locator('[role="menu"] [aria-keyshortcuts]').count(), 0);
      // Each shortcut, pressed on the page, runs its command.
      const Sent = (method) => sent.filter((m) => m.method === method).length;
      await page.evaluate(() => { window.__kelvra.stores.split.settings.pieceSetTitle = 'changed'; });
      await page.keyboard.press('Control+n');
      await page.waitForFunction(() => window.__kelvra.stores.split.settings.pieceSetTitle === '');
      const saves = Sent('config.save');
      await page.keyboard.press('Control+s');
      await WaitFor(() => Sent('config.save') > saves, 'the project saved');
      await page.waitForFunction(() => window.__kelvra.stores.split.projectPath !== '');
      const opens = Sent('config.load');
      await page.keyboard.press('Control+o');
      await WaitFor(() => Sent('config.load') > opens, 'a project asked for');
      const helps = Sent('shell.openUrl');
      await page.keyboard.press('F1');
      await WaitFor(() => Sent('shell.openUrl') > helps, 'the help page');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await host.Stop();
      Remove();
    }
  });

  it('reaches the main action in two keys and keeps the menu bar and the toolbar to one Tab stop each', async () => {
    const host = await StartHost();
    const { page, context, errors } = await Open(host);
    try {
      await SkipToPage(page);
      assert.equal(await Focused(page), 'Choose file');
      // The whole order from the top: the skip button, the pane's button, the menu bar, the
      // command bar, then the navigation pane.
      await FromTop(page);
      const order = [];
      for (let i = 0; i < 5; i++) {
        await page.keyboard.press('Tab');
        order.push(await Focused(page));
      }
      assert.deepEqual(order, ['Skip to the page', 'Navigation pane', 'File', 'Open', 'Split']);
      // The toolbar's arrows walk its buttons; the one left focused is its Tab stop next time.
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('ArrowRight');
      assert.equal(await Focused(page), 'Save');
      await page.keyboard.press('ArrowRight');
      assert.equal(await Focused(page), 'Split');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await Focused(page), 'Split');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await host.Stop();
    }
  });

  for (const theme of ['light', 'dark']) {
    it(`holds the focus inside a dialog and gives it back to its opener (${theme})`, async () => {
      const host = await StartHost();
      const { page, context, errors } = await Open(host, theme);
      try {
        await page.keyboard.press('Alt+t');
        await Shot(page, `menu-tools-${theme}`);
        await PressTo(page, 'ArrowDown', 'Options…');
        await page.keyboard.press('Enter');
        const dialog = page.getByRole('dialog', { name: 'Options' });
        await dialog.waitFor();
        assert.equal(await FocusInDialog(page), true);
        await Shot(page, `dialog-options-focus-${theme}`);
        // Its pages are one Tab stop: the arrows move to a page and show it.
        assert.equal(await Focused(page), 'General');
        await page.keyboard.press('ArrowDown');
        assert.equal(await Focused(page), 'Splitting');
        await dialog.locator('[data-testid="option-moveToRecycleBin"]').waitFor();
        await page.keyboard.press('ArrowUp');
        await page.keyboard.press('ArrowUp');
        assert.equal(await Focused(page), 'History');
        await dialog.getByRole('button', { name: 'Clear history…' }).waitFor();
        // Twice round the dialog's controls, both ways, and never out of it.
        const count = await dialog.evaluate((d) => [...d.querySelectorAll('button, select, input')].filter((e) => !e.disabled).length);
        for (const key of ['Tab', 'Shift+Tab']) {
          for (let i = 0; i < 2 * count + 1; i++) {
            await page.keyboard.press(key);
            assert.equal(await FocusInDialog(page), true, `${key} ${i}: on "${await Focused(page)}"`);
          }
        }
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
        assert.equal(await Focused(page), 'Choose file');
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
        await host.Stop();
      }
    });
  }

  it('splits and unites a file, opening and closing every dialog, without one mouse event', async () => {
    const { work, Remove } = TempFolder('keyboard');
    const source = join(work, 'journey.bin');
    const dest = join(work, 'pieces');
    mkdirSync(dest);
    WriteRandom(source, 2 * MB + 12345);
    const host = await StartHost({ dialogs: [source, dest, join(dest, 'disk1.kvd')] });
    const { page, context, sent, received, errors } = await Open(host);
    try {
      await page.evaluate(() => Object.assign(window.__kelvra.stores.split.settings, { createMorvel: false, openFolderWhenDone: false }));
      // Source: the focus starts on "Choose file".
      assert.equal(await Focused(page), 'Choose file');
      await page.keyboard.press('Enter');
      await page.locator('[data-testid="source-card"]').waitFor();
      // Destination: the next page takes the focus on its first control.
      await page.keyboard.press('Control+PageDown');
      await page.locator('.page[data-page="destination"]').waitFor();
      assert.equal(await Focused(page), 'Destination folder');
      await page.keyboard.press('Tab');
      assert.equal(await Focused(page), 'Browse…');
      await page.keyboard.press('Enter');
      await page.getByText('Disk information', { exact: true }).waitFor();
      // Pieces of 1 MB, then on to the split page.
      await page.evaluate(() => Object.assign(window.__kelvra.stores.split.settings, { pieceSize: 1048576 }));
      for (let i = 0; i < 8 && !(await page.locator('.page[data-page="split"]').count()); i++) await page.keyboard.press('Control+PageDown');
      await page.locator('.page[data-page="split"]').waitFor();
      await page.waitForFunction(() => !document.querySelector('button.primary')?.disabled);
      await SkipToPage(page);
      await PressTo(page, 'Tab', 'Start split');
      await page.keyboard.press('Enter');
      await WaitFor(() => received.some((m) => m.method === 'split.done'), 'the end of the split');
      await page.locator('[data-testid="result"]').waitFor();
      assert.deepEqual(readdirSync(dest).sort(), ['disk1.kvd', 'disk2.kvd', 'disk3.kvd']);

      // Again into the same folder: the question over the existing pieces takes the focus on
      // its safe answer, and Escape cancels it.
      await PressTo(page, 'Shift+Tab', 'Start split');
      const starts = sent.filter((m) => m.method === 'split.start').length;
      await page.keyboard.press('Enter');
      await page.getByRole('alertdialog', { name: 'Pieces with these names already exist' }).waitFor();
      assert.equal(await Focused(page), 'Cancel');
      assert.equal(await FocusInDialog(page), true);
      await Shot(page, 'overwrite-question');
      await page.keyboard.press('Escape');
      await page.getByRole('alertdialog').waitFor({ state: 'detached' });
      assert.equal(sent.filter((m) => m.method === 'split.start').length, starts);
      assert.equal(await Focused(page), 'Start split');

      // Every dialog from the menus: each takes the focus and gives it back when Escape closes it.
      const dialogs = [
        ['f', 'Split history…', 'Split history'], ['s', 'Split multiple files…', 'Split multiple files'],
        ['s', 'Piece-size presets…', 'Predefined piece sizes'], ['t', 'Piece inspector…', 'Piece inspector'],
        ['t', 'File checksum…', 'File checksum'], ['t', 'Options…', 'Options'], ['h', 'About Kelvra', 'About Kelvra'],
      ];
      for (const [letter, entry, title] of dialogs) {
        await MenuByKeys(page, letter, entry);
        await page.getByRole('dialog', { name: title }).waitFor();
        assert.equal(await OpenDialogTitle(page), title);
        assert.equal(await FocusInDialog(page), true, title);
        await page.keyboard.press('Escape');
        await page.getByRole('dialog').waitFor({ state: 'detached' });
        assert.equal(await Focused(page), 'Start split', `after ${title}`);
      }

      // Unite: the menu, then the piece through the view's first control.
      await MenuByKeys(page, 'u', 'Unite pieces…');
      await page.getByRole('heading', { name: 'Unite pieces', level: 1 }).waitFor();
      await SkipToPage(page);
      assert.equal(await Focused(page), 'Select a piece…');
      await page.keyboard.press('Enter');
      await page.getByRole('heading', { name: 'Summary' }).waitFor();
      await PressTo(page, 'Tab', 'Unite pieces');
      await page.keyboard.press('Enter');
      await WaitFor(() => received.some((m) => m.method === 'unite.done'), 'the end of the unite');
      await page.locator('[data-testid="unite-result"]').waitFor();
      const united = join(dest, 'journey.bin');
      execFileSync('cmp', [source, united]);
      assert.equal(Sha256(united), Sha256(source));

      assert.deepEqual(await page.evaluate(() => window.__mouseEvents), []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await host.Stop();
      Remove();
    }
  });
  it('counts a value typed into any field of the wizard at once, whatever key comes next', async () => {
    const { work, Remove } = TempFolder('typed');
    const project = join(work, 'typed.kvc');
    const host = await StartHost({ dialogs: Array(120).fill(project) });
    const { page, context, sent, received, errors } = await Open(host);
    const SetPage = (id) => page.evaluate((p) => { window.__kelvra.stores.split.page = p; }, id);
    // Ctrl+S, answered: the project the page sent.
    async function SaveByKey() {
      const saves = sent.filter((m) => m.method === 'config.save').length;
      await page.keyboard.press('Control+s');
      await WaitFor(() => sent.filter((m) => m.method === 'config.save').length > saves, 'the project sent');
      const request = Last(sent, 'config.save');
      await WaitFor(() => received.some((m) => m.id === request.id), 'the project saved');
      return JSON.parse(request.params.content).project;
    }
    try {
      // A folder typed on the Destination page, then the next page by its key: the split page
      // names that folder.
      const typed = join(work, 'typed folder');
      await page.keyboard.press('Control+PageDown');
      await page.locator('.page[data-page="destination"]').waitFor();
      assert.equal(await Focused(page), 'Destination folder');
      await page.keyboard.type(typed);
      await page.keyboard.press('Control+PageDown');
      await page.locator('.page[data-page="size"]').waitFor();
      await SetPage('split');
      const shown = await page.locator('[data-testid="summary"] dd').nth(1).textContent();
      assert.ok(shown.startsWith(typed), shown);
      // Typed, then saved at once: the file on disk holds what the field shows.
      await SetPage('destination');
      await page.getByRole('textbox', { name: 'Destination folder' }).focus();
      await page.keyboard.press('Control+a');
      await page.keyboard.type(`${typed} 2`);
      await SaveByKey();
      await WaitFor(() => existsSync(project), 'the project file');
      assert.equal(JSON.parse(readFileSync(project, 'utf8')).project.destFolder, `${typed} 2`);

      // Every field of every page, with the optional ones shown: a value typed and saved at once
      // is in the project.
      await page.evaluate(() => Object.assign(window.__kelvra.stores.split.settings, {
        insertCustomHeader: true, insertFooter: true, progressiveEnabled: true, piecesEnabled: true, lowImpact: true,
        sfuDestination: 5, createMorvel: true, recordMaxEnabled: true, recordRegexEnabled: true,
      }));
      const lost = [];
      let fields = 0;
      for (const [id, mode] of [['source'], ['destination'], ['size', 'size'], ['size', 'count'], ['size', 'lines'], ['size', 'pattern'],
        ['naming'], ['other'], ['sfuProperties'], ['sfuOperation'], ['sfuLanguage'], ['split']]) {
        await SetPage(id);
        if (mode) await page.evaluate((m) => { window.__kelvra.stores.split.settings.sizeMode = m; }, mode);
        await page.locator(`.page[data-page="${id}"]`).waitFor();
        const inputs = page.locator('main.content').locator('input[type="text"], input[type="number"], input:not([type]), textarea')
          .locator('visible=true').and(page.locator(':enabled:not([readonly])'));
        for (let i = 0; i < await inputs.count(); i++) {
          const field = inputs.nth(i);
          const name = await field.evaluate((e) => e.getAttribute('aria-label') || e.closest('label')?.textContent.trim() || e.outerHTML);
          const before = await SaveByKey();
          const number = (await field.getAttribute('type')) === 'number';
          const value = number ? ((await field.inputValue()) === '7' ? '8' : '7') : `typed ${i}`;
          await field.focus();
          await page.keyboard.press('Control+a');
          await page.keyboard.type(value);
          if (JSON.stringify(await SaveByKey()) === JSON.stringify(before)) lost.push(`${id}${mode ? ` (${mode})` : ''}: ${name}`);
          fields++;
        }
      }
      assert.ok(fields > 25, `only ${fields} fields found`);
      assert.deepEqual(lost, []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await host.Stop();
      Remove();
    }
  });
  it('keeps the focus on a marked control that fits what just happened', async () => {
    const { work, Remove } = TempFolder('focus');
    const source = join(work, 'focus.bin');
    const dest = join(work, 'pieces');
    mkdirSync(dest);
    WriteRandom(source, 2 * MB + 321);
    const host = await StartHost({ dialogs: [source, dest] });
    const { page, context, received, errors } = await Open(host);
    const Where = async () => `"${await Focused(page)}", marked: ${await Marked(page)}`;
    try {
      await page.evaluate(() => Object.assign(window.__kelvra.stores.split.settings, { createMorvel: false, openFolderWhenDone: false, pieceSize: 1048576 }));
      await page.keyboard.press('Enter');
      await page.locator('[data-testid="source-card"]').waitFor();
      await page.keyboard.press('Control+PageDown');
      await PressTo(page, 'Tab', 'Browse…');
      await page.keyboard.press('Enter');
      await page.getByText('Disk information', { exact: true }).waitFor();
      await page.evaluate(() => { window.__kelvra.stores.split.page = 'split'; });
      await page.locator('.page[data-page="split"]').waitFor();
      // "Change" opens its page with the focus on that page's first control.
      await page.waitForFunction(() => document.activeElement?.textContent === 'Change');
      await page.keyboard.press('Enter');
      await page.locator('.page[data-page="source"]').waitFor();
      assert.equal(await Where(), '"Change file", marked: true');
      await page.evaluate(() => { window.__kelvra.stores.split.page = 'split'; });
      await page.waitForFunction(() => !document.querySelector('button.primary')?.disabled);
      // A split started from the keyboard: its Pause button, then what its result offers.
      await PressTo(page, 'Tab', 'Start split');
      await page.keyboard.press('Enter');
      await WaitFor(() => received.some((m) => m.method === 'split.done'), 'the end of the split');
      await page.locator('[data-testid="result"]').waitFor();
      await page.waitForFunction(() => document.activeElement?.closest('[data-testid="result"]'));
      assert.equal(await Where(), '"Open folder, files selected", marked: true');
      await Shot(page, 'focus-after-split');
      // "Unite pieces…" from the menu: the unite view's first control.
      await MenuByKeys(page, 'u', 'Unite pieces…');
      await page.getByRole('heading', { name: 'Unite pieces', level: 1 }).waitFor();
      await page.waitForFunction(() => document.activeElement?.closest('main.content'));
      assert.equal(await Where(), '"Select a piece…", marked: true');
      // Round the whole page and past its last control: never on nothing, always marked, and
      // back to the first.
      const seen = [];
      for (let i = 0; i < 60 && seen.filter((n) => n === 'Skip to the page').length < 2; i++) {
        await page.keyboard.press('Tab');
        const where = await Where();
        assert.match(where, /^"[^"]+", marked: true$/, `Tab ${i} after ${seen.slice(-3).join(', ')}`);
        seen.push(await Focused(page));
      }
      assert.equal(seen.filter((n) => n === 'Skip to the page').length, 2, seen.join(', '));
      await page.keyboard.press('Shift+Tab');
      assert.match(await Where(), /^"[^"]+", marked: true$/);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await host.Stop();
      Remove();
    }
  });
});
