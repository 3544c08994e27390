// The split wizard's steps that the split suites share: a page opened on a host whose file
// dialogs answer with given paths, the wizard's pages, the settings and a whole run.
import { mkdirSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { dirname, join } from 'node:path';
import { OpenStarted, Screenshot, WaitFor } from './harness.mjs';

export const Shot = (page, name) => Screenshot(page, `split-${name}`);

// Opens the page on a host whose file dialogs answer with the given paths, and waits for start-up.
export async function Open(dialogs, env = {}) {
  const opened = await OpenStarted({ dialogs, env });
  await opened.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  opened.page.on('dialog', (d) => d.accept());
  return opened;
}

export const MB = 1048576;

export function WriteRandom(path, bytes) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, randomBytes(bytes));
}

export function Sizes(folder) {
  return readdirSync(folder).sort().map((name) => [name, statSync(join(folder, name)).size]);
}

export async function Nav(page, pageId) {
  await page.locator(`.navigation button[data-page="${pageId}"]`).click();
}

// Source and destination through the dialogs, then the split page.
export async function ChooseFiles(page) {
  await Nav(page, 'source');
  await page.getByRole('button', { name: 'Choose file' }).click();
  await page.locator('[data-testid="source-card"]').waitFor();
  await Nav(page, 'destination');
  await page.getByRole('button', { name: 'Browse…' }).click();
  await page.getByText('Disk information', { exact: true }).waitFor();
}

export async function Settings(page, changes) {
  await page.evaluate((c) => Object.assign(window.__kelvra.stores.split.settings, c), changes);
}

export async function RunSplit(page, received, { doubleClick = false } = {}) {
  await Nav(page, 'split');
  const start = page.getByRole('button', { name: 'Start split' });
  await start.waitFor();
  await page.waitForFunction(() => !document.querySelector('button.primary')?.disabled, null).catch(async (e) => {
    throw new Error(`${e.message}: ${await page.locator('[data-testid="state-line"]').textContent()}`);
  });
  const before = received.filter((m) => m.method === 'split.done').length;
  if (doubleClick) await start.dblclick();
  else await start.click();
  await WaitFor(() => received.filter((m) => m.method === 'split.done').length > before, 'the end of the split');
  await page.locator('[data-testid="result"]').waitFor();
}

