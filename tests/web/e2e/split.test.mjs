// The split view against the real bridge and real workers: the wizard's pages, a split checked by
// sha256sum, the estimates against the pieces the engine wrote, the overwrite question, a queue,
// the command line run by two shells, project files and the log export.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { copyFileSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync, existsSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { CloseBrowser, Last, OpenStarted, Screenshot, StartHost, TempFolder, WaitFor } from './harness.mjs';

const kelvrac = process.env.KELVRA_KELVRAC;
after(CloseBrowser);
const Shot = (page, name) => Screenshot(page, `split-${name}`);

// Opens the page on a host whose file dialogs answer with the given paths, and waits for start-up.
async function Open(dialogs, env = {}) {
  const opened = await OpenStarted({ dialogs, env });
  await opened.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  opened.page.on('dialog', (d) => d.accept());
  return opened;
}

const MB = 1048576;

function WriteRandom(path, bytes) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, randomBytes(bytes));
}

function Sizes(folder) {
  return readdirSync(folder).sort().map((name) => [name, statSync(join(folder, name)).size]);
}

async function Nav(page, pageId) {
  await page.locator(`.navigation button[data-page="${pageId}"]`).click();
}

// Source and destination through the dialogs, then the split page.
async function ChooseFiles(page) {
  await Nav(page, 'source');
  await page.getByRole('button', { name: 'Choose file' }).click();
  await page.locator('[data-testid="source-card"]').waitFor();
  await Nav(page, 'destination');
  await page.getByRole('button', { name: 'Browse…' }).click();
  await page.getByText('Disk information', { exact: true }).waitFor();
}

async function Settings(page, changes) {
  await page.evaluate((c) => Object.assign(window.__kelvra.stores.split.settings, c), changes);
}

async function RunSplit(page, received, { doubleClick = false } = {}) {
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

describe('split view', () => {
  it('splits 3 MB into 1 MB pieces with a manifest that sha256sum accepts, showing every page', async () => {
    const host0 = await StartHost();
    const work = join(host0.folder, 'work');
    await host0.Stop();
    const source = join(work, 'three.bin');
    const dest = join(work, 'out');
    mkdirSync(dest, { recursive: true });
    WriteRandom(source, 3 * MB);
    const logFile = join(work, 'exported-log.txt');
    const { host, page, context, sent, received, errors } = await Open([source, dest, logFile]);
    try {
      await Shot(page, '00-start');
      await ChooseFiles(page);
      await Settings(page, { writeManifest: true, createMorvel: false, openFolderWhenDone: false, pieceSize: MB });
      for (const [i, id] of ['source', 'destination', 'size', 'naming', 'other', 'sfuProperties', 'sfuOperation', 'sfuLanguage', 'split'].entries()) {
        await Nav(page, id);
        await page.locator(`.page[data-page="${id}"]`).waitFor();
        await Shot(page, `${String(i + 1).padStart(2, '0')}-${id}`);
      }
      await page.waitForFunction(() => /\d+ pieces/.test(document.querySelector('[data-testid="pieces-row"]')?.textContent ?? ''));
      const row = await page.locator('[data-testid="pieces-row"]').textContent();
      // A double click on "Start split" starts one split: the second press comes while the
      // destination is being checked.
      await RunSplit(page, received, { doubleClick: true });
      await Shot(page, '10-result');
      assert.equal(sent.filter((m) => m.method === 'split.start').length, 1);
      assert.equal(sent.filter((m) => m.method === 'split.checkDest').length >= 1, true);
      const start = Last(sent, 'split.start');
      assert.equal(start.params.pieceSize, MB);
      assert.equal(start.params.options.writeManifest, true);
      const names = readdirSync(dest).sort();
      const manifest = names.find((n) => n.endsWith('.sha256'));
      assert.ok(manifest, `no manifest among ${names}`);
      // The manifest holds the hash of the whole file, checked where the file is.
      copyFileSync(source, join(dest, 'three.bin'));
      execFileSync('sha256sum', ['--strict', '-c', manifest], { cwd: dest, stdio: 'pipe' });
      rmSync(join(dest, 'three.bin'));
      const pieces = names.filter((n) => n !== manifest);
      const n = pieces.length;
      assert.match(row, new RegExp(`^${n} pieces`));
      assert.equal(await page.locator('[data-testid="status-source"]').textContent(), `three.bin · 3 MB · ${n} pieces`);
      // The list of written pieces: every file the engine wrote, in order, with the CRC-32 of
      // the whole piece file as python's zlib reckons it.
      const listed = await page.locator('[data-testid="written-rows"] [data-piece]').evaluateAll((rows) =>
        rows.map((r) => [...r.querySelectorAll('[role="cell"]')].map((c) => c.textContent.trim())));
      const crcs = JSON.parse(execFileSync('python3', ['-c',
        'import json,sys,zlib; print(json.dumps(["%08X" % zlib.crc32(open(p,"rb").read()) for p in sys.argv[1:]]))',
        ...pieces.map((p) => join(dest, p))], { encoding: 'utf8' }));
      assert.deepEqual(listed.map(([num, name, , crc]) => [num, name, crc]), pieces.map((p, i) => [String(i + 1), p, crcs[i]]));
      assert.ok((await page.locator('[data-testid="deliverables"]').textContent()).includes(manifest));
      // The result's "History" opens the history pane with this run on top.
      await page.locator('[data-testid="result"]').getByRole('button', { name: 'History', exact: true }).click();
      const pane = page.getByRole('dialog');
      await pane.getByText('three.bin').first().waitFor();
      await Shot(page, '10b-history-from-result');
      await pane.getByRole('button', { name: 'Close' }).first().click();
      // The log export: LF line ends, the last line included.
      await Nav(page, 'log');
      await Shot(page, '11-log');
      await page.getByRole('button', { name: 'Export…' }).click();
      await WaitFor(() => existsSync(logFile), 'the log export');
      await page.getByText(`Log saved to ${logFile}`).first().waitFor();
      const exported = readFileSync(logFile, 'utf8');
      assert.ok(exported.startsWith('Kelvra'), exported);
      assert.ok(exported.endsWith('\n'));
      assert.ok(!exported.includes('\r'));
      assert.ok(exported.split('\n').length > 4, exported);
      assert.equal(Last(sent, 'file.saveText').params.suggestedName, 'three.bin-split-log.txt');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await host.Stop();
    }
  });

  it('estimates the pieces the engine writes in count, from-end and first-sizes modes', async () => {
    const host0 = await StartHost();
    const work = join(host0.folder, 'work');
    await host0.Stop();
    const source = join(work, 'data.bin');
    WriteRandom(source, 1000003);
    const cases = [
      ['count', { sizeMode: 'count', pieceCountTarget: 3 }],
      ['fromEnd', { sizeMode: 'size', pieceSize: 300000, fillFromEnd: true }],
      ['firstSizes', { sizeMode: 'size', pieceSize: 400000, fillFromEnd: false, progressiveEnabled: true, progressiveSizes: '100 KB; 200000' }],
    ];
    const dests = cases.map(([name]) => join(work, name));
    for (const d of dests) mkdirSync(d, { recursive: true });
    const { host, page, context, received } = await Open([source, dests[0]]);
    try {
      await ChooseFiles(page);
      for (const [i, [, changes]] of cases.entries()) {
        await Settings(page, { destFolder: dests[i], createMorvel: false, openFolderWhenDone: false, ...changes });
        await Nav(page, 'split');
        await page.waitForFunction(() => /pieces/.test(document.querySelector('[data-testid="pieces-row"]')?.textContent ?? ''));
        await WaitFor(() => received.some((m) => m.result && 'other' in Object(m.result)), 'the piece overhead');
        await page.waitForTimeout(300);
        const estimate = await page.evaluate(() => window.__kelvra.splitEstimate());
        const row = await page.locator('[data-testid="pieces-row"]').textContent();
        await RunSplit(page, received);
        const sizes = Sizes(dests[i]).map(([, size]) => size);
        const n = sizes.length;
        const what = `${cases[i][0]}: ${JSON.stringify(estimate)} for ${sizes}`;
        assert.match(row, new RegExp(`^${n} pieces`), what);
        assert.equal(estimate.count, n, what);
        assert.equal(estimate.first, sizes[0], what);
        assert.equal(estimate.last, sizes[n - 1], what);
        if (cases[i][0] === 'fromEnd') for (const size of sizes.slice(1)) assert.equal(size, estimate.size, what);
        if (cases[i][0] === 'firstSizes') assert.deepEqual(sizes.slice(0, 2), [102400, 200000], what);
      }
    } finally {
      await context.close();
      await host.Stop();
    }
  });
});

describe('split view with a million pieces', () => {
  it('draws a screenful of the written pieces and scrolls to the last one', async () => {
    const { host, page, context, errors } = await Open([]);
    try {
      await Nav(page, 'split');
      await page.evaluate(() => {
        const { split, written } = window.__kelvra.stores;
        for (let n = 1; n <= 1_000_000; n++) written.Put(n, `big.bin.${String(n).padStart(7, '0')}`, 1048576, n);
        split.revision++;
      });
      const rows = page.locator('[data-testid="written-rows"]');
      await page.getByRole('heading', { name: /^1\D?000\D?000 pieces written$/ }).waitFor();
      assert.ok(await rows.locator('[data-piece]').count() < 60);
      await rows.evaluate((e) => { e.scrollTop = e.scrollHeight; });
      await rows.locator('[data-piece="1000000"]').waitFor();
      assert.equal(await rows.locator('[data-piece="1000000"] [role="cell"]').nth(1).textContent(), 'big.bin.1000000');
      await rows.evaluate((e) => { e.scrollTop = e.scrollHeight / 2; });
      await rows.locator('[data-piece="500000"]').waitFor();
      assert.ok(await rows.locator('[data-piece]').count() < 60);
      await Shot(page, '30-million-pieces');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await host.Stop();
    }
  });
});

describe('split questions, queue, command line and projects', () => {
  it('asks over existing pieces and Rename gives a set named "(2) …"', async () => {
    const host0 = await StartHost();
    const work = join(host0.folder, 'work');
    await host0.Stop();
    const source = join(work, 'r.bin');
    const dest = join(work, 'out');
    mkdirSync(dest, { recursive: true });
    WriteRandom(source, 2500000);
    const { host, page, context, sent, received } = await Open([source, dest]);
    try {
      await ChooseFiles(page);
      await Settings(page, { createMorvel: false, openFolderWhenDone: false, overwritePolicy: 'overwrite' });
      await RunSplit(page, received);
      const first = readdirSync(dest).sort();
      assert.equal(first.length, 3);
      await Settings(page, { overwritePolicy: 'ask' });
      await page.getByRole('button', { name: 'Start split' }).click();
      // The question's own heading: the page's warning under the summary says much the same.
      await page.getByRole('heading', { name: 'Pieces with these names already exist' }).waitFor();
      await Shot(page, '12-overwrite-question');
      const dialogText = await page.locator('.modal').textContent();
      for (const name of first) assert.ok(dialogText.includes(name), dialogText);
      const before = received.filter((m) => m.method === 'split.done').length;
      await page.getByRole('button', { name: 'Rename the new set' }).click();
      await WaitFor(() => received.filter((m) => m.method === 'split.done').length > before, 'the renamed split');
      assert.equal(Last(sent, 'split.start').params.options.overwritePolicy, 'rename');
      const all = readdirSync(dest).sort();
      assert.deepEqual(all.filter((n) => n.startsWith('(2) ')), first.map((n) => `(2) ${n}`));
    } finally {
      await context.close();
      await host.Stop();
    }
  });

  it('splits a queue of two files whose second fails: "1 of 2 files split"', async () => {
    const host0 = await StartHost();
    const work = join(host0.folder, 'work');
    await host0.Stop();
    const a = join(work, 'a.bin');
    const b = join(work, 'b.bin');
    WriteRandom(a, 1500000);
    WriteRandom(b, 1500000);
    const { host, page, context, sent, received } = await Open([]);
    try {
      await page.evaluate(async ([x, y, d]) => {
        const s = window.__kelvra.stores.split;
        s.settings.destFolder = d;
        s.settings.createMorvel = false;
        s.settings.openFolderWhenDone = false;
        s.settings.overwritePolicy = 'refuse';
      }, [a, b, join(work, 'dest')]);
      // Both files go in; the second's destination is a file, so its split fails.
      await page.evaluate(([x, y]) => window.__kelvra.openSources([x, y]), [a, b]);
      const queue = await page.evaluate(() => window.__kelvra.stores.split.multiple.map((f) => f.dest));
      assert.deepEqual(queue, [join(work, 'dest', 'My Split Files', 'a'), join(work, 'dest', 'My Split Files', 'b')]);
      mkdirSync(dirname(queue[1]), { recursive: true });
      writeFileSync(queue[1], 'not a folder');
      await Nav(page, 'split');
      await page.waitForFunction(() => !document.querySelector('button.primary')?.disabled);
      await page.getByRole('button', { name: 'Start split' }).click();
      await WaitFor(() => received.some((m) => m.method === 'split.queueDone'), 'the end of the queue');
      await page.locator('[data-testid="queue-result"]').waitFor();
      await Shot(page, '13-queue-result');
      assert.equal(Last(sent, 'split.startQueue').params.files.length, 2);
      const done = received.find((m) => m.method === 'split.queueDone').params;
      assert.equal(done.completed, 1);
      const text = await page.locator('[data-testid="queue-result"]').textContent();
      assert.ok(text.includes('1 of 2 files split'), text);
      const log = await page.evaluate(() => window.__kelvra.logText());
      assert.ok(log.includes(`1 of 2 files split: ${done.message}`), log);
      assert.equal(readdirSync(queue[0]).length, 2);
    } finally {
      await context.close();
      await host.Stop();
    }
  });

  it('copies a command line that bash and dash run to the same pieces', { skip: !kelvrac }, async () => {
    const host0 = await StartHost();
    const work = join(host0.folder, 'work');
    await host0.Stop();
    const source = join(work, "it's a $HOME `x` – ü.bin");
    const dest = join(work, 'page');
    mkdirSync(dest, { recursive: true });
    WriteRandom(source, 1200000);
    const { host, page, context, received } = await Open([source, dest]);
    try {
      await ChooseFiles(page);
      // Raw pieces: pieces with metadata carry the moment of the split and differ from run to run.
      await Settings(page, { createMorvel: false, openFolderWhenDone: false, pieceSize: 500000, noPieceHeaders: true,
        pieceNameMask: '{orf}.{oru}', insertFooter: true, footer: "end 'q' $HOME `x` ü0x0A", overwritePolicy: 'refuse' });
      await RunSplit(page, received);
      await page.getByRole('button', { name: 'Copy as command line' }).first().click();
      const command = await page.evaluate(() => navigator.clipboard.readText());
      assert.ok(command.startsWith('kelvrac '), command);
      const pagePieces = readdirSync(dest).sort();
      for (const shell of ['bash', 'dash']) {
        const out = join(work, shell);
        mkdirSync(out, { recursive: true });
        const line = command.replace(` -o ${dest} `, ` -o ${out} `);
        assert.notEqual(line, command);
        execFileSync(shell, ['-c', line], { env: { ...process.env, PATH: `${dirname(kelvrac)}:${process.env.PATH}` }, stdio: 'pipe' });
        assert.deepEqual(readdirSync(out).sort(), pagePieces);
        for (const name of pagePieces) execFileSync('cmp', [join(dest, name), join(out, name)]);
      }
    } finally {
      await context.close();
      await host.Stop();
    }
  });

  it('saves a project kelvrac accepts, loads it back and imports an old XML project', { skip: !kelvrac }, async () => {
    const host0 = await StartHost();
    const work = join(host0.folder, 'work');
    await host0.Stop();
    const source = join(work, 'p.bin');
    const dest = join(work, 'out');
    const project = join(work, 'saved.kvc');
    const legacy = join(work, 'old.xml');
    mkdirSync(dest, { recursive: true });
    WriteRandom(source, 300000);
    writeFileSync(legacy, `<?xml version="1.0" encoding="utf-8"?>\n<configuration>\n  <item name="fich.Text" value="${source}"/>\n` +
      '  <item name="cdecide.ItemIndex" value="1"/>\n  <item name="tsize.Text" value="5"/>\n  <item name="KvTit.Text" value="Old title"/>\n' +
      '  <item name="cmerge.Checked" value="true"/>\n</configuration>\n');
    const { host, page, context, sent, received } = await Open([source, dest, project, project, legacy]);
    try {
      await ChooseFiles(page);
      await Settings(page, { pieceSize: 100000, pieceSetTitle: 'Title “x”', writeManifest: true, overwritePolicy: 'skip' });
      const saved = await page.evaluate(() => JSON.stringify(window.__kelvra.stores.split.settings));
      assert.equal(await page.locator('[data-testid="project-name"]').textContent(), 'Unsaved project');
      const bar = page.getByRole('toolbar', { name: 'Commands' });
      await bar.getByRole('button', { name: 'Save', exact: true }).click();
      await WaitFor(() => existsSync(project), 'the saved project');
      await page.locator('[data-testid="project-name"]', { hasText: 'saved.kvc' }).waitFor();
      const text = readFileSync(project, 'utf8');
      assert.equal(JSON.parse(text).format, 'kelvra-config');
      assert.equal(Last(sent, 'config.save').params.suggestedName, 'p.bin.kvc');
      execFileSync(kelvrac, ['--check', '-c', project], { stdio: 'pipe' });
      await page.evaluate(() => window.__kelvra.menu('new'));
      await page.locator('[data-testid="project-name"]', { hasText: 'Unsaved project' }).waitFor();
      await bar.getByRole('button', { name: 'Open', exact: true }).click();
      await page.waitForFunction(() => window.__kelvra.stores.split.settings.pieceSetTitle === 'Title “x”');
      assert.equal(await page.evaluate(() => JSON.stringify(window.__kelvra.stores.split.settings)), saved);
      // The recent projects under "Open" load a project by its path, with no dialog.
      await page.evaluate(() => window.__kelvra.menu('new'));
      await bar.getByRole('button', { name: 'Recent projects' }).click();
      await Shot(page, '20-recent-projects');
      await bar.getByRole('menuitem', { name: /saved\.kvc/ }).click();
      await page.waitForFunction(() => window.__kelvra.stores.split.settings.pieceSetTitle === 'Title “x”');
      assert.deepEqual(Last(sent, 'config.load').params, { path: project });
      await bar.getByRole('button', { name: 'Open', exact: true }).click();
      await page.waitForFunction(() => window.__kelvra.stores.split.settings.pieceSetTitle === 'Old title');
      const s = await page.evaluate(() => ({ ...window.__kelvra.stores.split.settings }));
      assert.equal(s.sizeMode, 'count');
      assert.equal(s.pieceCountTarget, 5);
      const log = await page.evaluate(() => window.__kelvra.logText());
      assert.ok(log.includes(`Imported legacy 3.x project from ${legacy}`), log);
      assert.ok(log.includes('cmerge.Checked: merging the first piece'), log);
      void received;
    } finally {
      await context.close();
      await host.Stop();
    }
  });
});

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
