// Handshake and tool list through the official MCP client.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import Ajv from 'ajv';

import { connect, tempDir } from './helpers.mjs';

test('handshake: server info, capabilities, instructions', async (t) => {
  const { client } = await connect(t, tempDir(t));
  assert.deepEqual(client.getServerVersion(), { name: 'kelvra', title: 'Kelvra', version: '4.0' });
  const capabilities = client.getServerCapabilities();
  assert.deepEqual(capabilities.tools, {});
  assert.deepEqual(capabilities.logging, {});
  const instructions = client.getInstructions();
  assert.ok(instructions.startsWith('Kelvra splits a file into pieces'));
  assert.ok(instructions.endsWith('stops with isError true.'));
  assert.deepEqual(await client.ping(), {});
});

test('tool list: eight tools whose input schemas compile', async (t) => {
  const { client } = await connect(t, tempDir(t));
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((tool) => tool.name),
    ['split', 'check_dest', 'inspect', 'verify', 'unite', 'checksum', 'presets', 'file_info']);
  const ajv = new Ajv({ strict: true, allErrors: true });
  for (const tool of tools) {
    assert.equal(tool.inputSchema.type, 'object', tool.name);
    assert.doesNotThrow(() => ajv.compile(tool.inputSchema), tool.name);
    assert.equal(tool.annotations.openWorldHint, false, tool.name);
  }
  const split = ajv.compile(tools[0].inputSchema);
  assert.ok(split({ source: '/a', dest: '/b', pieceSize: 1000 }));
  assert.ok(!split({ source: '/a', dest: '/b' }), 'pieceSize is required');
});
