// inspect, verify and unite on a set the split tool made.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { cmp, connect, tempDir, toolObject, writeRandomFile } from './helpers.mjs';

const MB = 1000000;

async function makeSet(t) {
  const dir = tempDir(t);
  const source = writeRandomFile(path.join(dir, 'report.dat'), 2 * MB + 123);
  const dest = path.join(dir, 'set');
  const session = await connect(t, dir);
  const split = await session.client.callTool(
    { name: 'split', arguments: { source, dest, pieceSize: MB } });
  assert.equal(split.isError, false);
  return { dir, source, dest, ...session };
}

test('inspect describes the set from any piece, with the piece\'s own trailer', async (t) => {
  const { client, dest } = await makeSet(t);
  const result = await client.callTool(
    { name: 'inspect', arguments: { path: path.join(dest, 'disk2.kvd') } });
  const set = toolObject(result);
  assert.equal(result.isError, false);
  assert.equal(set.format, 'kelvra');
  assert.equal(set.firstPiece, path.join(dest, 'disk1.kvd'));
  assert.equal(set.originalName, 'report.dat');
  assert.equal(set.fileSize, 2 * MB + 123);
  assert.equal(set.pieceCount, 3);
  assert.deepEqual(set.pieces.map((p) => [p.number, p.exists]), [[1, true], [2, true], [3, true]]);
  assert.ok(!('sha256' in set.pieces[0]), 'no manifest: no per-piece hash key');
  assert.equal(set.checksum.kind, 'kelvra');
  assert.match(set.checksum.fileSha256, /^[0-9a-f]{64}$/);
  assert.equal(set.canVerifyOnly, true);
  assert.equal(set.piece.kind, 'other');
  assert.equal(set.piece.fields.pieceNumber, 2);
  assert.equal(set.piece.dataSize + set.piece.trailerSize, set.piece.size);
});

test('verify checks a sound set and reports a damaged one without writing', async (t) => {
  const { client, dest } = await makeSet(t);
  const firstPiece = path.join(dest, 'disk1.kvd');
  const good = await client.callTool({ name: 'verify', arguments: { firstPiece } });
  const done = toolObject(good);
  assert.equal(good.isError, false);
  assert.deepEqual([done.ok, done.code, done.dest, done.verified], [true, 0, '', true]);
  assert.ok(!('output' in done));

  const piece2 = path.join(dest, 'disk2.kvd');
  const bytes = fs.readFileSync(piece2);
  bytes[1000] ^= 0xff;
  fs.writeFileSync(piece2, bytes);
  const before = fs.readdirSync(dest).sort();
  const bad = await client.callTool({ name: 'verify', arguments: { firstPiece } });
  const failed = toolObject(bad);
  assert.equal(bad.isError, true);
  assert.equal(failed.ok, false);
  assert.equal(failed.code, -32013);
  assert.ok(!('output' in failed));
  assert.deepEqual(fs.readdirSync(dest).sort(), before);
});

test('unite rebuilds the file byte for byte, and refuses to replace it unasked', async (t) => {
  const { client, dest, dir, source } = await makeSet(t);
  const output = path.join(dir, 'rebuilt.dat');
  const args = { firstPiece: path.join(dest, 'disk3.kvd'), dest: output };
  const result = await client.callTool({ name: 'unite', arguments: args });
  const done = toolObject(result);
  assert.equal(result.isError, false, JSON.stringify(done));
  assert.equal(done.output, output);
  assert.equal(done.totalBytes, 2 * MB + 123);
  cmp(source, output);
  assert.equal(fs.statSync(output).mtimeMs, fs.statSync(source).mtimeMs);

  const again = await client.callTool({ name: 'unite', arguments: args });
  assert.equal(again.isError, true);
  assert.deepEqual(toolObject(again).data, { path: output });
  assert.equal(toolObject(again).code, -32005);
  const replaced = await client.callTool(
    { name: 'unite', arguments: { ...args, options: { overwrite: true } } });
  assert.equal(replaced.isError, false);
  cmp(source, output);
});

test('unite never writes into the server\'s own streams nor reads from them', async (t) => {
  const { client, dest, wire } = await makeSet(t);
  const firstPiece = path.join(dest, 'disk1.kvd');
  for (const name of ['/dev/stdout', '/dev/stdin', '/proc/self/fd/1']) {
    const result = await client.callTool({ name: 'unite', arguments: { firstPiece, dest: name } });
    const refused = toolObject(result);
    assert.equal(result.isError, true, JSON.stringify(refused));
    assert.equal(refused.message, `${name} is the server's own input or output, not a file`);
    assert.deepEqual(refused.data, { path: name });
  }
  // The session still answers, and nothing but its own messages came over the wire.
  assert.deepEqual(await client.ping(), {});
  assert.ok(wire.every((m) => m.jsonrpc === '2.0'));
  assert.deepEqual(fs.readdirSync(dest).sort(), ['disk1.kvd', 'disk2.kvd', 'disk3.kvd']);
});

test('unite with skipBadPieces goes past a missing piece: an incomplete output, said so',
  async (t) => {
    const { client, dest, dir, source } = await makeSet(t);
    // Pieces 1 and 2 carry the same amount of data, piece 2 from the end of piece 1 on.
    const { dataSize } = toolObject(await client.callTool(
      { name: 'inspect', arguments: { path: path.join(dest, 'disk2.kvd') } })).piece;
    fs.rmSync(path.join(dest, 'disk2.kvd'));
    const output = path.join(dir, 'rebuilt.dat');
    const result = await client.callTool({ name: 'unite', arguments: {
      firstPiece: path.join(dest, 'disk1.kvd'), dest: output,
      options: { skipBadPieces: true } } });
    const done = toolObject(result);
    assert.equal(result.isError, true);
    assert.equal(done.code, -32015, JSON.stringify(done));
    assert.ok(!('question' in done), 'no question was refused');
    assert.equal(done.output, output);
    // Pieces 1 and 3 at their places, zeros where piece 2 was.
    const original = fs.readFileSync(source);
    const rebuilt = fs.readFileSync(output);
    assert.equal(rebuilt.length, original.length);
    const hole = [dataSize, 2 * dataSize];
    assert.ok(rebuilt.subarray(0, hole[0]).equals(original.subarray(0, hole[0])));
    assert.ok(rebuilt.subarray(...hole).equals(Buffer.alloc(dataSize)));
    assert.ok(rebuilt.subarray(hole[1]).equals(original.subarray(hole[1])));
  });

test('a cancelled unite into a FIFO whose reader takes nothing ends as stopped', async (t) => {
  const { client, dest, dir, transport, wire } = await makeSet(t);
  const fifo = path.join(dir, 'fifo');
  execFileSync('mkfifo', [fifo]);
  const stalled = fs.openSync(fifo, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
  t.after(() => fs.closeSync(stalled));
  const controller = new AbortController();
  const call = client.callTool(
    { name: 'unite', arguments: { firstPiece: path.join(dest, 'disk1.kvd'), dest: fifo } },
    undefined, { signal: controller.signal });
  call.catch(() => {});
  // The state to wait for: the server holds the FIFO open for writing.
  const fds = `/proc/${transport.pid}/fd`;
  while (!fs.readdirSync(fds).some((fd) => {
    try { return fs.readlinkSync(path.join(fds, fd)) === fifo; } catch { return false; }
  })) {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  controller.abort();
  await assert.rejects(call);
  // The server still answers the call it was told to cancel: wait for that answer (the split
  // before it answered with id 1).
  const answerOf = () => wire.find((m) => m.id !== 1 && m.result && m.result.content);
  while (!answerOf()) await new Promise((resolve) => setTimeout(resolve, 10));
  const done = toolObject(answerOf().result);
  assert.equal(answerOf().result.isError, true);
  assert.deepEqual([done.ok, done.code], [false, -32004], JSON.stringify(done));
  assert.ok(fs.lstatSync(fifo).isFIFO());
  assert.deepEqual(fs.readdirSync(dir).filter((n) => n.endsWith('.kvpart')), []);
});
