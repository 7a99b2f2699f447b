// Safari and the user's own Chrome through the real vexa and the reference
// SDK client: neither can be scripted on Linux, so every Safari path answers
// one clear error that names the automation Chrome, and Safari lists no tabs.
// The find engine behind "system" "find" asks for a query, then a session.
//   node scripted_browsers_test.mjs <vexa>
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort }
  from '../support/mcp_client.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-scripted-browsers-');
const safariText = 'Safari is not available on Linux — use browser "chrome"';

let vexa = null;
let client = null;
await runTest('scripted browsers over MCP', async () => {
  vexa = await startVexa(vexaProgram, home);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-scripted-browsers-test');
  const web = (args) => callJson(client, 'web', args);

  assert.deepEqual(await web({ action: 'start', browser: 'safari', url: 'https://mail.example/' }),
    { error: safariText });
  for (const browser of ['safari', 'Safari']) {
    const listed = await web({ action: 'tabs', browser });
    assert.deepEqual(listed, { browser: 'safari', count: 0, tabs: [] }, JSON.stringify(listed));
  }
  const find = (args) => callJson(client, 'system', { action: 'find', ...args });
  const noQuery = { error: "find requires 'intent' or 'text' — what to look for" };
  assert.deepEqual(await find({ intent: '', text: 'Save' }), noQuery);
  assert.deepEqual(await find({}), noQuery);
  assert.deepEqual(await find({ intent: 'Save' }), { error: 'no active session' });
  assert.deepEqual(await find({ text: 'Save', method: 'dom' }), { error: 'no active session' });

  const all = await web({ action: 'tabs' });
  assert.equal(all.error, undefined, JSON.stringify(all));
  assert.ok(all.tabs.every((tab) => tab.browser !== 'safari'), JSON.stringify(all));
  await client.close();
}, async () => {
  await vexa?.stop();
  home.remove();
});
