// The dialogs and panes against the real bridge: checksums compared with python3's zlib, md5sum and
// sha256sum, a checksum stopped by closing its dialog, a piece's metadata removed and the rest
// compared with head -c, presets written by the page and read back through the host's store, an
// option landing in the preferences file, and a language change with a fixture catalogue.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CloseBrowser, Last, Menu, MenuTitle, OpenStarted, Screenshot, TempFolder, WaitFor } from './harness.mjs';

const kelvrac = process.env.KELVRA_KELVRAC;
after(CloseBrowser);
const Shot = (page, name) => Screenshot(page, `dialog-${name}`);
const Work = () => TempFolder('tools');
const Open = (dialogs = [], options = {}) => OpenStarted({ dialogs, ...options });

const MB = 1048576;

function Dialog(page) {
  return page.getByRole('dialog');
}

function Reply(sent, received, method) {
  const request = Last(sent, method);
  return request && received.find((m) => m.id === request.id);
}

function StoredOptions(config) {
  const file = JSON.parse(readFileSync(join(config, 'kelvra-pref.json'), 'utf8'));
  return JSON.parse(file.TApplication.fmain.options);
}

function Tool(command, args, options = {}) {
  return execFileSync(command, args, { stdio: ['pipe', 'pipe', 'pipe'], ...options }).toString().trim();
}

describe('dialogs and panes', () => {
  it('computes the checksums that python3 zlib, md5sum and sha256sum compute', async () => {
    const { work, Remove } = Work();
    const file = join(work, 'sample.bin');
    writeFileSync(file, randomBytes(5 * MB + 3));
    const { host, page, context, sent, received, errors } = await Open([file]);
    try {
      await Menu(page, 'Tools', 'File checksum…');
      await Dialog(page).getByRole('heading', { name: 'File checksum' }).waitFor();
      await Dialog(page).getByRole('button', { name: 'Compute' }).click();
      await page.getByText('Choose the file to checksum.').waitFor();
      await Dialog(page).getByRole('button', { name: 'Browse…' }).click();
      await page.locator('[data-testid="checksum-results"]').waitFor();
      const crc = Tool('python3', ['-c', 'import sys, zlib; print("%08X" % (zlib.crc32(open(sys.argv[1], "rb").read()) & 0xffffffff))', file]);
      const md5 = Tool('md5sum', [file]).split(' ')[0];
      const sha = Tool('sha256sum', [file]).split(' ')[0];
      assert.equal(await page.locator('[data-testid="digest-crc32"]').textContent(), crc);
      assert.equal(await page.locator('[data-testid="crc32-decimal"]').textContent(), `decimal ${parseInt(crc, 16)}`);
      assert.equal(await page.locator('[data-testid="digest-md5"]').textContent(), md5);
      assert.equal(await page.locator('[data-testid="digest-sha256"]').textContent(), sha);
      assert.equal(Last(sent, 'file.checksum').params.path, file);
      assert.ok(received.some((m) => m.method === 'checksum.done' && m.params.ok === true));
      await Shot(page, 'checksum');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await host.Stop();
      Remove();
    }
  });

  it('stops a running checksum when its dialog closes', async () => {
    const { work, Remove } = Work();
    const file = join(work, 'large.img');
    // A sparse file large enough that the read is still going when the dialog closes.
    execFileSync('truncate', ['-s', '64G', file]);
    const { host, page, context, sent, received } = await Open([file]);
    try {
      await Menu(page, 'Tools', 'File checksum…');
      await Dialog(page).getByRole('button', { name: 'Browse…' }).click();
      await WaitFor(() => received.some((m) => m.method === 'checksum.progress'), 'the first progress');
      await page.locator('[data-testid="checksum-progress"]').waitFor();
      await Shot(page, 'checksum-running');
      await page.keyboard.press('Escape');
      await WaitFor(() => sent.some((m) => m.method === 'checksum.abort'), 'checksum.abort');
      await WaitFor(() => received.some((m) => m.method === 'checksum.done'), 'the end of the checksum');
      const done = Last(received, 'checksum.done').params;
      assert.equal(done.ok, false);
      assert.equal(done.code, -32004);
      assert.equal(await Dialog(page).count(), 0);
    } finally {
      await context.close();
      await host.Stop();
      Remove();
    }
  });

  it('removes a piece\'s metadata after the confirmation, leaving exactly its data', { skip: !kelvrac }, async () => {
    const { work, Remove } = Work();
    const original = join(work, 'notes.txt.bin');
    writeFileSync(original, randomBytes(2 * MB + 100));
    const set = join(work, 'set');
    mkdirSync(set);
    execFileSync(kelvrac, [original, '-go', '-o', set, '--size', '1MB', '--title', '<b>Title</b>'], { stdio: 'pipe' });
    const piece = join(set, readdirSync(set).filter((n) => n.endsWith('.kvd')).sort()[1]);
    const before = join(work, 'before.kvd');
    copyFileSync(piece, before);
    const { host, page, context, sent, received } = await Open([piece]);
    try {
      await Menu(page, 'Tools', 'Piece inspector…');
      await Dialog(page).getByRole('button', { name: 'Browse…' }).click();
      await page.locator('[data-testid="inspector-kind"]').waitFor();
      assert.equal(await page.locator('[data-testid="inspector-kind"]').textContent(), 'Piece 2 or later of a Kelvra set (piece metadata)');
      await Dialog(page).getByRole('cell', { name: 'Piece number' }).waitFor();
      // Set metadata is shown as text, never as markup.
      await Dialog(page).getByRole('cell', { name: '<b>Title</b>', exact: true }).waitFor();
      await Shot(page, 'piece-inspector');
      const inspected = Reply(sent, received, 'piece.inspect').result;
      assert.equal(inspected.kind, 'other');
      await Dialog(page).getByRole('button', { name: 'Remove metadata…' }).click();
      await page.locator('[data-testid="remove-confirm"]').waitFor();
      await Shot(page, 'piece-inspector-confirm');
      assert.equal(sent.some((m) => m.method === 'piece.removeTrailer'), false);
      await Dialog(page).getByRole('button', { name: 'Remove the metadata' }).click();
      await page.locator('[data-testid="inspector-notice"]').waitFor();
      await WaitFor(() => sent.filter((m) => m.method === 'piece.inspect').length === 2, 'the second inspection');
      await page.waitForFunction(() => document.querySelector('[data-testid="inspector-kind"]')?.textContent?.startsWith('No Kelvra metadata'));
      assert.equal(await Dialog(page).getByRole('button', { name: 'Remove metadata…' }).count(), 0);
      const removed = Reply(sent, received, 'piece.removeTrailer').result;
      assert.equal(removed.removed, inspected.trailerSize);
      assert.equal(removed.size, inspected.dataSize);
      execFileSync('sh', ['-c', 'head -c "$1" "$2" | cmp - "$3"', 'sh', String(inspected.dataSize), before, piece]);
      await Shot(page, 'piece-inspector-removed');
    } finally {
      await context.close();
      await host.Stop();
      Remove();
    }
  });

  it('saves presets that the host reads back byte for byte', async () => {
    const { work, Remove } = Work();
    // A copy of the host of its own, so its presets file lies in a folder of this test.
    const program = join(work, 'bin', 'kelvra-devhost');
    mkdirSync(join(work, 'bin'));
    copyFileSync(process.env.KELVRA_DEVHOST, program);
    execFileSync('chmod', ['+x', program]);
    const { host, page, context, sent, received, errors } = await Open([], { program });
    try {
      await page.evaluate(() => Object.assign(window.__kelvra.stores.split.settings, { sizeMode: 'size', pieceSize: 12345678 }));
      await Menu(page, 'Split', 'Piece-size presets…');
      await Dialog(page).getByText('CD-ROM (700 MB)').waitFor();
      assert.equal(await page.locator('[data-testid="preset"]').count(), 21);
      await Shot(page, 'presets');
      await Dialog(page).getByRole('button', { name: 'Add current size' }).click();
      await page.locator('[data-testid="preset-name"]').fill('Test size');
      await Dialog(page).getByRole('button', { name: 'Add', exact: true }).click();
      await Dialog(page).getByText('Test size').waitFor();
      // The same size again is refused.
      await Dialog(page).getByRole('button', { name: 'Add current size' }).click();
      await Dialog(page).getByRole('button', { name: 'Add', exact: true }).click();
      await page.locator('[data-testid="presets-failure"]').waitFor();
      await Dialog(page).getByRole('button', { name: 'Cancel' }).click();
      await Dialog(page).getByRole('button', { name: 'Save', exact: true }).click();
      await WaitFor(() => Reply(sent, received, 'presets.save'), 'the save');
      const saved = Last(sent, 'presets.save').params.content;
      const file = join(work, 'bin', 'presets.json');
      assert.equal(Reply(sent, received, 'presets.save').result.path, file);
      assert.equal(readFileSync(file, 'utf8'), saved);
      // The dialog says that the list was saved, and where.
      assert.equal(await page.locator('[data-testid="presets-saved"]').textContent(), `Presets saved to ${file}`);
      await Shot(page, 'presets-saved');
      const checked = Tool('python3', ['-c', [
        'import json, sys', 'd = json.load(open(sys.argv[1], encoding="utf-8"))', 'p = d["presets"]',
        'print(d["format"], d["version"], len(p), p[-1]["name"], p[-1]["bytes"], p[-1]["category"], list(p[-1].keys()))',
      ].join('\n'), file]);
      assert.equal(checked, "kelvra-presets 1 22 Test size 12345678 custom ['id', 'name', 'description', 'bytes', 'category']");
      assert.ok(saved.endsWith('}\n') && saved.includes('\n  "presets": [\n    {\n      "id": "text-lines",'), saved.slice(0, 200));
      // Read again through the host's store: the same bytes, the same list.
      await Dialog(page).getByRole('button', { name: 'Close' }).first().click();
      const lists = sent.filter((m) => m.method === 'presets.list').length;
      // This time through the size page's own button.
      await page.locator('.navigation button[data-page="size"]').click();
      await page.getByRole('button', { name: 'Predefined sizes…' }).click();
      await WaitFor(() => sent.filter((m) => m.method === 'presets.list').length > lists, 'the second list');
      await WaitFor(() => Reply(sent, received, 'presets.list'), 'the second list\'s reply');
      assert.equal(Reply(sent, received, 'presets.list').result.content, saved);
      await Dialog(page).getByText('Test size').waitFor();
      assert.equal(await page.locator('[data-testid="preset"]').count(), 22);
      assert.equal(await Dialog(page).locator('.preset.selected .name').textContent(), 'Test size');
      await Dialog(page).getByRole('button', { name: 'Use this size' }).click();
      assert.equal(await page.evaluate(() => window.__kelvra.stores.split.settings.pieceSize), 12345678);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await host.Stop();
      Remove();
    }
  });

  // The host run by an ordinary user (uid 65534) from a folder of root's, as a package installs
  // it: the program folder refuses the save for real, so it goes to the user's own presets file.
  it('saves an ordinary user\'s presets in their configuration folder, and says why a save failed', { skip: process.getuid() !== 0 }, async () => {
    const { work, Remove } = Work();
    execFileSync('chmod', ['755', work]);
    const library = join(work, 'usr-lib-kelvra');
    mkdirSync(library);
    copyFileSync(process.env.KELVRA_DEVHOST, join(library, 'kelvra-devhost'));
    execFileSync('chmod', ['755', join(library, 'kelvra-devhost')]);
    // The page's archive goes along: the build folder may lie where that user cannot read (/root).
    const archive = join(library, 'kelvra-web-testhost.kvar');
    copyFileSync(process.env.KELVRA_DEVHOST_ARCHIVE, archive);
    execFileSync('chmod', ['644', archive]);
    const asUser = join(work, 'as-user');
    writeFileSync(asUser, `#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups '${join(library, 'kelvra-devhost')}' "$@"\n`, { mode: 0o755 });
    const home = join(work, 'home');
    mkdirSync(home, { mode: 0o755 });
    const userFile = join(home, 'config', 'presets.json');
    const { host, page, context, sent, received } = await Open([], { program: asUser, env: { KELVRA_CONFIG_DIR: join(home, 'config'), KELVRA_TEST_DIALOGS: '', KELVRA_DEVHOST_ARCHIVE: archive } });
    try {
      await page.evaluate(() => Object.assign(window.__kelvra.stores.split.settings, { sizeMode: 'size', pieceSize: 7654321 }));
      await Menu(page, 'Split', 'Piece-size presets…');
      await Dialog(page).getByText('CD-ROM (700 MB)').waitFor();
      // No file holds the list yet: the dialog says it is the built-in one and names no file.
      assert.equal(await page.locator('[data-testid="presets-builtin"]').textContent(), 'The built-in list: no presets file holds it yet.');
      assert.equal(await page.locator('[data-testid="presets-path"]').count(), 0);
      assert.equal(await Dialog(page).getByRole('button', { name: 'Show the file' }).isDisabled(), true);
      await Shot(page, 'presets-builtin');
      await Dialog(page).getByRole('button', { name: 'Add current size' }).click();
      await page.locator('[data-testid="preset-name"]').fill('Mine');
      await Dialog(page).getByRole('button', { name: 'Add', exact: true }).click();
      // The user's own folder is not theirs yet either: the failure names the file and the reason.
      await Dialog(page).getByRole('button', { name: 'Save', exact: true }).click();
      await WaitFor(() => Reply(sent, received, 'presets.save'), 'the refused save');
      assert.equal(Reply(sent, received, 'presets.save').error.code, -32000);
      assert.equal(await page.locator('[data-testid="presets-failure"]').textContent(),
        `Failed to write presets: Unable to create folder "${join(home, 'config')}": Permission denied`);
      execFileSync('chown', ['65534:65534', home]);
      const saves = sent.filter((m) => m.method === 'presets.save').length;
      await Dialog(page).getByRole('button', { name: 'Save', exact: true }).click();
      await WaitFor(() => sent.filter((m) => m.method === 'presets.save').length > saves && Reply(sent, received, 'presets.save')?.result, 'the save');
      assert.equal(await page.locator('[data-testid="presets-saved"]').textContent(), `Presets saved to ${userFile}`);
      assert.equal(readFileSync(userFile, 'utf8'), Last(sent, 'presets.save').params.content);
      assert.deepEqual(readdirSync(library).sort(), ['kelvra-devhost', 'kelvra-web-testhost.kvar']);
      // Now the user's own file is the list's: named, and asked to be shown. This host opens
      // nothing, and the dialog says so.
      assert.equal(await page.locator('[data-testid="presets-path"]').textContent(), userFile);
      assert.equal(await page.locator('[data-testid="presets-builtin"]').count(), 0);
      await Dialog(page).getByRole('button', { name: 'Show the file' }).click();
      await WaitFor(() => Reply(sent, received, 'presets.reveal'), 'the reveal');
      assert.deepEqual(Reply(sent, received, 'presets.reveal').result, { opened: false, path: userFile });
      assert.equal(await page.locator('[data-testid="presets-failure"]').textContent(), `No program opened ${userFile}.`);
      await Shot(page, 'presets-reveal-failed');
    } finally {
      await context.close();
      await host.Stop();
      Remove();
    }
  });

  it('writes an option to the preferences file and shows the about box and the history pane', async () => {
    const { host, page, context, sent, received } = await Open();
    try {
      await Menu(page, 'Tools', 'Options…');
      await Dialog(page).getByRole('heading', { name: 'Options' }).waitFor();
      await page.locator('[data-testid="option-language"] option').first().waitFor({ state: 'attached' });
      await Shot(page, 'options-general');
      await Dialog(page).getByRole('tab', { name: 'Notifications' }).click();
      const sound = page.locator('[data-testid="option-soundWhenDone"]');
      // The host never overwrites a preferences file that does not parse: the change is taken back.
      mkdirSync(host.config, { recursive: true });
      writeFileSync(join(host.config, 'kelvra-pref.json'), '{ damaged');
      await sound.click();
      await page.locator('[data-testid="options-error"]').waitFor();
      assert.equal(await sound.isChecked(), false);
      assert.equal(await page.evaluate(() => window.__kelvra.stores.ui.options.soundWhenDone), false);
      rmSync(join(host.config, 'kelvra-pref.json'));
      const sets = sent.filter((m) => m.method === 'prefs.set').length;
      await sound.check();
      await WaitFor(() => sent.filter((m) => m.method === 'prefs.set').length > sets && Reply(sent, received, 'prefs.set'), 'the options write');
      await Shot(page, 'options-notifications');
      const stored = StoredOptions(host.config);
      assert.equal(stored.soundWhenDone, true);
      assert.equal(stored.notifyWhenDone, true);
      assert.equal(Object.keys(stored).length, 11);
      await Dialog(page).getByRole('tab', { name: 'General' }).click();
      await page.locator('[data-testid="option-theme"]').selectOption('dark');
      await WaitFor(() => { try { return StoredOptions(host.config).theme === 'dark'; } catch { return false; } }, 'the theme in the file');
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
      await Shot(page, 'options-dark');
      await page.keyboard.press('Escape');

      await Menu(page, 'Help', 'About Kelvra');
      await Dialog(page).getByRole('heading', { name: 'About Kelvra' }).waitFor();
      await Shot(page, 'about');
      await page.keyboard.press('Escape');

      await Menu(page, 'File', 'Split history…');
      await page.locator('[data-testid="history-empty"]').waitFor();
      await Shot(page, 'history-empty');
      await page.evaluate(() => {
        const now = Date.now();
        const record = (i, ago, name) => ({ id: `r${i}`, status: i === 2 ? 'failed' : 'success', message: '', sourceFile: `/home/u/${name}`,
          destFolder: '/home/u/out', pieceSize: 1048576, pieceCount: 4, totalBytes: 4000000, options: { pieceSize: 1048576 },
          companion: null, startedAt: now - ago - 5000, endedAt: now - ago, sourceName: name });
        window.__kelvra.stores.ui.lists.history = [record(1, 30000, 'film.mkv'), record(2, 3 * 3600000, '<i>report</i>.csv'),
          record(3, 26 * 3600000, 'backup.tar'), record(4, 9 * 86400000, 'old.iso')];
      });
      await page.getByText('<i>report</i>.csv', { exact: true }).waitFor();
      assert.equal(await page.locator('[data-testid="history-record"]').count(), 4);
      await page.getByText('just now').waitFor();
      await Shot(page, 'history');
    } finally {
      await context.close();
      await host.Stop();
    }
  });

  it('refuses a multiple-files list whose pieces would collide, and hands a sound one to the split view', async () => {
    const { work, Remove } = Work();
    const first = join(work, 'in', 'film.mkv');
    const second = join(work, 'in', 'song.mp3');
    const shared = join(work, 'shared');
    mkdirSync(join(work, 'in'));
    mkdirSync(shared);
    writeFileSync(first, randomBytes(3000));
    writeFileSync(second, randomBytes(5000));
    const { host, page, context, sent, received } = await Open([[first, second], [first], shared, shared]);
    try {
      await page.evaluate(() => Object.assign(window.__kelvra.stores.split.settings, { pieceNameMask: 'disk{num}.kvd', clearDestFolder: false }));
      await Menu(page, 'Split', 'Split multiple files…');
      await page.locator('[data-testid="multiple-empty"]').waitFor();
      await Dialog(page).getByRole('button', { name: 'Add files…' }).click();
      await page.locator('[data-testid="multiple-row"]').nth(1).waitFor();
      // The same file again is not added twice.
      await Dialog(page).getByRole('button', { name: 'Add files…' }).click();
      await WaitFor(() => sent.filter((m) => m.method === 'dialog.openFile').length === 2 && Reply(sent, received, 'dialog.openFile'), 'the second choice');
      await page.getByText(/^2 files · /).waitFor();
      assert.equal(await page.locator('[data-testid="multiple-row"]').count(), 2);
      for (const name of ['film.mkv', 'song.mp3']) {
        await Dialog(page).getByRole('button', { name: `Select the folder for the pieces of ${name}` }).click();
        await page.locator('[data-testid="multiple-row"]').filter({ hasText: name }).getByText(shared).waitFor();
      }
      await Dialog(page).getByRole('button', { name: 'OK' }).click();
      await page.locator('[data-testid="multiple-error"]').waitFor();
      assert.equal(await page.locator('[data-testid="multiple-error"]').textContent(),
        `Two files share the folder ${shared}: their pieces would overwrite each other. Choose another folder, or use {ofw} in the piece names.`);
      await Shot(page, 'multiple-files');
      await page.evaluate(() => { window.__kelvra.stores.split.settings.pieceNameMask = '{ofw}.{num:3}'; });
      await Dialog(page).getByRole('button', { name: 'OK' }).click();
      await page.locator('main .notice').getByText('2 files will be split one after the other. Press Split to launch the operation.').waitFor();
      assert.deepEqual(await page.evaluate(() => window.__kelvra.stores.split.multiple.map((f) => [f.source, f.dest, f.size])),
        [[first, shared, 3000], [second, shared, 5000]]);
      assert.equal(await page.evaluate(() => window.__kelvra.stores.split.settings.sourceFile), first);
      await page.locator('[data-testid="status-source"]', { hasText: /^film\.mkv · .* · 2 files$/ }).waitFor();
      // The source page shows the list and opens it again in the dialog.
      await page.locator('.navigation button[data-page="source"]').click();
      await page.getByRole('button', { name: 'Change list…' }).click();
      await page.locator('[data-testid="multiple-row"]').nth(1).waitFor();
      assert.equal(await page.locator('[data-testid="multiple-row"]').count(), 2);
      await Dialog(page).getByRole('button', { name: 'Cancel' }).click();
      await page.getByRole('button', { name: 'Clear list' }).click();
      await page.waitForFunction(() => window.__kelvra.stores.split.multiple.length === 0);
    } finally {
      await context.close();
      await host.Stop();
      Remove();
    }
  });

  it('lists the recent projects in the File menu and loads one', async () => {
    const { work, Remove } = Work();
    const project = join(work, 'weekly.kvc');
    writeFileSync(project, JSON.stringify({ format: 'kelvra-config', version: 5, savedAt: '2026-01-01T00:00:00.000Z', project: { pieceSize: 7340032 } }));
    const { host, page, context, sent } = await Open();
    try {
      await page.evaluate((path) => {
        window.__kelvra.stores.ui.lists.recentConfigs = [{ path, name: 'weekly.kvc', at: Date.now() },
          ...Array.from({ length: 6 }, (_, i) => ({ path: `/nowhere/p${i}.kvc`, name: `<b>p${i}</b>.kvc`, at: 0 }))];
      }, project);
      await MenuTitle(page, 'File').click();
      const recent = await page.getByRole('menuitem').allTextContents();
      assert.deepEqual(recent.filter((t) => /^\d /.test(t)), ['1 weekly.kvc', '2 <b>p0</b>.kvc', '3 <b>p1</b>.kvc', '4 <b>p2</b>.kvc', '5 <b>p3</b>.kvc']);
      await page.getByRole('menuitem', { name: '1 weekly.kvc' }).click();
      await page.waitForFunction(() => window.__kelvra.stores.split.settings.pieceSize === 7340032);
      assert.equal(Last(sent, 'config.load').params.path, project);
    } finally {
      await context.close();
      await host.Stop();
      Remove();
    }
  });

  it('retranslates the page after a language change with a fixture catalogue', async () => {
    const { work, Remove } = Work();
    const locale = join(work, 'locale', 'fr', 'LC_MESSAGES');
    mkdirSync(locale, { recursive: true });
    writeFileSync(join(locale, 'default.po'), [
      'msgid ""', 'msgstr ""', '"Content-Type: text/plain; charset=UTF-8\\n"', '"Language: fr\\n"', '"Plural-Forms: nplurals=2; plural=(n > 1);\\n"', '',
      'msgid "Tools"', 'msgstr "Outils"', '', 'msgid "Unite"', 'msgstr "Réunir"', '', 'msgid "Options…"', 'msgstr "Options de Kelvra…"', '',
      'msgid "Language of Kelvra"', 'msgstr "Langue de Kelvra"', '',
    ].join('\n'));
    const { host, page, context, sent } = await Open([], { env: { KELVRA_LOCALE_DIR: join(work, 'locale'), KELVRA_LANG: '', LANG: 'C', LANGUAGE: '' } });
    try {
      mkdirSync(host.config, { recursive: true });
      await Menu(page, 'Tools', 'Options…');
      const select = page.locator('[data-testid="option-language"]');
      await select.locator('option[value="fr"]').waitFor({ state: 'attached' });
      const label = await select.locator('option[value="fr"]').textContent();
      assert.equal(label, 'Français');
      await Promise.all([page.waitForEvent('load'), select.selectOption('fr')]);
      await MenuTitle(page, 'Outils').waitFor();
      await MenuTitle(page, 'Réunir').waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'fr');
      assert.equal(Last(sent, 'i18n.setLanguage').params.language, 'fr');
      assert.equal(StoredOptions(host.config).language, 'fr');
      // The reload brings the Options dialog back, now in French.
      await Dialog(page).getByText('Langue de Kelvra').waitFor();
      await Shot(page, 'options-french');
    } finally {
      await context.close();
      await host.Stop();
      Remove();
    }
  });
});
