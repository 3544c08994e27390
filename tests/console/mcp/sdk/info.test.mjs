// checksum, presets and file_info, and the parameter errors of the tools.
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import zlib from 'node:zlib';

import { McpError } from '@modelcontextprotocol/sdk/types.js';

import { PROGRAM, connect, tempDir, toolObject, writeRandomFile } from './helpers.mjs';

// zlib.crc32 came with node 20.15 / 22.2; Debian's node 18 lacks it, python3's zlib stands in.
function crc32Of(file) {
  if (typeof zlib.crc32 === 'function') return zlib.crc32(fs.readFileSync(file));
  return Number(execFileSync('python3',
    ['-c', 'import sys,zlib; print(zlib.crc32(open(sys.argv[1],"rb").read()))', file]));
}

test('checksum agrees with node\'s crypto and zlib', async (t) => {
  const dir = tempDir(t);
  const file = writeRandomFile(path.join(dir, 'data.bin'), 3 * 1048576 + 17);
  const { client, wire } = await connect(t, dir);
  const result = await client.callTool({ name: 'checksum', arguments: { path: file } },
    undefined, { onprogress: () => {} });
  const done = toolObject(result);
  const bytes = fs.readFileSync(file);
  assert.equal(result.isError, false);
  assert.equal(done.size, bytes.length);
  assert.equal(done.sha256, crypto.createHash('sha256').update(bytes).digest('hex'));
  assert.equal(done.md5, crypto.createHash('md5').update(bytes).digest('hex'));
  assert.equal(done.crc32, crc32Of(file).toString(16).toUpperCase().padStart(8, '0'));
  const progress = wire.filter((m) => m.method === 'notifications/progress')
    .map((m) => m.params.progress);
  assert.equal(progress.at(-1), 100);

  const empty = path.join(dir, 'empty');
  fs.writeFileSync(empty, '');
  const none = toolObject(await client.callTool({ name: 'checksum', arguments: { path: empty } }));
  assert.deepEqual([none.crc32, none.md5.slice(0, 8), none.size], ['00000000', 'd41d8cd9', 0]);
});

// A presets file holding one preset of the given id.
function presetsDocumentOf(id) {
  return JSON.stringify({ format: 'kelvra-presets', version: 1,
    presets: [{ id, name: id, description: '', bytes: 1000, category: 'custom' }] });
}

// A copy of the server in dir/bin, so that its presets file lies in a folder of the test.
function programCopy(dir) {
  const programDir = path.join(dir, 'bin');
  fs.mkdirSync(programDir);
  const program = path.join(programDir, 'kelvra-mcp');
  fs.copyFileSync(PROGRAM, program);
  fs.chmodSync(program, 0o755);
  return { programDir, program };
}

test('presets: the built-in document, and no file is created beside the server', async (t) => {
  const dir = tempDir(t);
  const { programDir, program } = programCopy(dir);
  const { client } = await connect(t, dir, { program });
  const result = await client.callTool({ name: 'presets', arguments: {} });
  const doc = toolObject(result);
  assert.equal(result.isError, false);
  assert.equal(doc.format, 'kelvra-presets');
  assert.ok(doc.presets.length > 0);
  assert.deepEqual(fs.readdirSync(programDir), ['kelvra-mcp']);
});

test('presets: the user\'s own file, when they saved one, before the shared file', async (t) => {
  const dir = tempDir(t);
  const { programDir, program } = programCopy(dir);
  fs.writeFileSync(path.join(programDir, 'presets.json'), presetsDocumentOf('shared-1'));
  const { client } = await connect(t, dir, { program });
  const userFile = path.join(dir, 'config', 'presets.json');
  const cases = [
    { label: 'user file', user: presetsDocumentOf('mine-1'), first: 'mine-1' },
    { label: 'no user file', user: null, first: 'shared-1' },
  ];
  for (const c of cases) {
    if (c.user === null) fs.rmSync(userFile, { force: true });
    else fs.writeFileSync(userFile, c.user);
    const doc = toolObject(await client.callTool({ name: 'presets', arguments: {} }));
    assert.deepEqual(doc.presets.map((p) => p.id), [c.first], c.label);
  }
  assert.deepEqual(fs.readdirSync(programDir).sort(), ['kelvra-mcp', 'presets.json']);
});

test('presets: a planted link or a FIFO as the user\'s file reads as none', async (t) => {
  const dir = tempDir(t);
  const { programDir, program } = programCopy(dir);
  fs.writeFileSync(path.join(programDir, 'presets.json'), presetsDocumentOf('shared-1'));
  const { client } = await connect(t, dir, { program });
  // The configuration folder is a shared sticky one, as /tmp is.
  const config = path.join(dir, 'config');
  fs.chmodSync(config, 0o1777);
  const planted = path.join(dir, 'planted.json');
  fs.writeFileSync(planted, presetsDocumentOf('planted-1'));
  const userFile = path.join(config, 'presets.json');
  const cases = [
    { label: 'a link another user left there', make: () => {
      fs.symlinkSync(planted, userFile);
      if (process.getuid() === 0) fs.lchownSync(userFile, 4242, 4242);
    } },
    { label: 'a FIFO', make: () => execFileSync('mkfifo', [userFile]) },
  ];
  for (const c of cases) {
    if (c.label.startsWith('a link') && process.getuid() !== 0) continue;  // needs another owner
    fs.rmSync(userFile, { force: true });
    c.make();
    const result = await client.callTool({ name: 'presets', arguments: {} });
    assert.equal(result.isError, false, c.label);
    assert.deepEqual(toolObject(result).presets.map((p) => p.id), ['shared-1'], c.label);
  }
});

test('file_info: read-only from the owner\'s write bit, whoever asks', async (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'kept.bin');
  fs.writeFileSync(file, 'data');
  const { client } = await connect(t, dir);
  for (const [mode, readOnly] of [[0o444, true], [0o644, false], [0o244, false]]) {
    fs.chmodSync(file, mode);
    const info = toolObject(await client.callTool({ name: 'file_info', arguments: { path: file } }));
    assert.equal(info.attributes.readOnly, readOnly, mode.toString(8));
  }
});

test('file_info: text detection, attributes and dates', async (t) => {
  const dir = tempDir(t);
  const text = path.join(dir, '.Notes.TXT');
  fs.writeFileSync(text, 'one\r\ntwo\r\nthree\r\n');
  const { client } = await connect(t, dir);
  const info = toolObject(await client.callTool({ name: 'file_info', arguments: { path: text } }));
  assert.equal(info.exists, true);
  assert.equal(info.size, 17);
  assert.equal(info.name, '.Notes.TXT');
  assert.equal(info.extension, '.txt');
  assert.deepEqual(info.attributes, { readOnly: false, hidden: true, system: false, directory: false });
  assert.match(info.mtime, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$/);
  assert.match(info.ctime, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$/);
  // The modification time with milliseconds, whatever the zone.
  assert.equal(Date.parse(info.mtime), Math.floor(fs.statSync(text).mtimeMs));
  assert.deepEqual([info.isText, info.encoding, info.lineEnding, info.sampleLines, info.bomBytes],
    [true, 'ascii', 'crlf', 3, 0]);

  const missing = toolObject(await client.callTool(
    { name: 'file_info', arguments: { path: path.join(dir, 'nothing') } }));
  assert.deepEqual(missing, { exists: false, size: 0, isText: false, encoding: 'binary',
    bomBytes: 0, sampleBytes: 0, lineEnding: 'none', sampleLines: 0 });
});

test('error cases', async (t) => {
  const dir = tempDir(t);
  const { client } = await connect(t, dir);
  const missing = path.join(dir, 'gone.bin');
  const checksum = await client.callTool({ name: 'checksum', arguments: { path: missing } });
  assert.equal(checksum.isError, true);
  assert.deepEqual(toolObject(checksum),
    { code: -32001, message: `The file does not exist: ${missing}` });

  await assert.rejects(client.callTool({ name: 'inspect', arguments: { path: '' } }),
    (e) => e instanceof McpError && e.code === -32602 && /Invalid params: path/.test(e.message));
  await assert.rejects(client.callTool({ name: 'checksum', arguments: { path: missing, bufferSize: 1023 } }),
    (e) => e.code === -32602 && /bufferSize/.test(e.message));

  const inspect = await client.callTool({ name: 'inspect', arguments: { path: missing } });
  assert.equal(inspect.isError, true);
  assert.equal(toolObject(inspect).code, -32010);

  const plain = writeRandomFile(path.join(dir, 'plain.bin'), 100);
  const verify = await client.callTool({ name: 'verify', arguments: { firstPiece: plain } });
  assert.equal(verify.isError, true);
  assert.ok([-32010, -32602].includes(toolObject(verify).code), JSON.stringify(toolObject(verify)));
});
