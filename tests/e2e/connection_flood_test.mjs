// The real vexa, run with 1,024 descriptors, while another process floods it
// with idle connections (as many as it can hold, opening a new one for each
// that vexa closes): the client with the token gets every one of 40 tool
// calls, a second apart, answered.
//   node connection_flood_test.mjs <vexa>
import assert from 'node:assert/strict';
import { startConnectionFlood } from '../support/connection_flood.mjs';
import { callJson, connectClient, httpTransport, privateHome, runTest, sleep, startVexa, vexaPort } from '../support/mcp_client.mjs';

const [vexaProgram] = process.argv.slice(2);
const descriptorLimit = 1024;
const calls = 40;
// Generous, so a loaded machine does not fail it; how fast the calls are
// answered is measured in bench/mcp/connection_flood_latency.mjs.
const callTimeoutMs = 10_000;

const home = privateHome('vexa-flood-');
const vexa = await startVexa(vexaProgram, home, {}, { descriptorLimit });
let flood;

await runTest('connection flood', async () => {
  flood = startConnectionFlood(vexaPort);
  // The flood holds more connections than vexa has descriptors (or as many
  // as its own allow), and vexa is closing some of them: it is at its limit.
  // How far beyond the limit the flood gets depends on the machine's backlog
  // and load, so only the limit itself is asked for.
  await flood.until((f) => (f.holding > descriptorLimit || f.outOfDescriptors) && f.shed > 0,
                    'reach the descriptor limit', 60_000);

  const client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-flood-token-holder');
  const failures = [];
  const latencies = [];
  for (let i = 0; i < calls; ++i) {
    if (i > 0) await sleep(1000);
    const started = performance.now();
    try {
      const answer = await callJson(client, 'web', { action: 'gate_status' }, { timeout: callTimeoutMs });
      assert.ok(answer && !answer.error, JSON.stringify(answer));
      latencies.push(performance.now() - started);
    } catch (error) {
      failures.push(`call ${i + 1} after ${(performance.now() - started).toFixed(0)} ms: ${error.message}` +
                    (error.cause ? ` (${error.cause.code ?? ''} ${error.cause.message})` : ''));
    }
  }
  const figures = flood.figures();
  console.log(`flood: ${JSON.stringify(figures)}`);
  console.log(`answered ${latencies.length} of ${calls}; slowest ${Math.max(0, ...latencies).toFixed(0)} ms`);
  await client.close().catch(() => {});
  assert.equal(vexa.state.exit, null, 'vexa ended under the flood');
  // The flood went on all along: vexa kept closing idle connections.
  assert.ok(figures.shed > descriptorLimit, JSON.stringify(figures));
  assert.deepEqual(failures, [], `${failures.length} of ${calls} calls unanswered`);
}, async () => {
  await flood?.stop();
  await vexa.stop();
  home.remove();
});
