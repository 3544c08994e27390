// The page in another language: the catalogue comes from the host over the bridge, and texts and
// plural forms follow it.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { CloseBrowser, OpenPage, StartHost, WaitFor } from './harness.mjs';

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
});
