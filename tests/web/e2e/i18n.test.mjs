// The page in another language: the catalogue comes from the host over the bridge, texts and
// plural forms follow it, and the work in hand survives the reload a language change makes.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { CloseBrowser, Menu, OpenPage, Screenshot, StartHost, TempFolder, WaitFor } from './harness.mjs';

after(CloseBrowser);
const locale = join(process.env.KELVRA_FIXTURES, 'web', 'locale');

describe('translation', () => {
  it('shows the host language with its plural forms', async () => {
    const host = await StartHost({ env: { KELVRA_LANG: 'pl', KELVRA_LOCALE_DIR: locale } });
    try {
      const { page, context, sent } = await OpenPage(host.url);
      await WaitFor(() => sent.some((m) => m.method === 'window.takeLaunchRequest'), 'start-up');
      await page.getByText('Gotowe', { exact: true }).waitFor();
      assert.ok(await page.getByRole('button', { name: 'Połącz' }).first().isVisible());
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'pl');
      const forms = await page.evaluate(() =>
        [1, 3, 5, 22, 112].map((n) => window.__kelvra.stores.ui.translator.Plural('{n} piece', '{n} pieces', n)));
      assert.deepEqual(forms, ['1 część', '3 części', '5 części (wiele)', '22 części', '112 części (wiele)']);
      await context.close();
    } finally {
      await host.Stop();
    }
  });

  it('keeps the split work across the reload of a language change', async () => {
    const { work, Remove } = TempFolder('reload');
    const source = join(work, 'in', 'movie.bin');
    const second = join(work, 'in', 'song.bin');
    const dest = join(work, 'out');
    const firstPieces = join(work, 'movie-pieces');
    const project = join(work, 'weekly.kvc');
    for (const folder of ['in', 'out', 'movie-pieces']) mkdirSync(join(work, folder));
    writeFileSync(source, randomBytes(7000));
    writeFileSync(second, randomBytes(3000));
    const host = await StartHost({
      dialogs: [source, dest, project, [source, second], firstPieces],
      env: { KELVRA_LOCALE_DIR: locale, KELVRA_LANG: '', LANG: 'C', LANGUAGE: '' },
    });
    try {
      mkdirSync(host.config, { recursive: true });
      const { page, context, sent, errors } = await OpenPage(host.url);
      page.on('dialog', (d) => d.accept());
      await WaitFor(() => sent.some((m) => m.method === 'window.takeLaunchRequest'), 'start-up');
      const Nav = (id) => page.locator(`.navigation button[data-page="${id}"]`).click();
      const Dialog = () => page.getByRole('dialog');
      await Nav('source');
      await page.getByRole('button', { name: 'Choose file' }).click();
      await page.locator('[data-testid="source-card"]').waitFor();
      await Nav('destination');
      await page.getByRole('button', { name: 'Browse…' }).click();
      await page.getByText('Disk information', { exact: true }).waitFor();
      await page.getByLabel('Erase destination folder contents before splitting').check();
      await page.keyboard.press('Control+s');
      await page.locator('.commandbar').getByText('weekly.kvc').waitFor();
      // A list of two files, the first with a folder of its own.
      await Menu(page, 'Split', 'Split multiple files…');
      await Dialog().getByRole('button', { name: 'Add files…' }).click();
      await page.locator('[data-testid="multiple-row"]').nth(1).waitFor();
      await Dialog().getByRole('button', { name: 'Select the folder for the pieces of movie.bin' }).click();
      await page.locator('[data-testid="multiple-row"]').filter({ hasText: 'movie.bin' }).getByText(firstPieces).waitFor();
      await Dialog().getByRole('button', { name: 'OK' }).click();
      await Dialog().waitFor({ state: 'detached' });
      await Nav('naming');
      await page.locator('.page[data-page="naming"]').waitFor();
      const Work = () => page.evaluate(() => {
        const { split, ui } = window.__kelvra.stores;
        return {
          source: split.settings.sourceFile, dest: split.settings.destFolder, clear: split.settings.clearDestFolder,
          project: split.projectPath, page: split.page, view: ui.view,
          multiple: split.multiple.map((f) => [f.source, f.dest, f.size]),
        };
      });
      const before = await Work();
      assert.deepEqual(before, {
        source, dest: firstPieces, clear: true, project, page: 'naming', view: 'split',
        multiple: [[source, firstPieces, 7000], [second, join(dest, 'My Split Files', 'song'), 3000]],
      });

      await Menu(page, 'Tools', 'Options…');
      const select = page.locator('[data-testid="option-language"]');
      await select.locator('option[value="pl"]').waitFor({ state: 'attached' });
      await Promise.all([page.waitForEvent('load'), select.selectOption('pl')]);
      await page.getByText('Gotowe', { exact: true }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'pl');
      assert.deepEqual(await Work(), before);
      // The options dialog is open again, the source and the destination's disk were asked about
      // again, and the page shows what it had.
      await Dialog().locator('[data-testid="option-language"]').waitFor();
      await page.waitForFunction(() => window.__kelvra.stores.split.sourceSize === 7000 && window.__kelvra.stores.split.disk !== null);
      assert.equal(await page.evaluate(() => sessionStorage.getItem('kelvra.reload')), null);
      await Screenshot(page, 'i18n-restored-options');
      await Dialog().locator('button.close').click();
      await page.locator('.page[data-page="naming"]').waitFor();
      await page.locator('[data-testid="status-source"]', { hasText: /^movie\.bin · .* · 2/ }).waitFor();
      await Screenshot(page, 'i18n-restored');
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      await host.Stop();
      Remove();
    }
  });
});
