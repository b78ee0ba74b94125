// Drives `kivo-devtool mcp` through the official MCP TypeScript SDK, the way an
// agent does, and prints what it saw as one JSON object on standard output.
//
//   node mcp_sdk_client.cjs <package set folder> <kivo-devtool> basic
//   node mcp_sdk_client.cjs <package set folder> <kivo-devtool> engine <fake engine> [args...]
//
// Any protocol error the client reports, and any stray output the server
// writes, makes the run fail (exit 1).
'use strict';
const path = require('node:path');
const { spawn } = require('node:child_process');
const { createRequire } = require('node:module');

const [cacheDir, devtool, scenario, ...engineCommand] = process.argv.slice(2);
const fromCache = createRequire(path.join(cacheDir, 'package.json'));
const { Client } = fromCache('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = fromCache('@modelcontextprotocol/sdk/client/stdio.js');

const protocolErrors = [];
const report = {};

function texts(result) {
  return result.content.filter((c) => c.type === 'text').map((c) => c.text);
}

async function call(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  return { isError: result.isError === true, content: result.content };
}

async function engineScenario(client) {
  const started = await call(client, 'debug_start', { attach: true, listen: 0 });
  report.start = started;
  const endpoint = /KIVO_ENGINE_DEBUG_WS=(\S+)/.exec(texts(started).join('\n'))[1];
  const [program, ...args] = engineCommand;
  const engine = spawn(program, args, {
    env: { ...process.env, KIVO_ENGINE_DEBUG_WS: endpoint },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  try {
    report.eval = await call(client, 'debug_eval', { code: '1 + 1' });
    report.logs = await call(client, 'debug_logs', {});
    report.tree = await call(client, 'debug_tree', {});
    report.find = await call(client, 'debug_find', { nodeType: 'text' });
    report.screenshot = await call(client, 'debug_screenshot', {});
    report.props = await call(client, 'debug_props', { nodeId: 999999 });
    report.stop = await call(client, 'debug_stop', {});
  } finally {
    engine.kill('SIGKILL');
  }
}

async function main() {
  const transport = new StdioClientTransport({ command: devtool, args: ['mcp'], stderr: 'pipe' });
  let serverErr = '';
  transport.stderr.on('data', (d) => (serverErr += d));
  const client = new Client({ name: 'kivo-devtool-tests', version: '1.0.0' });
  client.onerror = (e) => protocolErrors.push(String(e && e.message ? e.message : e));
  transport.onerror = (e) => protocolErrors.push(String(e && e.message ? e.message : e));
  await client.connect(transport);
  report.server = client.getServerVersion();
  report.capabilities = client.getServerCapabilities();
  report.tools = (await client.listTools()).tools.map((t) => t.name);
  await client.ping();
  if (scenario === 'engine') {
    await engineScenario(client);
  } else {
    report.state = await call(client, 'debug_state', {});
    report.evalWithoutCode = await call(client, 'debug_eval', {});
    report.stop = await call(client, 'debug_stop', {});
    try {
      await client.callTool({ name: 'debug_nothing', arguments: {} });
      report.unknownTool = 'answered';
    } catch (e) {
      report.unknownTool = e.code;
    }
  }
  await client.close();
  report.protocolErrors = protocolErrors;
  report.serverErr = serverErr;
  process.stdout.write(JSON.stringify(report) + '\n');
  process.exitCode = protocolErrors.length === 0 ? 0 : 1;
}

main().catch((e) => {
  process.stderr.write(`client failed: ${e && e.stack ? e.stack : e}\n`);
  process.exitCode = 1;
});
