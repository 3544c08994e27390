// Shared by the SDK suites: starts kelvra-mcp under the official MCP client, keeps every message
// the transport receives (in wire order), and makes temporary folders and files.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const PROGRAM = process.env.KELVRA_MCP;
if (!PROGRAM) throw new Error('KELVRA_MCP must name the kelvra-mcp program');

export function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvra-mcp-sdk-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

export function writeRandomFile(file, size) {
  fs.writeFileSync(file, crypto.randomBytes(size));
  return file;
}

// The server's environment: the SDK passes only HOME, LOGNAME, PATH, SHELL, TERM and USER, so the
// settings folder, the language and any KELVRA_* test hook are given here.
export function serverEnv(dir, extra = {}) {
  const env = { LANG: 'C', KELVRA_CONFIG_DIR: path.join(dir, 'config') + '/' };
  for (const [key, value] of Object.entries(process.env)) {
    if (key.startsWith('KELVRA_') && key !== 'KELVRA_MCP') env[key] = value;
  }
  env.KELVRA_CONFIG_DIR = path.join(dir, 'config') + '/';
  return { ...env, ...extra };
}

// Starts the server (program: another copy of it when given) and connects an SDK client.
// wire: every message the client received, in arrival order.
export async function connect(t, dir, { program = PROGRAM, env = {} } = {}) {
  fs.mkdirSync(path.join(dir, 'config'), { recursive: true });
  const transport = new StdioClientTransport({
    command: program,
    args: [],
    env: serverEnv(dir, env),
    stderr: 'pipe',
  });
  const client = new Client({ name: 'kelvra-sdk-test', version: '1.0.0' });
  const wire = [];
  await client.connect(transport);
  // The SDK can drop a progress notification that arrives with the response in one read: judge
  // order from the raw messages, which the transport hands over one by one.
  const deliver = transport.onmessage;
  transport.onmessage = (message, extra) => {
    wire.push(message);
    deliver(message, extra);
  };
  t.after(() => client.close());
  return { client, transport, wire };
}

// The JSON object a tool returned in its text content.
export function toolObject(result) {
  return JSON.parse(result.content[0].text);
}

export function progressOf(wire, token) {
  return wire
    .filter((m) => m.method === 'notifications/progress' && m.params.progressToken === token)
    .map((m) => m.params.progress);
}

export function logTexts(wire) {
  return wire.filter((m) => m.method === 'notifications/message').map((m) => m.params);
}

// Index in wire of the response to the n-th request the client sent with the given id.
export function responseIndex(wire, id) {
  return wire.findIndex((m) => m.id === id && ('result' in m || 'error' in m));
}

export function cmp(a, b) {
  execFileSync('cmp', [a, b]);
}
