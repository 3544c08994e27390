// The page under axe-core in chromium, in the light and the dark theme: every page of the split
// wizard (the size page in each of its modes), a split running, paused, cancelled, refused and
// done, the log with rows of every level, the unite view with a set, a refused and a finished
// unite, the menus, the navigation pane of a narrow window, every dialog and pane, and the
// questions of a split, a unite and the dialogs. No violation of any impact may remain, minor and
// moderate ones included.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { Browser, CloseBrowser, Menu, OpenPage, Screenshot, StartHost, TempFolder, WaitFor } from './harness.mjs';

after(CloseBrowser);
const require = createRequire(join(process.env.KELVRA_WEB_DIR, 'package.json'));
const kAxe = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const MB = 1048576;

// The violations axe finds in the page as it is, whatever their impact, one line per element.
async function Violations(page) {
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(kAxe);
  return page.evaluate(async () => {
    const { violations } = await window.axe.run(document, { resultTypes: ['violations'] });
    return violations.flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}) ${n.target.join(' ')}: ${n.failureSummary.replace(/\s+/g, ' ')}`));
  });
}

const Store = (page, f, arg) => page.evaluate(f, arg);
const Nav = (page, id) => page.locator(`.navigation button[data-page="${id}"]`).click();
const Dialog = (page) => page.getByRole('dialog');

async function CloseDialog(page) {
  await page.keyboard.press('Escape');
  await Dialog(page).waitFor({ state: 'detached' });
}

// Each screen is checked in both themes, switched through the theme option.
async function SetTheme(page, theme) {
  await page.evaluate((t) => { window.__kelvra.stores.ui.options.theme = t; }, theme);
  await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
}

describe('accessibility', () => {
  {
    it('leaves no violation of any impact on any screen, light or dark', async () => {
      const { work, Remove } = TempFolder('a11y');
      const source = join(work, 'a11y.bin');
      const dest = join(work, 'pieces');
      mkdirSync(dest);
      writeFileSync(source, randomBytes(2 * MB + 99));
      const piece = join(dest, 'disk1.kvd');
      const notProject = join(work, 'notes.kvc');
      writeFileSync(notProject, 'Not a project.\n');
      const deepProject = join(work, ...Array.from({ length: 6 }, (_, i) => `projects of the accessibility run, level ${i}`), 'a11y.kvc');
      mkdirSync(dirname(deepProject), { recursive: true });
      const host = await StartHost({ dialogs: [source, dest, deepProject, notProject, piece] });
      const { page, context, sent, received, errors } = await OpenPage(host.url);
      const found = [];
      let shots = 0;
      async function Check(what) {
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const shot = ['split page', 'options: general', 'unite view with a set', 'question of a split', 'menu Tools',
          'split page while paused', 'log page with rows of every level'].includes(what);
        // Every rule in both themes.
        for (const theme of ['dark', 'light']) {
          await SetTheme(page, theme);
          for (const line of await Violations(page)) found.push(`${what} (${theme}): ${line}`);
          if (shot) await Screenshot(page, `a11y-${String(shots).padStart(2, '0')}-${what.replace(/\W+/g, '-')}-${theme}`);
        }
        if (shot) shots++;
      }
      try {
        await WaitFor(() => sent.some((m) => m.method === 'window.takeLaunchRequest'), 'start-up');
        await Check('empty source page');

        // The split wizard with a source and a destination, page by page.
        await page.getByRole('button', { name: 'Choose file' }).click();
        await page.locator('[data-testid="source-card"]').waitFor();
        await Nav(page, 'destination');
        await page.getByRole('button', { name: 'Browse…' }).click();
        await page.getByText('Disk information', { exact: true }).waitFor();
        await Store(page, () => Object.assign(window.__kelvra.stores.split.settings, { createMorvel: false, openFolderWhenDone: false, pieceSize: 1048576 }));
        for (const id of ['source', 'destination', 'size', 'naming', 'other', 'sfuProperties', 'sfuOperation', 'sfuLanguage']) {
          await Nav(page, id);
          await page.locator(`.page[data-page="${id}"]`).waitFor();
          await Check(`page ${id}`);
        }
        await Nav(page, 'size');
        for (const mode of ['count', 'lines', 'pattern', 'size']) {
          await Store(page, (m) => { window.__kelvra.stores.split.settings.sizeMode = m; }, mode);
          await Check(`size page in ${mode} mode`);
        }
        await Store(page, () => Object.assign(window.__kelvra.stores.split.settings, { createMorvel: true }));
        for (const id of ['sfuProperties', 'sfuOperation']) {
          await Nav(page, id);
          await Check(`page ${id} with the app`);
        }
        await Store(page, () => Object.assign(window.__kelvra.stores.split.settings, { createMorvel: false }));

        // A split, its result and its log.
        await Nav(page, 'split');
        await page.waitForFunction(() => !document.querySelector('button.primary')?.disabled, null);
        await Check('split page');
        await page.getByRole('button', { name: 'Start split' }).click();
        await WaitFor(() => received.some((m) => m.method === 'split.done'), 'the end of the split');
        await page.locator('[data-testid="result"]').waitFor();
        await Check('split page with a result');
        await Nav(page, 'log');
        await Check('log page');

        // The same split refused over its own pieces, then one under other names slowed down to a
        // block a second, seen running, paused (an information row) and cancelled (a warning
        // row), which leaves the first set as it was.
        await Nav(page, 'split');
        await Store(page, () => Object.assign(window.__kelvra.stores.split.settings, { overwritePolicy: 'refuse' }));
        await page.getByRole('button', { name: 'Start split' }).click();
        await page.locator('[data-testid="state-line"].problem').waitFor();
        await Check('split page with a refused start');
        await Store(page, () => Object.assign(window.__kelvra.stores.split.settings, {
          overwritePolicy: 'rename', lowImpact: true, throttlePauseMs: 1000 }));
        await page.getByRole('button', { name: 'Start split' }).click();
        await page.getByRole('button', { name: 'Pause split' }).waitFor();
        await Check('split page while splitting');
        await page.getByRole('button', { name: 'Pause split' }).click();
        await page.getByRole('button', { name: 'Resume split' }).waitFor();
        await Check('split page while paused');
        const ends = received.filter((m) => m.method === 'split.done').length;
        await page.getByRole('button', { name: 'Cancel split' }).click();
        await WaitFor(() => received.filter((m) => m.method === 'split.done').length > ends, 'the end of the cancelled split');
        await page.locator('[data-testid="result"]').waitFor();
        await Check('split page with a cancelled split');
        await Store(page, () => Object.assign(window.__kelvra.stores.split.settings, { overwritePolicy: 'ask', lowImpact: false, throttlePauseMs: 0 }));
        // The project saved deep down (a line longer than the list is wide), then a file that is
        // no project opened as one (an error row).
        await Menu(page, 'File', 'Save project…');
        await WaitFor(() => existsSync(deepProject), 'the project saved');
        await Menu(page, 'File', 'Open project…');
        await WaitFor(() => received.some((m) => m.error && sent.some((s) => s.id === m.id && s.method === 'config.load'))
          || received.some((m) => m.result?.path === notProject), 'the project read');
        await Nav(page, 'log');
        for (const level of ['info', 'warn', 'error']) await page.locator(`[data-testid="log"] .entry.${level}`).first().waitFor();
        await Check('log page with rows of every level');
        // The keys scroll the list to its longest line, which is there whole.
        const log = page.locator('[data-testid="log"]');
        await log.focus();
        for (let i = 0; i < 200 && await log.evaluate((e) => e.scrollLeft + e.clientWidth < e.scrollWidth); i++) await page.keyboard.press('ArrowRight');
        const reach = await log.evaluate((e) => {
          const box = e.getBoundingClientRect();
          const ends = [...e.querySelectorAll('.entry > span:last-child')].map((s) => s.getBoundingClientRect().right);
          return { focused: document.activeElement === e, scrolled: e.scrollLeft > 0, cut: ends.filter((right) => right > box.right + 1).length };
        });
        assert.deepEqual(reach, { focused: true, scrolled: true, cut: 0 });
        await Screenshot(page, 'a11y-log-scrolled-by-keys');

        // The questions of a split: over existing pieces, and one of the worker's.
        await Nav(page, 'split');
        await page.getByRole('button', { name: 'Start split' }).click();
        await page.getByRole('alertdialog').waitFor();
        await Check('question over existing pieces');
        await page.keyboard.press('Escape');
        await page.getByRole('alertdialog').waitFor({ state: 'detached' });
        await Store(page, () => {
          window.__kelvra.stores.split.question = {
            askId: 1, title: { text: 'Kelvra needs a decision' }, text: { text: 'The disk is full.' },
            buttons: [{ label: 'Continue', result: 1 }, { label: 'Another folder…', result: 1, choosesFolder: true }, { label: 'Stop split', result: 0 }],
          };
        });
        await page.getByRole('alertdialog').waitFor();
        await Check('question of a split');
        await Store(page, () => { window.__kelvra.stores.split.question = null; });
        await page.getByRole('alertdialog').waitFor({ state: 'detached' });

        // The menus, the recent projects of the command bar and the narrow window's pane.
        for (const [letter, name] of [['f', 'File'], ['s', 'Split'], ['u', 'Unite'], ['t', 'Tools'], ['h', 'Help']]) {
          await page.keyboard.press(`Alt+${letter}`);
          await page.getByRole('menu').waitFor();
          await Check(`menu ${name}`);
          await page.keyboard.press('Escape');
        }
        await Store(page, () => { window.__kelvra.stores.ui.lists.recentConfigs = [{ path: '/tmp/weekly.kvc', name: 'weekly.kvc', at: 0 }]; });
        await page.getByRole('button', { name: 'Recent projects' }).click();
        await page.getByRole('menu').waitFor();
        await Check('recent projects');
        await page.keyboard.press('Escape');
        await page.setViewportSize({ width: 600, height: 640 });
        await page.getByRole('button', { name: 'Navigation pane', exact: true }).click();
        await page.locator('aside.navigation.overlay').waitFor();
        await Check('navigation pane over a narrow window');
        await page.getByRole('button', { name: 'Navigation pane', exact: true }).click();
        await page.setViewportSize({ width: 1000, height: 640 });

        // The dialogs and panes, with what they show after use, and their questions.
        await Menu(page, 'Tools', 'Options…');
        for (const [tab, what] of [['General', 'general'], ['Splitting', 'splitting'], ['Notifications', 'notifications'], ['Recent lists', 'recent'], ['History', 'history']]) {
          await Dialog(page).getByRole('tab', { name: tab }).click();
          await Check(`options: ${what}`);
        }
        await Dialog(page).getByRole('button', { name: 'Clear history…' }).click();
        await Check('options: clear history question');
        await page.keyboard.press('Escape');
        await CloseDialog(page);

        await Menu(page, 'Tools', 'File checksum…');
        await Check('checksum');
        await Dialog(page).locator('#checksum-path').fill(source);
        await Dialog(page).getByRole('button', { name: 'Compute' }).click();
        await Dialog(page).getByText('SHA-256', { exact: true }).waitFor();
        await Check('checksum with a result');
        await CloseDialog(page);

        await Menu(page, 'Tools', 'Piece inspector…');
        await Check('piece inspector');
        await Dialog(page).locator('#inspector-path').fill(piece);
        await Dialog(page).getByRole('button', { name: 'Inspect' }).click();
        await Dialog(page).getByRole('button', { name: 'Remove metadata…' }).click();
        await page.locator('[data-testid="remove-confirm"]').waitFor();
        await Check('piece inspector and its question');
        await page.keyboard.press('Escape');
        await CloseDialog(page);

        await Menu(page, 'Split', 'Piece-size presets…');
        await page.locator('[data-testid="preset"]').first().waitFor();
        await Check('presets');
        await Dialog(page).getByRole('button', { name: 'Add current size' }).click();
        await Dialog(page).locator('[data-testid="preset-name"]').fill('Mine');
        await Dialog(page).getByRole('button', { name: 'Add', exact: true }).click();
        await Dialog(page).getByRole('button', { name: 'Edit list' }).click();
        await Check('presets: editing');
        await Dialog(page).getByRole('button', { name: 'Add current size' }).click();
        await Check('presets: naming');
        await Dialog(page).getByRole('button', { name: 'Reset defaults' }).click();
        await Check('presets: reset question');
        await page.keyboard.press('Escape');
        await CloseDialog(page);

        await Store(page, (s) => { window.__kelvra.stores.split.multiple = [{ source: s[0], dest: s[1], size: 2 * 1048576 + 99 }, { source: `${s[0]}.copy`, dest: s[1], size: null }]; }, [source, dest]);
        await Menu(page, 'Split', 'Split multiple files…');
        await Check('multiple files');
        await CloseDialog(page);
        await Store(page, () => { window.__kelvra.stores.split.multiple = []; });

        await Menu(page, 'File', 'Split history…');
        await Check('history pane');
        await CloseDialog(page);
        await Menu(page, 'Help', 'About Kelvra');
        await Check('about');
        await CloseDialog(page);

        // The unite view: empty, with the set, after the unite, and its question.
        await Menu(page, 'Unite', 'Unite pieces…');
        await page.getByRole('heading', { name: 'Unite pieces', level: 1 }).waitFor();
        await Check('unite view');
        await page.getByRole('button', { name: 'Select a piece…' }).click();
        await page.getByRole('heading', { name: 'Summary' }).waitFor();
        await Check('unite view with a set');
        await page.locator('[data-testid="dest-name"]').fill('a/b');
        await page.locator('[data-testid="name-problem"]').waitFor();
        await Check('unite view with a name problem');
        await page.locator('[data-testid="dest-name"]').fill('a11y.bin');
        await page.getByRole('button', { name: 'Unite pieces', exact: true }).click();
        await WaitFor(() => received.some((m) => m.method === 'unite.done'), 'the end of the unite');
        await page.locator('[data-testid="unite-result"]').waitFor();
        await Check('unite view with a result');
        // Again into the same file, which is there now: the host refuses.
        await page.getByRole('button', { name: 'Unite pieces', exact: true }).click();
        await page.locator('[data-testid="start-error"]').waitFor();
        await Check('unite view with a refused start');
        await Store(page, () => {
          window.__kelvra.stores.unite.question = {
            ask: { askId: 1, queryType: 'missing', param: 2, path: '/tmp/disk2.kvd' },
            view: { title: { text: 'Piece {param} is missing', values: { param: 2 } }, text: { text: 'Kelvra needs a decision' },
              buttons: [{ label: 'Retry', result: 1 }, { label: 'Locate…', result: 1, locate: true }, { label: 'Stop', result: 0 }] },
          };
        });
        await page.getByRole('alertdialog').waitFor();
        await Check('question of a unite');
        await Store(page, () => { window.__kelvra.stores.unite.question = null; });

        assert.deepEqual(found, []);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
        await host.Stop();
        Remove();
      }
    });
  }
  it('leaves no violation on the notice of a part of the page that could not be loaded', async () => {
    const host = await StartHost();
    // The about box's module never arrives, from the first try on.
    const context = await (await Browser()).newContext({ viewport: { width: 1000, height: 640 } });
    await context.route('**/assets/AboutDialog-*.js', (route) => route.abort());
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    try {
      await page.goto(host.url);
      await page.getByRole('menubar').waitFor();
      await Menu(page, 'Help', 'About Kelvra');
      await page.getByRole('alertdialog').getByText('This part of Kelvra could not be loaded.').waitFor();
      const found = [];
      for (const theme of ['dark', 'light']) {
        await SetTheme(page, theme);
        for (const line of await Violations(page)) found.push(`${theme}: ${line}`);
      }
      assert.deepEqual(found, []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await host.Stop();
    }
  });
});
