// Device emulation and request interception as the agent uses them through
// the real vexa and the reference SDK client: the page sees the device and
// the user agent, the server sees the agent's header, blocked pages come
// back as gates, and both follow the session into a new tab.
//   node web_emulation_test.mjs <vexa>
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { automationChromium, closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-web-emulation-');

// What the server last saw of each path's request headers.
const seen = {};
const remember = (body) => (request, response) => {
  seen[new URL(request.url, 'http://127.0.0.1').pathname] = request.headers;
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  response.end(body);
};
const site = await fixtureSite({
  // The page names what it sees in its title.
  '/page.html': remember('<title>Device</title><p>device page</p>' +
    "<script>document.title = innerWidth + ' ' + navigator.userAgent</script>"),
  '/other.html': remember('<title>Other</title><p>other page</p>'),
  '/api/health': remember('<title>Healthy</title>'),
  '/api/orders': remember('<title>Orders</title>'),
});

let vexa = null;
let client = null;
await runTest('web emulate and intercept over MCP', async () => {
  vexa = await startVexa(vexaProgram, home, closedNetworkChromium(home).env);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-web-emulation-test');
  const web = async (args) => {
    const result = await callJson(client, 'web', args);
    return typeof result.error === 'string' && result.error.startsWith('{') ? JSON.parse(result.error) : result;
  };
  // What the device page sees, loaded afresh in the session's current tab.
  const seenByPage = async () => {
    const loaded = await web({ action: 'navigate', path: site.url('/page.html') });
    assert.equal(loaded.status, 'navigated', JSON.stringify(loaded));
    const [width, ...agent] = loaded.title.split(' ');
    return { width: Number(width), agent: agent.join(' ') };
  };

  const started = await web({ action: 'start', url: site.url('/page.html') });
  assert.equal(started.error, undefined, JSON.stringify(started));
  const own = await seenByPage();
  assert.notEqual(own.width, 390);

  assert.deepEqual(await web({ action: 'emulate', width: 390, height: 844, user_agent: 'VexaPhone/1.0' }),
    { ok: true, applied: { viewport: { width: 390, height: 844, dpr: 0, mobile: false }, user_agent: 'VexaPhone/1.0' } });
  assert.deepEqual(await seenByPage(), { width: 390, agent: 'VexaPhone/1.0' });
  assert.deepEqual(await web({ action: 'emulate', clear: 'true' }),
    { error: 'setEmulation requires width+height, user_agent, or both' }, '"clear" is a boolean, not a text');

  assert.deepEqual(await web({ action: 'intercept', block: ['/api/'], allow: ['/api/health'], headers: { 'X-Trace': '1' } }),
    { ok: true, block: ['/api/'], allow: ['/api/health'], headers: { 'X-Trace': '1' } });
  const healthy = await web({ action: 'navigate', path: site.url('/api/health') });
  assert.equal(healthy.title, 'Healthy', JSON.stringify(healthy));
  assert.equal(healthy.gate, undefined, JSON.stringify(healthy));
  assert.equal(seen['/api/health']['x-trace'], '1', 'the agent\'s header reaches the server');
  assert.equal(seen['/api/health']['user-agent'], 'VexaPhone/1.0', 'and so does the emulated agent');
  delete seen['/api/orders'];
  const blocked = await web({ action: 'navigate', path: site.url('/api/orders') });
  assert.equal(blocked.gate_detected, true, JSON.stringify(blocked));
  assert.equal(blocked.gate.error_text, 'net::ERR_BLOCKED_BY_CLIENT', JSON.stringify(blocked));
  assert.equal(seen['/api/orders'], undefined, 'the blocked request never left the browser');

  // A new tab is a new connection: the session's rules and device go with it.
  const opened = await web({ action: 'cdp_new_tab', url: site.url('/other.html') });
  assert.equal(opened.status, 'switched', JSON.stringify(opened));
  assert.equal(seen['/other.html']['x-trace'], '1');
  assert.deepEqual(await seenByPage(), { width: 390, agent: 'VexaPhone/1.0' });
  const blockedThere = await web({ action: 'navigate', path: site.url('/api/orders') });
  assert.equal(blockedThere.gate?.error_text, 'net::ERR_BLOCKED_BY_CLIENT', JSON.stringify(blockedThere));

  assert.deepEqual(await web({ action: 'intercept', clear: true }), { ok: true, cleared: true });
  assert.deepEqual(await web({ action: 'emulate', clear: true }), { ok: true, cleared: true });
  const restored = await web({ action: 'navigate', path: site.url('/api/orders') });
  assert.equal(restored.title, 'Orders', JSON.stringify(restored));
  assert.equal(seen['/api/orders']['x-trace'], undefined);
  assert.equal(seen['/api/orders']['user-agent'], own.agent);
  assert.deepEqual(await seenByPage(), own);
}, async () => {
  await client?.close();
  await vexa?.stop();
  // The browser ends with vexa, and writes its profile until it has.
  await waitFor(() => automationChromium(home) === null, 'the browser to end', 15_000).catch(() => {});
  await site.close();
  home.remove();
});
