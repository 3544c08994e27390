// The split view against the real bridge and real workers, past the start of a run: the worker's
// questions (free space, disks), two windows' history, what the split page says after a run
// (cancelled, good, settings changed during it, a queue's overwrites) and the log page.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { CloseBrowser, Last, StartHost, TempFolder, WaitFor } from './harness.mjs';
import { ChooseFiles, MB, Nav, Open, RunSplit, Settings, Shot, WriteRandom } from './split-steps.mjs';

after(CloseBrowser);

describe('split questions of the worker', () => {
  it('stops at the free-space question and keeps no piece', async () => {
    const host0 = await StartHost();
    const work = join(host0.folder, 'work');
    await host0.Stop();
    const source = join(work, 'big.bin');
    const dest = join(work, 'full');
    mkdirSync(dest, { recursive: true });
    WriteRandom(source, 2 * MB);
    const { host, page, context, sent, received } = await Open([source, dest], { KELVRA_TEST_FREE_BYTES: `${dest}=1000` });
    try {
      await ChooseFiles(page);
      await Settings(page, { createMorvel: false, openFolderWhenDone: false, overwritePolicy: 'refuse' });
      await Nav(page, 'split');
      await page.waitForFunction(() => !document.querySelector('button.primary')?.disabled);
      await page.getByRole('button', { name: 'Start split' }).click();
      await page.getByText('Not enough space on the destination').waitFor();
      await Shot(page, '14-free-space-question');
      await page.locator('[data-testid="question"]').getByRole('button', { name: 'Stop split' }).click();
      await WaitFor(() => received.some((m) => m.method === 'split.done'), 'the end of the split');
      const reply = sent.find((m) => m.method === 'split.askUserReply');
      assert.equal(reply.params.result, 0);
      const done = received.find((m) => m.method === 'split.done').params;
      assert.equal(done.ok, false);
      await page.locator('[data-testid="result"]').waitFor();
      const title = await page.locator('[data-testid="result"] strong').first().textContent();
      assert.equal(title, done.code === -32004 ? 'Split cancelled' : 'Split not completed');
      assert.deepEqual(readdirSync(dest).filter((n) => n.endsWith('.kvd')), []);
      const history = await page.evaluate(() => window.__kelvra.stores.ui.lists.history[0]);
      assert.equal(history.status, done.code === -32004 ? 'aborted' : 'failed');
    } finally {
      await context.close();
      await host.Stop();
    }
  });

  it('writes a spanned set disk by disk, answering the disk questions', async () => {
    const host0 = await StartHost();
    const work = join(host0.folder, 'work');
    await host0.Stop();
    const source = join(work, 'span.bin');
    const disks = [1, 2, 3, 4, 5, 6].map((k) => join(work, `disk${k}`));
    for (const d of disks) mkdirSync(d, { recursive: true });
    WriteRandom(source, 3 * MB);
    // Each "disk" is a folder with 1.3 MB free; "Another folder…" moves on to the next one.
    const { host, page, context, sent, received } = await Open([source, ...disks],
      { KELVRA_TEST_FREE_BYTES: disks.map((d) => `${d}=1300000`).join(';'), KELVRA_TEST_REMOVABLE: disks.join(';') });
    try {
      await ChooseFiles(page);
      await Settings(page, { createMorvel: false, openFolderWhenDone: false, overwritePolicy: 'overwrite', spanned: true,
        noPieceHeaders: true, pieceNameMask: '{orf}.{oru}' });
      await Nav(page, 'split');
      await page.waitForFunction(() => !document.querySelector('button.primary')?.disabled);
      await page.getByRole('button', { name: 'Start split' }).click();
      // Each question the worker asks is answered once, in turn. The next one may follow the
      // answer at once, so the dialog need never be seen hidden between the two.
      const questions = [];
      const asked = () => received.filter((m) => m.method === 'split.askUser').length;
      const answered = () => sent.filter((m) => m.method === 'split.askUserReply').length;
      const finished = () => received.some((m) => m.method === 'split.done');
      for (;;) {
        await WaitFor(() => finished() || asked() > questions.length, `question ${questions.length + 1} or the end `
          + `after ${questions}: ${JSON.stringify(received.filter((m) => m.method?.startsWith('split.')).slice(-5))}`);
        if (asked() === questions.length) break;
        const question = page.locator('[data-testid="question"]');
        const title = await question.locator('h2').textContent();
        questions.push(title);
        if (questions.length === 1) await Shot(page, '15-disk-question');
        const button = /^Insert disk/.test(title) ? 'Another folder…' : 'Continue';
        await question.getByRole('button', { name: button, exact: true }).click();
        await WaitFor(() => answered() === questions.length, `the answer to ${title}`);
        assert.ok(questions.length < 20, `${questions}`);
      }
      const done = received.find((m) => m.method === 'split.done').params;
      assert.equal(done.ok, true, `${questions} ${JSON.stringify(done)}`);
      assert.equal(Last(sent, 'split.start').params.pieceSize, 1);
      assert.ok(questions.some((q) => /^Insert disk \d+$/.test(q)), `${questions}`);
      const replies = sent.filter((m) => m.method === 'split.askUserReply');
      assert.ok(replies.some((m) => m.params.path === disks[1]), JSON.stringify(replies));
      const pieces = disks.flatMap((d) => readdirSync(d).filter((n) => n.startsWith('span.bin.')).map((n) => [n, join(d, n)]))
        .sort((a, b) => a[0].localeCompare(b[0]));
      assert.ok(pieces.length >= 3, `${pieces}`);
      const joined = join(work, 'joined.bin');
      execFileSync('sh', ['-c', `cat ${pieces.map(([, p]) => `'${p}'`).join(' ')} > '${joined}'`]);
      execFileSync('cmp', [source, joined]);
    } finally {
      await context.close();
      await host.Stop();
    }
  });

  it('keeps the history of two windows splitting at the same time', async () => {
    const shared = TempFolder('history');
    const config = join(shared.work, 'config');
    mkdirSync(config, { recursive: true });
    const windows = [];
    try {
      for (const name of ['left', 'right']) {
        const source = join(shared.work, name, `${name}.bin`);
        WriteRandom(source, 3 * MB);
        const dest = join(shared.work, name, 'pieces');
        mkdirSync(dest, { recursive: true });
        windows.push(await Open([source, dest], { KELVRA_CONFIG_DIR: config }));
      }
      for (const w of windows) {
        await ChooseFiles(w.page);
        await Settings(w.page, { pieceSize: MB });
      }
      await Promise.all(windows.map((w) => RunSplit(w.page, w.received)));
      await WaitFor(() => {
        try {
          const stored = JSON.parse(readFileSync(join(config, 'kelvra-pref.json'), 'utf8'));
          return JSON.parse(stored.TApplication.fmain.history).length === 2;
        } catch {
          return false;
        }
      }, 'both history records');
      const stored = JSON.parse(readFileSync(join(config, 'kelvra-pref.json'), 'utf8'));
      const sources = JSON.parse(stored.TApplication.fmain.history).map((r) => basename(r.sourceFile)).sort();
      assert.deepEqual(sources, ['left.bin', 'right.bin']);
    } finally {
      for (const w of windows) {
        await w.context.close();
        await w.host.Stop();
      }
      shared.Remove();
    }
  });
});

describe('what the split page says after a run', () => {
  // The warnings the split page shows.
  const Notes = (page) => page.locator('main p.warn').allTextContents();

  // A source of the given size and an empty destination, in a folder that a host made and left.
  async function SourceAndDest(name, bytes) {
    const host0 = await StartHost();
    const work = join(host0.folder, 'work');
    await host0.Stop();
    const source = join(work, name);
    const dest = join(work, 'out');
    mkdirSync(dest, { recursive: true });
    WriteRandom(source, bytes);
    return { source, dest };
  }

  // Waits until the page holds a destination check that answers its settings as they are now,
  // asked after message id, and gives the bridge's reply to it. A check asked after id for
  // earlier settings does not count: the page shows nothing of it.
  async function CheckedAfter(page, sent, received, id) {
    let reply;
    await WaitFor(async () => {
      const held = await page.evaluate(() => {
        const kelvra = window.__kelvra;
        return kelvra.destCheckCurrent() ? { ...kelvra.stores.split.destCheck } : null;
      });
      if (!held) return false;
      reply = sent
        .filter((m) => m.method === 'split.checkDest' && m.id > id && JSON.stringify(m.params) === held.key)
        .map((m) => received.find((r) => r.id === m.id)?.result)
        .find((r) => r && r.existingCount === held.existingCount && r.leftovers === held.leftovers);
      return !!reply;
    }, 'a check of the destination for the settings shown');
    return reply;
  }

  it('a cancelled split shows what is left: no stale leftover warning, no deleted pieces, no old notice', async () => {
    const { source, dest } = await SourceAndDest('slow.bin', 8 * MB);
    const { host, page, context, sent, received } = await Open([source, dest]);
    try {
      await ChooseFiles(page);
      // 1 MB/s: the run lasts long enough to look at the destination while a piece is written.
      await Settings(page, { createMorvel: false, openFolderWhenDone: false, overwritePolicy: 'refuse', pieceSize: MB,
        lowImpact: true, throttleMBps: 1 });
      await page.evaluate(() => { window.__kelvra.stores.ui.notice = '2 files will be split one after the other. Press Split to launch the operation.'; });
      await Nav(page, 'split');
      await page.waitForFunction(() => !document.querySelector('button.primary')?.disabled);
      await page.getByRole('button', { name: 'Start split' }).click();
      await WaitFor(() => received.filter((m) => m.method === 'split.pieceEnd').length >= 2, 'two pieces');
      // Paused inside a piece (the third or a later one): a change and its undoing ask about the
      // destination again while that piece is surely being written, however long they take.
      await WaitFor(() => received.filter((m) => m.method === 'split.pieceStart').length >= 3, 'the third piece');
      await page.getByRole('button', { name: 'Pause split' }).click();
      await WaitFor(() => received.some((m) => m.method === 'split.paused' && m.params.paused === true), 'the pause');
      const before = Math.max(0, ...sent.map((m) => m.id ?? 0));
      await Settings(page, { pieceNameMask: 'x{num}.kvd' });
      await Settings(page, { pieceNameMask: 'disk{num}.kvd' });
      // The check of the settings as they are again, not the one of the passing mask.
      assert.ok((await CheckedAfter(page, sent, received, before)).leftovers > 0, 'a piece is being written');
      const during = Last(sent, 'split.checkDest');
      await page.getByRole('button', { name: 'Cancel split' }).click();
      await WaitFor(() => received.some((m) => m.method === 'split.done'), 'the end of the split');
      const done = received.find((m) => m.method === 'split.done').params;
      assert.equal(done.code, -32004);
      await page.locator('[data-testid="result"]').waitFor();
      assert.deepEqual(readdirSync(dest), [], 'the cancelled run leaves the folder empty');
      // The destination is asked about again, and the page says what that answer says.
      assert.equal((await CheckedAfter(page, sent, received, during.id)).leftovers, 0);
      const text = await page.locator('main').textContent();
      assert.ok(!text.includes('left by an interrupted split'), text);
      assert.equal(await page.locator('[data-testid="result"] strong').first().textContent(), 'Split cancelled');
      const facts = await page.locator('[data-testid="result-facts"]').textContent();
      assert.ok(!/piece|MB/.test(facts), facts);
      assert.equal(await page.evaluate(() => window.__kelvra.stores.written.length), 0);
      assert.equal(await page.locator('[data-testid="recent-splits"]').textContent(), 'slow.bin · 2 pieces · Split cancelled');
      assert.equal(await page.evaluate(() => window.__kelvra.stores.ui.notice), '');
      await Shot(page, '16-cancelled');
    } finally {
      await context.close();
      await host.Stop();
    }
  });

  it('a good split leaves no note about its own pieces; other settings are warned of again', async () => {
    const { source, dest } = await SourceAndDest('three.bin', 3 * MB);
    const { host, page, context, sent, received } = await Open([source, dest]);
    try {
      await ChooseFiles(page);
      await Settings(page, { createMorvel: false, openFolderWhenDone: false, overwritePolicy: 'overwrite', pieceSize: MB });
      await RunSplit(page, received);
      const { ok, totalPieces } = Last(received, 'split.done').params;
      assert.equal(ok, true);
      // The destination holds the pieces just written; the page does not call them in the way.
      assert.equal((await CheckedAfter(page, sent, received, Last(sent, 'split.start').id)).existingCount, totalPieces);
      assert.deepEqual(await Notes(page), []);
      await Shot(page, '18-after-good-split');
      // Other settings name pieces of which some are there: that is a warning again.
      const before = Last(sent, 'split.checkDest').id;
      await Settings(page, { pieceSize: MB / 2 });
      const { existingCount } = await CheckedAfter(page, sent, received, before);
      assert.ok(existingCount > 1, String(existingCount));
      assert.deepEqual(await Notes(page), [`${existingCount} pieces with these names already exist in the destination.`]);
    } finally {
      await context.close();
      await host.Stop();
    }
  });

  it('settings changed during a good split are warned of the pieces it wrote', async () => {
    const { source, dest } = await SourceAndDest('three.bin', 3 * MB);
    const { host, page, context, sent, received } = await Open([source, dest]);
    try {
      await ChooseFiles(page);
      // 1 MB/s, paused while the settings change: the change surely falls inside the run.
      await Settings(page, { createMorvel: false, openFolderWhenDone: false, overwritePolicy: 'overwrite', pieceSize: MB,
        lowImpact: true, throttleMBps: 1 });
      await Nav(page, 'split');
      await page.waitForFunction(() => !document.querySelector('button.primary')?.disabled);
      await page.getByRole('button', { name: 'Start split' }).click();
      await WaitFor(() => received.some((m) => m.method === 'split.pieceStart'), 'the first piece');
      await page.getByRole('button', { name: 'Pause split' }).click();
      await WaitFor(() => received.some((m) => m.method === 'split.paused' && m.params.paused === true), 'the pause');
      // Half the size: names of which the run writes some, for another set. Its check is
      // answered before the run goes on, so that the next one is the check after the run.
      const asked = sent.filter((m) => m.method === 'split.checkDest').length;
      await Settings(page, { pieceSize: MB / 2 });
      await WaitFor(() => sent.filter((m) => m.method === 'split.checkDest').length > asked, 'the check during the run');
      const during = Last(sent, 'split.checkDest');
      await WaitFor(() => received.some((m) => m.id === during.id), 'its reply');
      await page.getByRole('button', { name: 'Resume split' }).click();
      await WaitFor(() => received.some((m) => m.method === 'split.done'), 'the end of the split');
      const { ok, totalPieces } = Last(received, 'split.done').params;
      assert.equal(ok, true);
      await page.locator('[data-testid="result"]').waitFor();
      const { existingCount } = await CheckedAfter(page, sent, received, during.id);
      assert.equal(existingCount, totalPieces);
      assert.deepEqual(await Notes(page), [`${existingCount} pieces with these names already exist in the destination.`]);
    } finally {
      await context.close();
      await host.Stop();
    }
  });

  it('names the pieces a queue would overwrite with their folders', async () => {
    const host0 = await StartHost();
    const work = join(host0.folder, 'work');
    await host0.Stop();
    const a = join(work, 'a.bin');
    const b = join(work, 'b.bin');
    WriteRandom(a, 1500000);
    WriteRandom(b, 1500000);
    const { host, page, context, received } = await Open([]);
    try {
      await Settings(page, { destFolder: join(work, 'dest'), createMorvel: false, openFolderWhenDone: false, overwritePolicy: 'overwrite' });
      await page.evaluate(([x, y]) => window.__kelvra.openSources([x, y]), [a, b]);
      const queue = await page.evaluate(() => window.__kelvra.stores.split.multiple.map((f) => f.dest));
      await Nav(page, 'split');
      await page.waitForFunction(() => !document.querySelector('button.primary')?.disabled);
      await page.getByRole('button', { name: 'Start split' }).click();
      await WaitFor(() => received.some((m) => m.method === 'split.queueDone'), 'the first queue');
      await Settings(page, { overwritePolicy: 'ask' });
      await page.waitForFunction(() => !document.querySelector('button.primary')?.disabled);
      await page.getByRole('button', { name: 'Start split' }).click();
      const names = await page.locator('[data-testid="overwrite-names"]').textContent();
      await Shot(page, '17-queue-overwrite-question');
      for (const folder of queue) {
        for (const name of readdirSync(folder)) assert.ok(names.includes(join(folder, name)), names);
      }
      assert.ok(names.startsWith('4 pieces of this set are already in the destination: '), names);
      await page.getByRole('button', { name: 'Cancel' }).click();
    } finally {
      await context.close();
      await host.Stop();
    }
  });
});

describe('the log page', () => {
  it('lets a long line be read to its end', async () => {
    const { host, page, context } = await Open([]);
    try {
      // A source that does not exist logs a warning with its whole path.
      const path = `/nowhere/${'a-long-folder-name/'.repeat(20)}missing-file-END.bin`;
      await page.evaluate((p) => window.__kelvra.openSources([p]), path);
      await page.waitForFunction(() => window.__kelvra.logText().includes('missing-file-END.bin'), null);
      await Nav(page, 'log');
      const row = page.locator('[data-testid="log"] .entry').filter({ hasText: 'missing-file-END.bin' });
      await row.waitFor();
      // Scrolled as far right as the list goes, the end of the line must lie inside the list's
      // visible box and inside the window.
      const seen = await page.evaluate(() => {
        const list = document.querySelector('[data-testid="log"]');
        list.scrollLeft = list.scrollWidth;
        const entry = [...list.querySelectorAll('.entry')].find((e) => e.textContent.includes('missing-file-END.bin'));
        const text = [...entry.querySelectorAll('span')].pop().firstChild;
        const range = document.createRange();
        const at = text.data.indexOf('END.bin') + 'END.bin'.length;
        range.setStart(text, at - 1);
        range.setEnd(text, at);
        const end = range.getBoundingClientRect();
        const box = list.getBoundingClientRect();
        return { end: [end.left, end.right, end.top, end.bottom], box: [box.left, box.right, box.top, box.bottom], width: innerWidth };
      });
      await Shot(page, '18-long-log-line');
      const { end, box, width } = seen;
      assert.ok(end[0] >= box[0] && end[1] <= box[1] + 1 && end[2] >= box[2] - 1 && end[3] <= box[3] + 1 && end[1] <= width,
        JSON.stringify(seen));
    } finally {
      await context.close();
      await host.Stop();
    }
  });
});
