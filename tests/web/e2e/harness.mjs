// The browser test harness: starts kelvra-devhost with a fresh configuration folder, opens the
// page it serves in Debian's chromium through playwright-core, and records the bridge messages
// on the wire. Each test gets its own host, folder and browser context.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { once } from 'node:events';

const require = createRequire(join(process.env.KELVRA_WEB_DIR, 'package.json'));
const { chromium } = require('playwright-core');

export const kChromium = process.env.KELVRA_CHROMIUM ?? '/usr/bin/chromium';

let browser;
export async function Browser() {
  browser ??= await chromium.launch({ executablePath: kChromium, args: ['--no-sandbox'] });
  return browser;
}
export async function CloseBrowser() {
  await browser?.close();
  browser = undefined;
}

// Starts a host; dialogs is the scripted answers of its file dialogs, args the desktop program's
// command line (a launch request). program is another copy of the host, for tests of files kept
// beside the program (the presets).
export async function StartHost({ dialogs = [], env = {}, args = [], program = process.env.KELVRA_DEVHOST } = {}) {
  const folder = mkdtempSync(join(tmpdir(), 'kelvra-e2e-'));
  const config = join(folder, 'config');
  const dialogFile = join(folder, 'dialogs.json');
  writeFileSync(dialogFile, JSON.stringify(dialogs));
  const child = spawn(program, args, {
    env: { ...process.env, KELVRA_CONFIG_DIR: config, KELVRA_TEST_DIALOGS: dialogFile, ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const [first] = await Promise.race([
    once(child.stdout, 'data'),
    once(child, 'exit').then(() => { throw new Error('kelvra-devhost exited before it printed its address'); }),
  ]);
  const listening = /^LISTENING (\d+) ([0-9a-f]+)$/.exec(String(first).split('\n')[0].trim());
  if (!listening) throw new Error(`kelvra-devhost printed ${String(first)}`);
  const [, port, token] = listening;
  const url = `http://127.0.0.1:${port}/index.html#ws=ws://127.0.0.1:${port}/bridge&token=${token}`;
  return {
    url, folder, config,
    async Stop() {
      child.kill('SIGTERM');
      if (child.exitCode === null) await once(child, 'exit');
      rmSync(folder, { recursive: true, force: true });
      return child.exitCode;
    },
  };
}

// How long one awaited step may take before the test gives up: an upper bound with room for a
// loaded or two-core machine, never a timing assertion (a step that is met returns at once).
export const kWaitMs = 60000;

// The desktop program's window as it first opens.
export const kWindowSize = { width: 1100, height: 720 };

// Opens url in a fresh context and records the texts the page sends and receives on its socket.
// initScript, when given, runs in the page before any of its own scripts.
export async function OpenPage(url, { colorScheme = 'light', initScript = null, viewport = { width: 1000, height: 640 } } = {}) {
  const context = await (await Browser()).newContext({ colorScheme, viewport });
  context.setDefaultTimeout(kWaitMs);
  if (initScript) await context.addInitScript(initScript);
  const page = await context.newPage();
  const sent = [];
  const received = [];
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('websocket', (ws) => {
    ws.on('framesent', (f) => sent.push(JSON.parse(f.payload)));
    ws.on('framereceived', (f) => received.push(JSON.parse(f.payload)));
  });
  await page.goto(url);
  return { page, context, sent, received, errors };
}

export async function WaitFor(predicate, what, timeoutMs = kWaitMs) {
  const end = Date.now() + timeoutMs;
  while (!(await predicate())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Keeps a screenshot of the page as a test artifact (KELVRA_ARTIFACTS), when a folder is given.
export async function Screenshot(page, name) {
  const artifacts = process.env.KELVRA_ARTIFACTS;
  if (!artifacts) return;
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, `${name}.png`), fullPage: false });
}

// A fresh folder for one test's files.
export function TempFolder(prefix) {
  const work = mkdtempSync(join(tmpdir(), `kelvra-${prefix}-`));
  return { work, Remove: () => rmSync(work, { recursive: true, force: true }) };
}

// Starts a host, opens its page and waits until the page's start-up has asked for its launch
// request.
export async function OpenStarted(hostOptions = {}, pageOptions = {}) {
  const host = await StartHost(hostOptions);
  const opened = await OpenPage(host.url, pageOptions);
  await WaitFor(() => opened.sent.some((m) => m.method === 'window.takeLaunchRequest'), 'start-up');
  return { host, ...opened };
}

// The title of a menu of the menu bar.
export function MenuTitle(page, menu) {
  return page.getByRole('menubar').getByRole('menuitem', { name: menu, exact: true });
}

export async function Menu(page, menu, item) {
  await MenuTitle(page, menu).click();
  await page.getByRole('menu').getByRole('menuitem', { name: item, exact: true }).click();
}

// The last message of a method in a recorded list.
export function Last(list, method) {
  return list.filter((m) => m.method === method).pop();
}
