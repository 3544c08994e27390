// The page's shell against the real bridge: start-up over the socket, the preview mode of a
// plain web server, the shell's look in both themes, and the navigation pane's width and form.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { CloseBrowser, OpenPage, Screenshot, StartHost, TempFolder, WaitFor } from './harness.mjs';

after(CloseBrowser);

describe('page shell', () => {
  it('starts over the bridge and says it is ready once', async () => {
    const host = await StartHost();
    try {
      const { page, context, sent, errors } = await OpenPage(host.url);
      await WaitFor(() => sent.some((m) => m.method === 'window.takeLaunchRequest'), 'the launch request');
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => window.__kelvra.transport), 'ws');
      assert.equal(sent.filter((m) => m.method === 'ui.ready').length, 1);
      const methods = sent.map((m) => m.method);
      assert.ok(methods.indexOf('system.getCapabilities') < methods.indexOf('window.takeLaunchRequest'));
      assert.ok(await page.getByText('Ready', { exact: true }).isVisible());
      await page.keyboard.press('F1');
      await WaitFor(() => sent.some((m) => m.method === 'shell.openUrl'), 'help through the host');
      assert.match(sent.find((m) => m.method === 'shell.openUrl').params.url, /\/help\/source-file$/);
      await page.keyboard.press('Control+PageDown');
      await page.getByText('Page 2 of 9').waitFor();
      await page.keyboard.press('Alt+u');
      await page.getByRole('menu').getByRole('menuitem').first().waitFor();
      assert.equal(await page.locator('.menubar [aria-expanded="true"]').textContent(), 'Unite');
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      assert.equal(await host.Stop(), 0);
    }
  });

  it('runs in preview mode from a plain web server and sends nothing', async () => {
    const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', process.env.KELVRA_WEB_PREVIEW],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    try {
      let line = '';
      server.stdout.on('data', (d) => { line += d; });
      server.stderr.on('data', (d) => { line += d; });
      await WaitFor(() => /port (\d+)/.test(line), 'the preview server');
      const port = /port (\d+)/.exec(line)[1];
      const { page, context, sent } = await OpenPage(`http://127.0.0.1:${port}/index.html`);
      await page.getByText('Preview', { exact: true }).waitFor();
      assert.ok(await page.getByText('Preview mode. Open Kelvra to choose files and run the split with the native engine.').isVisible());
      assert.deepEqual(sent, []);
      await context.close();
    } finally {
      server.kill();
      await once(server, 'exit');
    }
  });

  it('shows the shell in light and dark', async () => {
    // The host's own dark-mode answer outranks the browser's, so the theme is chosen through the
    // options as a user would.
    for (const theme of ['light', 'dark']) {
      const work = TempFolder('theme');
      const config = join(work.work, 'config');
      mkdirSync(config, { recursive: true });
      writeFileSync(join(config, 'kelvra-pref.json'),
        JSON.stringify({ TApplication: { fmain: { options: JSON.stringify({ theme }) } } }));
      const host = await StartHost({ env: { KELVRA_CONFIG_DIR: config } });
      try {
        const { page, context, sent } = await OpenPage(host.url);
        await WaitFor(() => sent.some((m) => m.method === 'window.takeLaunchRequest'), 'start-up');
        await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
        assert.equal(await page.evaluate(() => document.documentElement.dataset.platform), 'linux');
        await Screenshot(page, `shell-${theme}`);
        await context.close();
      } finally {
        await host.Stop();
        work.Remove();
      }
    }
  });

  it('opens the unite view on a piece named on the program\'s command line', async () => {
    const work = TempFolder('launch');
    try {
      const original = join(work.work, 'movie.bin');
      writeFileSync(original, randomBytes(5000));
      execFileSync('split', ['-b', '2000', '-d', '-a', '3', '--numeric-suffixes=1', original, `${original}.`]);
      const host = await StartHost({ args: ['--unite', `${original}.002`] });
      try {
        const { page, context, sent } = await OpenPage(host.url);
        await WaitFor(() => sent.some((m) => m.method === 'unite.inspect'), 'the inspection of the launched piece');
        assert.equal(sent.find((m) => m.method === 'unite.inspect').params.firstPiece, `${original}.002`);
        await page.getByRole('heading', { name: 'Unite pieces', level: 1 }).waitFor();
        await context.close();
      } finally {
        await host.Stop();
      }
    } finally {
      work.Remove();
    }
  });

  it('resizes the navigation pane by key and double click, and lays it over the content in a narrow window', async () => {
    const host = await StartHost();
    try {
      mkdirSync(host.config, { recursive: true });
      const { page, context, sent, errors } = await OpenPage(host.url);
      await WaitFor(() => sent.some((m) => m.method === 'window.takeLaunchRequest'), 'start-up');
      const pane = page.locator('aside.navigation');
      const grip = page.getByRole('separator', { name: 'Resize the navigation pane' });
      const toggle = page.getByRole('button', { name: 'Navigation pane' });
      const Width = async () => Math.round((await pane.boundingBox()).width);
      const Stored = () => {
        const file = join(host.config, 'kelvra-pref.json');
        return existsSync(file) ? JSON.parse(JSON.parse(readFileSync(file, 'utf8')).TApplication?.fmain?.shell ?? 'null') : null;
      };
      const Saved = (layout) => WaitFor(() => JSON.stringify(Stored()) === JSON.stringify(layout), `the layout ${JSON.stringify(layout)} saved`);

      assert.deepEqual(await grip.evaluate((g) => [g.tabIndex, g.ariaValueNow, g.ariaValueMin, g.ariaValueMax]), [0, '260', '200', '420']);
      assert.equal(await Width(), 260);
      await grip.focus();
      const keys = [['ArrowRight', 276], ['ArrowRight', 292], ['End', 420], ['ArrowRight', 420], ['Home', 200], ['ArrowLeft', 200], ['ArrowRight', 216]];
      for (const [key, want] of keys) {
        await page.keyboard.press(key);
        assert.equal(await grip.getAttribute('aria-valuenow'), String(want), key);
      }
      assert.equal(await Width(), 216);
      await Saved({ navWidth: 216, navOpen: true });
      await grip.dblclick();
      assert.equal(await Width(), 260);
      await Saved({ navWidth: 260, navOpen: true });
      // The pane closes and opens again from the menu bar's button, and remembers it.
      await toggle.click();
      await pane.waitFor({ state: 'detached' });
      assert.equal(await grip.count(), 0);
      await Saved({ navWidth: 260, navOpen: false });
      await toggle.click();
      await pane.waitFor();
      await Saved({ navWidth: 260, navOpen: true });
      await Screenshot(page, 'shell-navigation-wide');

      // 600 px: the pane starts closed and opens over the content, without a grip.
      await page.setViewportSize({ width: 600, height: 640 });
      await pane.waitFor({ state: 'detached' });
      assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
      const content = await page.locator('main.content').boundingBox();
      await toggle.click();
      await pane.waitFor();
      assert.equal(await grip.count(), 0);
      assert.deepEqual(await page.locator('main.content').boundingBox(), content);
      assert.equal(await pane.evaluate((p) => getComputedStyle(p).position), 'absolute');
      await Screenshot(page, 'shell-navigation-narrow');
      await pane.locator('button[data-page="destination"]').click();
      await pane.waitFor({ state: 'detached' });
      await page.locator('.page[data-page="destination"]').waitFor();
      await Screenshot(page, 'shell-navigation-narrow-closed');
      // Opening the overlay does not touch the stored open state of the column.
      await page.waitForTimeout(500);
      assert.deepEqual(Stored(), { navWidth: 260, navOpen: true });
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      assert.equal(await host.Stop(), 0);
    }
  });
});
