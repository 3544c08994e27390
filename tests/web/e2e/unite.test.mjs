// The unite view against the real bridge and real workers, with outside tools as the oracles:
// sets cut by GNU split and checked by sha256sum, a damaged piece made with dd, a missing piece
// found again through the file dialog, and every result compared with cmp.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CloseBrowser, Last, Menu, OpenStarted, Screenshot, TempFolder, WaitFor, kWindowSize } from './harness.mjs';

const kelvrac = process.env.KELVRA_KELVRAC;
after(CloseBrowser);
const Shot = (page, name) => Screenshot(page, `unite-${name}`);
const Work = () => TempFolder('unite');
const Open = (dialogs, env = {}) => OpenStarted({ dialogs, env });

const MB = 1048576;

// An original of 3.5 MiB cut by GNU split into numbered pieces movie.bin.001 to .004 (more for
// smaller pieces).
function RawSet(work, pieceSize = '1M') {
  const original = join(work, 'orig', 'movie.bin');
  const set = join(work, 'set');
  mkdirSync(join(work, 'orig'), { recursive: true });
  mkdirSync(set, { recursive: true });
  writeFileSync(original, randomBytes(3.5 * MB));
  execFileSync('split', ['-b', pieceSize, '-d', '-a', '3', '--numeric-suffixes=1', original, join(set, 'movie.bin.')]);
  return { original, set, pieces: readdirSync(set).sort() };
}

// A manifest as sha256sum writes it: the original and every piece, by name.
function Manifest(original, set, pieces) {
  const whole = execFileSync('sha256sum', ['movie.bin'], { cwd: join(original, '..') }).toString();
  const parts = execFileSync('sha256sum', pieces, { cwd: set }).toString();
  writeFileSync(join(set, 'movie.bin.sha256'), whole + parts);
}

function Same(a, b) {
  execFileSync('cmp', [a, b], { stdio: 'pipe' });
}

async function OpenUniteView(page) {
  await Menu(page, 'Unite', 'Unite pieces…');
  await page.getByRole('heading', { name: 'Unite pieces', level: 1 }).waitFor();
}

async function SelectPiece(page) {
  await page.getByRole('button', { name: 'Select a piece…' }).click();
  await page.getByRole('heading', { name: 'Summary' }).waitFor();
}

async function Run(page, received, button) {
  const before = received.filter((m) => m.method === 'unite.done').length;
  await page.getByRole('button', { name: button, exact: true }).click();
  await WaitFor(() => received.filter((m) => m.method === 'unite.done').length > before, 'the end of the unite');
  await page.locator('[data-testid="unite-result"]').waitFor();
  return received.filter((m) => m.method === 'unite.done').pop().params;
}

async function Checks(page) {
  return page.locator('[data-testid="piece-check"]').allTextContents();
}

describe('unite view', () => {
  it('unites a raw set cut by GNU split, matched by name, into a file equal to the original', async () => {
    const { work, Remove } = Work();
    const { original, set, pieces } = RawSet(work);
    const out = join(work, 'out');
    mkdirSync(out);
    const { host, page, context, sent, received, errors } = await Open([join(set, pieces[0]), out]);
    try {
      await OpenUniteView(page);
      await Shot(page, '00-empty');
      await SelectPiece(page);
      await page.getByText('Matched by name', { exact: true }).waitFor();
      assert.equal(await page.locator('[data-testid="checksum-line"]').textContent(), 'None: the content cannot be verified');
      assert.equal(await page.getByRole('button', { name: 'Verify only', exact: true }).isDisabled(), true);
      assert.deepEqual(await Checks(page), ['found', 'found', 'found', 'found']);
      assert.equal(await page.locator('[data-testid="dest-name"]').inputValue(), 'movie.bin');
      // The set's own folder refuses a piece's name, whatever its case.
      await page.locator('[data-testid="dest-name"]').fill('MOVIE.BIN.002');
      await page.getByText('The united file cannot have the name of a piece.').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Unite pieces', exact: true }).isDisabled(), true);
      await page.locator('[data-testid="dest-name"]').fill('movie.bin');
      await page.getByRole('button', { name: 'Browse…' }).click();
      await page.waitForFunction((o) => document.querySelector('[data-testid="dest-folder"]')?.value === o, out);
      await Shot(page, '01-raw-set');
      const done = await Run(page, received, 'Unite pieces');
      assert.equal(done.ok, true, JSON.stringify(done));
      assert.equal(Last(sent, 'unite.start').params.dest, `${out}/movie.bin`);
      assert.equal(await page.locator('[data-testid="unite-result-title"]').textContent(), 'File united');
      assert.deepEqual(await Checks(page), ['OK', 'OK', 'OK', 'OK']);
      Same(original, join(out, 'movie.bin'));
      await page.locator('[data-testid="unite-result"]').scrollIntoViewIfNeeded();
      await Shot(page, '02-united');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await host.Stop();
      Remove();
    }
  });

  it('names a sha256sum manifest on the checksum line and verifies the set against it', async () => {
    const { work, Remove } = Work();
    const { original, set, pieces } = RawSet(work);
    Manifest(original, set, pieces);
    const { host, page, context, sent, received } = await Open([join(set, pieces[1])]);
    try {
      await OpenUniteView(page);
      await SelectPiece(page);
      assert.equal(await page.locator('[data-testid="checksum-line"]').textContent(), 'SHA-256 manifest (movie.bin.sha256)');
      const done = await Run(page, received, 'Verify only');
      assert.equal(done.ok, true, JSON.stringify(done));
      assert.equal(done.verified, true);
      const start = Last(sent, 'unite.start').params;
      assert.equal(start.options.verifyOnly, true);
      assert.equal('dest' in start, false);
      assert.equal(start.firstPiece, join(set, pieces[0]));
      assert.equal(await page.locator('[data-testid="unite-result-title"]').textContent(), 'Set verified');
      assert.deepEqual(readdirSync(set).sort(), [...pieces, 'movie.bin.sha256'].sort());
      await page.locator('[data-testid="unite-result"]').scrollIntoViewIfNeeded();
      await Shot(page, '03-verified');
    } finally {
      await context.close();
      await host.Stop();
      Remove();
    }
  });

  it('asks about a damaged piece; going on gives a united file with errors that is kept', async () => {
    const { work, Remove } = Work();
    const { original, set, pieces } = RawSet(work);
    Manifest(original, set, pieces);
    // One byte of piece 2 flipped in place.
    const at = 12345;
    const piece2 = join(set, pieces[1]);
    const byte = execFileSync('dd', [`if=${piece2}`, 'bs=1', `skip=${at}`, 'count=1', 'status=none'])[0];
    execFileSync('dd', [`of=${piece2}`, 'bs=1', `seek=${at}`, 'count=1', 'conv=notrunc', 'status=none'], { input: Buffer.from([byte ^ 0xff]) });
    const out = join(work, 'out');
    mkdirSync(out);
    const { host, page, context, sent, received } = await Open([join(set, pieces[0]), out]);
    try {
      await OpenUniteView(page);
      await SelectPiece(page);
      await page.getByRole('button', { name: 'Browse…' }).click();
      await page.waitForFunction((o) => document.querySelector('[data-testid="dest-folder"]')?.value === o, out);
      await page.getByRole('button', { name: 'Unite pieces', exact: true }).click();
      const question = page.locator('[data-testid="unite-question"]');
      await question.waitFor();
      assert.equal(await question.getByRole('heading').textContent(), 'Piece 2 is damaged');
      assert.deepEqual(await question.getByRole('button').allTextContents(), ['Continue anyway', 'Stop']);
      await Shot(page, '04-damaged-question');
      const ask = Last(received, 'unite.askUser').params;
      assert.equal(ask.queryType, 'pieceCrcMismatch');
      await question.getByRole('button', { name: 'Continue anyway' }).click();
      await WaitFor(() => received.some((m) => m.method === 'unite.done'), 'the end of the unite');
      const reply = Last(sent, 'unite.askUserReply').params;
      assert.deepEqual(reply, { askId: ask.askId, result: 1 });
      const done = Last(received, 'unite.done').params;
      assert.equal(done.ok, false);
      assert.equal(done.code, -32015);
      await page.locator('[data-testid="unite-result"]').waitFor();
      assert.equal(await page.locator('[data-testid="unite-result-title"]').textContent(), 'File united with errors');
      const output = join(out, 'movie.bin');
      assert.ok(existsSync(output), 'the output is kept');
      // It differs from the original in exactly the flipped byte.
      const differences = execFileSync('sh', ['-c', 'cmp -l "$1" "$2" || true', 'cmp', original, output]).toString().trim().split('\n');
      assert.equal(differences.length, 1, differences.join('\n'));
      assert.equal(Number(differences[0].trim().split(/\s+/)[0]), MB + at + 1);
      await page.locator('[data-testid="unite-result"]').scrollIntoViewIfNeeded();
      await Shot(page, '05-united-with-errors');
    } finally {
      await context.close();
      await host.Stop();
      Remove();
    }
  });

  it('draws only the visible rows of a set of a million pieces', async () => {
    const { host, page, context } = await Open([]);
    try {
      await OpenUniteView(page);
      await page.evaluate(() => {
        const pieces = Array.from({ length: 1000000 }, (_, i) => ({ number: i + 1, name: `big.${String(i + 1).padStart(7, '0')}`, path: '', exists: true, size: 1024 }));
        window.__kelvra.stores.unite.set = { info: { format: 'raw', firstPiece: '/big/big.0000001', folder: '/big', originalName: 'big', fileSize: null,
          pieceCount: 1000000, pieces, warnings: [], set: null, canVerifyOnly: false,
          checksum: { kind: 'none', crc32: null, sha256: null, manifest: null, fileSha256: null } } };
      });
      await page.getByRole('heading', { name: 'Pieces (1000000)' }).waitFor();
      const rows = page.locator('[data-testid="piece-rows"] [data-piece]');
      assert.ok(await rows.count() < 60, `${await rows.count()} rows drawn`);
      await page.locator('[data-testid="piece-rows"]').evaluate((e) => { e.scrollTop = e.scrollHeight; });
      await page.locator('[data-piece="1000000"]').waitFor();
      assert.ok(await rows.count() < 60);
      assert.equal(await page.locator('[data-piece="1000000"] [data-testid="piece-check"]').textContent(), 'found');
    } finally {
      await context.close();
      await host.Stop();
    }
  });

  it('finds a deleted piece again through Locate and unites the set', { skip: !kelvrac }, async () => {
    const { work, Remove } = Work();
    const original = join(work, 'orig', 'film.mkv');
    const set = join(work, 'set');
    mkdirSync(join(work, 'orig'), { recursive: true });
    mkdirSync(set);
    writeFileSync(original, randomBytes(4 * MB + 777));
    execFileSync(kelvrac, [original, '-go', '-o', set, '--size', '1MB'], { stdio: 'pipe' });
    const pieces = readdirSync(set).filter((n) => n.endsWith('.kvd')).sort((a, b) => a.length - b.length || a.localeCompare(b));
    assert.equal(pieces.length, 5);
    const moved = join(work, 'elsewhere', pieces[2]);
    mkdirSync(join(work, 'elsewhere'));
    renameSync(join(set, pieces[2]), moved);
    const out = join(work, 'out');
    mkdirSync(out);
    const { host, page, context, sent, received } = await Open([join(set, pieces[0]), out, moved]);
    try {
      await OpenUniteView(page);
      await SelectPiece(page);
      await page.getByText('1 piece missing', { exact: true }).waitFor();
      assert.deepEqual(await Checks(page), ['found', 'found', 'missing', 'found', 'found']);
      assert.equal(await page.getByRole('button', { name: 'Unite pieces', exact: true }).isDisabled(), false);
      await Shot(page, '06-missing-piece');
      await page.getByRole('button', { name: 'Browse…' }).click();
      await page.waitForFunction((o) => document.querySelector('[data-testid="dest-folder"]')?.value === o, out);
      await page.getByRole('button', { name: 'Unite pieces', exact: true }).click();
      const question = page.locator('[data-testid="unite-question"]');
      await question.waitFor();
      assert.equal(await question.getByRole('heading').textContent(), 'Piece 3 is missing');
      assert.deepEqual(await question.getByRole('button').allTextContents(), ['Retry', 'Locate…', 'Skip this piece', 'Stop']);
      await Shot(page, '07-missing-question');
      await question.getByRole('button', { name: 'Locate…' }).click();
      await WaitFor(() => received.some((m) => m.method === 'unite.done'), 'the end of the unite');
      assert.equal(Last(sent, 'dialog.openFile').params.title, 'Locate piece 3');
      assert.equal(Last(sent, 'unite.askUserReply').params.path, moved);
      const done = Last(received, 'unite.done').params;
      assert.equal(done.ok, true, JSON.stringify(done));
      await page.locator('[data-testid="unite-result"]').waitFor();
      assert.equal(await page.locator('[data-testid="unite-result-title"]').textContent(), 'File united and verified');
      Same(original, join(out, 'film.mkv'));
      await page.locator('[data-testid="unite-result"]').scrollIntoViewIfNeeded();
      await Shot(page, '08-located');
    } finally {
      await context.close();
      await host.Stop();
      Remove();
    }
  });
});

// Waits until the element lies inside the visible part of the view, and says whether it does.
async function ShownInView(page, testId) {
  const Inside = (id) => {
    const r = document.querySelector(`[data-testid="${id}"]`)?.getBoundingClientRect();
    const view = document.querySelector('main.content')?.getBoundingClientRect();
    return !!r && !!view && r.height > 0 && r.top >= view.top && r.bottom <= view.bottom && r.left >= view.left && r.right <= view.right;
  };
  await page.waitForFunction(Inside, testId).catch(() => {});
  return page.evaluate(Inside, testId);
}

describe('unite view in a window of the program\'s own size', () => {
  it('brings a refused start into sight and announces it', async () => {
    const { work, Remove } = Work();
    // Fourteen pieces: the page is taller than the window.
    const { set, pieces } = RawSet(work, '256K');
    const out = join(work, 'out');
    mkdirSync(out);
    writeFileSync(join(out, 'movie.bin'), 'already here');
    const { host, page, context, errors } = await OpenStarted({ dialogs: [join(set, pieces[0]), out] }, { viewport: kWindowSize });
    try {
      await OpenUniteView(page);
      await SelectPiece(page);
      await page.getByRole('button', { name: 'Browse…' }).click();
      await page.waitForFunction((o) => document.querySelector('[data-testid="dest-folder"]')?.value === o, out);
      // The button at the bottom edge of the view, as far as one scrolls to reach it.
      const unite = page.getByRole('button', { name: 'Unite pieces', exact: true });
      await unite.evaluate((b) => b.scrollIntoView({ block: 'end' }));
      await unite.click();
      const error = page.getByRole('alert').filter({ hasText: 'The output file already exists (movie.bin).' });
      await error.waitFor();
      assert.equal(await ShownInView(page, 'start-error'), true, 'the error is in sight');
      await Shot(page, '10-refused-in-window');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await host.Stop();
      Remove();
    }
  });

  it('wraps a long path of a unite that did not complete inside its box, and brings the box into sight', async () => {
    const { work, Remove } = Work();
    const { set, pieces } = RawSet(work);
    const { host, page, context, errors } = await OpenStarted({ dialogs: [join(set, pieces[0])] }, { viewport: kWindowSize });
    try {
      await OpenUniteView(page);
      await SelectPiece(page);
      const dest = `/home/someone/${Array.from({ length: 40 }, (_, i) => `folder-${String(i).padStart(2, '0')}`).join('/')}/movie.bin`.slice(0, 350);
      assert.equal(dest.length, 350);
      await page.evaluate((path) => {
        const now = Date.now();
        window.__kelvra.stores.unite.lastResult = {
          ok: false, code: -32002, message: `The output file cannot be written: ${path}`, dest: path, destFolder: '/home/someone',
          totalPieces: 0, totalBytes: 0, verified: null, verifyOnly: false, aborted: false, startedAt: now, endedAt: now,
          outcome: { tone: 'bad', title: { text: 'Unite not completed' }, text: { text: `The output file cannot be written: ${path}` } },
        };
      }, dest);
      const box = page.locator('[data-testid="unite-result"]');
      await box.waitFor();
      assert.equal(await ShownInView(page, 'unite-result'), true, 'the result is in sight');
      // The text of every line inside the box, and nothing wider than the view.
      const layout = await box.evaluate((b) => {
        const outer = b.getBoundingClientRect();
        const text = [...b.querySelectorAll('strong, p')].map((e) => {
          const range = document.createRange();
          range.selectNodeContents(e);
          return range.getBoundingClientRect();
        });
        const main = document.querySelector('main.content');
        return {
          textInside: text.every((r) => r.left >= outer.left && r.right <= outer.right),
          noSideScroll: main.scrollWidth <= main.clientWidth,
          announced: !!b.closest('[aria-live], [role="status"], [role="alert"]'),
        };
      });
      assert.deepEqual(layout, { textInside: true, noSideScroll: true, announced: true });
      assert.ok((await box.textContent()).includes(dest), 'the whole path is shown');
      await Shot(page, '11-long-path-not-completed');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await host.Stop();
      Remove();
    }
  });
  it('keeps the run and its buttons in sight while a set of six pieces is united, and leaves the focus on a marked control at the end', { skip: !kelvrac }, async () => {
    const { work, Remove } = Work();
    const original = join(work, 'orig', 'six.bin');
    const set = join(work, 'set');
    mkdirSync(join(work, 'orig'), { recursive: true });
    mkdirSync(set);
    writeFileSync(original, randomBytes(6 * MB - 4321));
    execFileSync(kelvrac, [original, '-go', '-o', set, '--size', '1MB'], { stdio: 'pipe' });
    const pieces = readdirSync(set).filter((n) => n.endsWith('.kvd')).sort((a, b) => a.length - b.length || a.localeCompare(b));
    assert.equal(pieces.length, 6);
    const out = join(work, 'out');
    mkdirSync(out);
    const { host, page, context, received, errors } = await OpenStarted({ dialogs: [join(set, pieces[0]), out] }, { viewport: kWindowSize });
    try {
      await OpenUniteView(page);
      await SelectPiece(page);
      await page.getByRole('button', { name: 'Browse…' }).click();
      await page.waitForFunction((o) => document.querySelector('[data-testid="dest-folder"]')?.value === o, out);
      // Piece 3 damaged once the set is read: the run stops there with its question.
      const third = join(set, pieces[2]);
      const sound = readFileSync(third);
      const damaged = Buffer.from(sound);
      damaged[1000] ^= 0xff;
      writeFileSync(third, damaged);
      await page.getByRole('button', { name: 'Unite pieces', exact: true }).focus();
      await page.keyboard.press('Enter');
      const question = page.locator('[data-testid="unite-question"]');
      await question.waitFor();
      assert.equal(await ShownInView(page, 'unite-run'), true, 'the run is in sight');
      const run = page.locator('[data-testid="unite-run"]');
      for (const name of ['Pause unite', 'Cancel unite']) {
        const box = await run.getByRole('button', { name }).boundingBox();
        assert.ok(box && box.y >= 0 && box.y + box.height <= kWindowSize.height, `${name} at ${JSON.stringify(box)}`);
      }
      assert.match(await run.locator('p').textContent(), /^Piece 3 of 6 · \S/);
      await Shot(page, '12-six-pieces-in-window');
      // Stopped on its question: the run ends, and the focus stands on a control that shows it,
      // the one that starts a unite again.
      writeFileSync(third, sound);
      await page.keyboard.press('Escape');
      await WaitFor(() => received.some((m) => m.method === 'unite.done'), 'the end of the unite');
      await page.locator('[data-testid="unite-result"]').waitFor();
      await page.waitForFunction(() => document.activeElement?.matches('button:focus-visible'));
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Unite pieces');
      // Now to its end: the focus goes to what the result offers.
      await page.keyboard.press('Enter');
      await WaitFor(() => received.filter((m) => m.method === 'unite.done').length === 2, 'the end of the second unite');
      await page.getByText('File united and verified', { exact: true }).waitFor();
      await page.waitForFunction(() => document.activeElement?.matches('[data-testid="unite-result"] button:focus-visible'));
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Open folder');
      Same(original, join(out, 'six.bin'));
      await Shot(page, '13-six-pieces-united');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await host.Stop();
      Remove();
    }
  });
});
