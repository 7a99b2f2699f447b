// The "web" tool of the real vexa in a private HOME, driven by the reference
// SDK client: the rows that answer before any browser runs.
//   node web_sdk_test.mjs <vexa>
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort } from '../support/mcp_client.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-web-');
const noSession = (action) => ({
  error: `web ${action} has no active web session.`,
  fix: 'Call `web { action: "start", browser: "chrome" | "safari", intent: "..." }` first. Optional: `target_id` to pin a saved tab, `url` to navigate on start.',
  reason: 'no_web_session',
});

let server = null;
await runTest('web tool over MCP', async () => {
  server = await startVexa(vexaProgram, home);
  const client = await connectClient(httpTransport(vexaPort, server.config.token), 'vexa-web-test');
  // An error with more than its text arrives as the whole object's JSON.
  const web = async (args) => {
    const result = await callJson(client, 'web', args);
    return typeof result.error === 'string' && result.error.startsWith('{') ? JSON.parse(result.error) : result;
  };

  assert.deepEqual(await web({ action: 'tabs' }), { tabs: [], count: 0, browser: 'all' });
  assert.deepEqual(await web({ action: 'tabs', url: '', browser: 'Chrome' }),
    { tabs: [], count: 0, browser: 'chrome', filtered_from: 0 });
  assert.deepEqual(await web({ action: 'gate_status' }), { awaiting: false });
  assert.deepEqual(await web({ action: 'search' }), { error: "missing 'query' for search" });
  assert.deepEqual(await web({ action: 'find_tool', query: 'open the door' }), { error: 'no tools available to search' });
  assert.deepEqual(await web({ action: 'start' }),
    { error: 'web start: pass `target_id` (call `web { action: "tabs" }` to pick one) or `url` to open/pin a tab.' });
  assert.deepEqual(await web({ action: 'start', browser: 'safari', url: 'https://mail.example/' }),
    { error: 'Safari is not available on Linux — use browser "chrome"' });
  assert.deepEqual(await web({ action: 'scan', browser: 'safari' }), noSession('scan'));
  await client.close();
}, async () => {
  await server?.stop();
  home.remove();
});
