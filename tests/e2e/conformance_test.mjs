// The MCP conformance scenarios against the real vexa. The suite has no way
// to send a header, so it talks to a loopback proxy that adds the bearer
// token and passes everything else (Host and Origin included) unchanged.
//   node conformance_test.mjs <vexa>
import { spawn } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import assert from 'node:assert/strict';
import { privateHome, runTest, startVexa, vexaPort } from '../support/mcp_client.mjs';

const [vexaProgram] = process.argv.slice(2);
const suite = path.join(process.env.VEXA_NPM_CACHE, 'mcp-conformance/node_modules/@modelcontextprotocol/conformance/dist/index.js');
const scenarios = ['server-initialize', 'ping', 'dns-rebinding-protection', 'tools-list', 'tools-call-error',
  'server-sse-multiple-streams'];

function tokenProxy(token) {
  const proxy = http.createServer((request, response) => {
    const upstream = http.request({
      host: '127.0.0.1', port: vexaPort, method: request.method, path: request.url,
      headers: { ...request.headers, authorization: `Bearer ${token}` },
    }, (answer) => {
      response.writeHead(answer.statusCode, answer.headers);
      answer.pipe(response);
    });
    upstream.on('error', () => response.destroy());
    response.on('close', () => upstream.destroy());
    request.pipe(upstream);
  });
  return new Promise((resolve) => proxy.listen(0, '127.0.0.1', () => resolve(proxy)));
}

const home = privateHome('vexa-conformance-');
const vexa = await startVexa(vexaProgram, home);
let proxy;
await runTest('conformance', async () => {
  proxy = await tokenProxy(vexa.config.token);
  const url = `http://127.0.0.1:${proxy.address().port}/mcp`;
  const failed = [];
  for (const scenario of scenarios) {
    // A child of its own: the proxy in this process must keep answering meanwhile.
    const run = await new Promise((resolve) => {
      const child = spawn(process.execPath, [suite, 'server', '--url', url, '--scenario', scenario]);
      let out = '';
      child.stdout.on('data', (d) => { out += d; });
      child.stderr.on('data', (d) => { out += d; });
      child.on('exit', (code) => resolve({ code, out }));
    });
    console.log(`--- ${scenario}: exit ${run.code}\n${run.out}`);
    if (run.code !== 0 || !/Passed: (\d+)\/\1, 0 failed/.test(run.out)) failed.push(scenario);
  }
  assert.deepEqual(failed, []);
  assert.equal(vexa.state.exit, null, 'vexa ended during the suite');
}, async () => {
  proxy?.close();
  await vexa.stop();
  home.remove();
});
