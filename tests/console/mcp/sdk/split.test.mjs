// The split tool: progress and logs, refusals, a stopped spanned split, the guard on emptying
// the destination, and cancellation.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { LoggingMessageNotificationSchema } from '@modelcontextprotocol/sdk/types.js';

import { connect, logTexts, progressOf, responseIndex, tempDir, toolObject, writeRandomFile }
  from './helpers.mjs';

const MB = 1000000;

test('split sends rising progress ending at 100, logs after setLevel, pieces in order', async (t) => {
  const dir = tempDir(t);
  const source = writeRandomFile(path.join(dir, 'movie.bin'), 3 * MB + 5);
  const dest = path.join(dir, 'out');
  const { client, wire } = await connect(t, dir);
  const logged = [];
  client.setNotificationHandler(LoggingMessageNotificationSchema, (n) => logged.push(n.params));
  await client.setLoggingLevel('info');
  const result = await client.callTool(
    { name: 'split', arguments: { source, dest, pieceSize: MB, options: { writeManifest: true } } },
    undefined, { onprogress: () => {} });
  const object = toolObject(result);
  assert.equal(result.isError, false);
  assert.equal(object.ok, true);
  assert.equal(object.exitCode, 0);
  assert.equal(object.totalBytes, 3 * MB + 5);
  assert.deepEqual(object.pieces.map((p) => p.number), [1, 2, 3, 4]);
  for (const piece of object.pieces) {
    assert.equal(piece.path, path.join(dest, piece.name));
    assert.equal(fs.statSync(piece.path).size, piece.size);
    assert.match(piece.crc32, /^[0-9A-F]{8}$/);
    assert.match(piece.sha256, /^[0-9a-f]{64}$/);
  }
  // Progress as it went over the wire: strictly rising, 100 last, all before the response.
  const response = wire.findIndex((m) => 'result' in m && m.result.content);
  const token = wire[response].id;
  const values = progressOf(wire, token);
  assert.ok(values.length >= 1);
  for (let i = 1; i < values.length; ++i) assert.ok(values[i] > values[i - 1], String(values));
  assert.equal(values.at(-1), 100);
  const lastProgress = wire.findLastIndex((m) => m.method === 'notifications/progress');
  assert.ok(lastProgress < response);
  assert.ok(logged.some((p) => p.level === 'info' && p.data.includes('movie.bin.sha256')),
    JSON.stringify(logged));
  assert.deepEqual(logTexts(wire), logged);
});

test('split refuses a folder that holds the set: -32005 with path and exit code 3', async (t) => {
  const dir = tempDir(t);
  const source = writeRandomFile(path.join(dir, 'a.bin'), 2 * MB);
  const dest = path.join(dir, 'out');
  const { client } = await connect(t, dir);
  const args = { name: 'split', arguments: { source, dest, pieceSize: MB } };
  assert.equal((await client.callTool(args)).isError, false);
  const before = fs.readdirSync(dest).sort();
  const again = await client.callTool(args);
  assert.equal(again.isError, true);
  assert.deepEqual(toolObject(again), {
    code: -32005, message: 'Pieces already exist: disk1.kvd',
    data: { path: path.join(dest, 'disk1.kvd'), exitCode: 3 },
  });
  assert.deepEqual(fs.readdirSync(dest).sort(), before);
});

test('a spanned split stops at its first disk question', async (t) => {
  const dir = tempDir(t);
  const source = writeRandomFile(path.join(dir, 'big.bin'), 3 * MB);
  const dest = path.join(dir, 'disk');
  fs.mkdirSync(dest);
  const { client, wire } = await connect(t, dir,
    { env: { KELVRA_TEST_FREE_BYTES: `${dest}=${MB}` } });
  await client.setLoggingLevel('warning');
  const result = await client.callTool(
    { name: 'split', arguments: { source, dest, pieceSize: 0, options: { spanned: true } } });
  const object = toolObject(result);
  assert.equal(result.isError, true);
  assert.equal(object.ok, false);
  assert.equal(object.question, 'nextDiskRequired');
  assert.equal(object.exitCode, 4);
  assert.ok(logTexts(wire).some((p) => p.level === 'warning' && p.data.includes('nextDiskRequired')));
});

test('emptyDestFolder never empties the home folder', async (t) => {
  const dir = tempDir(t);
  const home = path.join(dir, 'home');
  fs.mkdirSync(home);
  const keep = path.join(home, 'only-copy.txt');
  fs.writeFileSync(keep, 'precious');
  const source = writeRandomFile(path.join(dir, 's.bin'), 1000);
  const { client } = await connect(t, dir, { env: { HOME: home } });
  await client.callTool({ name: 'split',
    arguments: { source, dest: home, pieceSize: 600, options: { emptyDestFolder: true } } });
  assert.equal(fs.readFileSync(keep, 'utf8'), 'precious');
});

test('cancelling a throttled split stops it, leaves no partial piece, and the server answers', async (t) => {
  const dir = tempDir(t);
  const source = writeRandomFile(path.join(dir, 'slow.bin'), 4 * MB);
  const dest = path.join(dir, 'out');
  const { client } = await connect(t, dir);
  const controller = new AbortController();
  let sawProgress;
  const progressed = new Promise((resolve) => { sawProgress = resolve; });
  const call = client.callTool(
    { name: 'split', arguments: { source, dest, pieceSize: MB,
      options: { throttleBytesPerSec: 200000, bufferSize: 65536 } } },
    undefined,
    { signal: controller.signal, onprogress: () => sawProgress(), timeout: 600000 });
  await progressed;
  controller.abort('test cancels');
  await assert.rejects(call);
  assert.deepEqual(await client.ping(), {});
  // A request is answered only after the cancelled call has ended and cleaned up.
  await client.listTools();
  const left = fs.existsSync(dest) ? fs.readdirSync(dest) : [];
  assert.deepEqual(left.filter((name) => name.endsWith('.kvpart')), []);
  assert.deepEqual(left, []);
});
