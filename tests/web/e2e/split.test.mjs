// The split view against the real bridge and real workers: the wizard's pages, a split checked by
// sha256sum, the estimates against the pieces the engine wrote, a million pieces listed, the
// overwrite question, a queue, the command line run by two shells, project files and the log
// export.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { CloseBrowser, Last, StartHost, WaitFor } from './harness.mjs';
import { ChooseFiles, MB, Nav, Open, RunSplit, Settings, Shot, Sizes, WriteRandom } from './split-steps.mjs';

const kelvrac = process.env.KELVRA_KELVRAC;
after(CloseBrowser);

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
