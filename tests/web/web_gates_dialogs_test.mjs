// Failed loads, verification walls and JavaScript dialogs as the agent meets
// them through the real vexa and the reference SDK client: each web start
// answers with the gate its page deserves, or none; an alert is accepted
// without a call, a confirm and a prompt wait for "dialog".
//   node web_gates_dialogs_test.mjs <vexa>
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, sleep, startVexa, vexaPort }
  from '../support/mcp_client.mjs';
import { closedNetworkChromium, fixtureSite, refusedPort } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-web-gates-');
const captcha = "Pause and `await_human { reason: 'captcha' }` — Vexa does not solve CAPTCHAs.";

// The dialog page asks only once the test lets it, so no dialog can open
// while the start that loads it is still reading the page.
let release = null;
const released = new Promise((resolve) => { release = resolve; });
const site = await fixtureSite({
  '/clean.html': '<title>Plain page</title><p>nothing to see</p>',
  '/busy.html': { status: 503, body: '<title>Busy</title><p>try later</p>' },
  '/moment.html': '<title>Just a moment...</title>',
  '/sorry.html': '<title>Sorry</title>',
  '/host.html': '<title>127.0.0.1</title>',
  '/alert.html': "<title>Before</title><script>alert('Hello'); document.title = 'Alerted';</script>",
  '/ask.html': `<title>Asking</title><script>
    addEventListener('load', async () => {
      await fetch('/go');
      const sure = confirm('Proceed?');
      const name = prompt('Your name?', 'nobody');
      document.title = sure + ' ' + name;
    });</script>`,
  '/go': async (request, response) => {
    await released;
    response.writeHead(200, { 'content-type': 'text/plain' });
    response.end('go');
  },
});

let vexa = null;
let client = null;
await runTest('web gates and dialogs over MCP', async () => {
  vexa = await startVexa(vexaProgram, home, closedNetworkChromium(home).env);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-web-gates-test');
  // An error with more than its text arrives as the whole object's JSON.
  const web = async (args) => {
    const result = await callJson(client, 'web', args);
    return typeof result.error === 'string' && result.error.startsWith('{') ? JSON.parse(result.error) : result;
  };
  const start = (url) => web({ action: 'start', url, new_tab: true });

  const clean = await web({ action: 'start', url: site.url('/clean.html') });
  assert.equal(clean.title, 'Plain page', JSON.stringify(clean));
  assert.ok(!('gate_detected' in clean) && !('gate' in clean), JSON.stringify(clean));

  const refused = `http://127.0.0.1:${await refusedPort()}/`;
  const https = `https://127.0.0.1:${site.port}/clean.html`;
  const cases = [
    { url: site.url('/missing.html'), kind: 'http_error', signal: 'status_code', status: 404,
      hint: 'Origin returned 404 Not Found. Double-check the path or search for the resource on the site.' },
    { url: site.url('/busy.html'), kind: 'server_error', signal: 'status_code', status: 503,
      hint: 'Origin returned HTTP 503 — server-side failure. Retry once; abandon if it repeats.' },
    { url: refused, kind: 'connection_error', signal: 'loading_failed', error_text: 'net::ERR_CONNECTION_REFUSED',
      hint: 'Host reachable but refused the connection. Service may be down or blocking your IP.' },
    { url: https, kind: 'tls_error', signal: 'loading_failed', error_text: 'net::ERR_SSL_PROTOCOL_ERROR',
      hint: 'TLS/certificate error — abandon or pick a different URL.' },
    { url: site.url('/moment.html'), kind: 'bot', signal: 'title', title: 'Just a moment...',
      hint: `Bot-protection page. ${captcha}` },
    { url: site.url('/sorry.html'), kind: 'bot', signal: 'sorry_title', title: 'Sorry',
      hint: "Looks like a bot-wall (Thumbtack / generic 'Sorry' page). Try `await_human` or abandon this host." },
    { url: site.url('/host.html'), kind: 'bot', signal: 'empty_title', title: '127.0.0.1',
      hint: 'Page title stripped to hostname — common bot-detection signature (Yelp / TripAdvisor). Try `await_human` or abandon.' },
  ];
  for (const c of cases) {
    const started = await start(c.url);
    const seen = `${c.url}: ${JSON.stringify(started)}`;
    assert.equal(started.error, undefined, seen);
    assert.equal(started.gate_detected, true, seen);
    const { gate } = started;
    assert.equal(gate.kind, c.kind, seen);
    assert.equal(gate.signal, c.signal, seen);
    assert.equal(gate.hint, c.hint, seen);
    assert.equal(gate.final_url, started.url, seen);
    if (c.title) {
      // A wall is judged by the page it shows, not by how it was asked for.
      assert.equal(gate.title, c.title, seen);
      assert.ok(!('requested_url' in gate), seen);
    } else {
      assert.equal(gate.requested_url, c.url, seen);
      assert.equal(gate.status, c.status, seen);
      assert.equal(gate.error_text, c.error_text, seen);
    }
  }

  // The alert is answered by the session itself, so the page goes on loading.
  const alerted = await start(site.url('/alert.html'));
  assert.equal(alerted.title, 'Alerted', JSON.stringify(alerted));
  assert.ok(!('gate_detected' in alerted), JSON.stringify(alerted));
  assert.ok(!('pending_dialog' in alerted), JSON.stringify(alerted));
  assert.deepEqual(await web({ action: 'dialog', decision: 'accept' }), { ok: false, reason: 'no_dialog' });

  const asking = await start(site.url('/ask.html'));
  assert.equal(asking.title, 'Asking', JSON.stringify(asking));
  assert.deepEqual(await web({ action: 'dialog' }), { ok: false, reason: 'no_dialog' });
  release();
  // The agent keeps asking until the page has its question up.
  const answer = async (args) => {
    for (const end = Date.now() + 30_000; Date.now() < end; await sleep(100)) {
      const result = await web({ action: 'dialog', ...args });
      if (result.reason !== 'no_dialog') return result;
    }
    throw new Error('no dialog opened');
  };
  const openedAt = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/;
  // A dialog names the tab it holds.
  const askingTab = (await web({ action: 'cdp_targets' })).targets.find((t) => t.url === site.url('/ask.html'))?.id;
  assert.ok(askingTab, 'the asking page has its tab');
  const confirmed = await answer({ decision: 'dismiss' });
  assert.match(confirmed.dialog?.opened_at ?? '', openedAt, JSON.stringify(confirmed));
  assert.deepEqual(confirmed, {
    ok: true, accepted: false, prompt_text: null,
    dialog: { type: 'confirm', message: 'Proceed?', default_prompt: '', url: site.url('/ask.html'),
      opened_at: confirmed.dialog.opened_at, target_id: askingTab },
  });
  const prompted = await answer({ decision: 'accept', text: 'Ada' });
  assert.match(prompted.dialog?.opened_at ?? '', openedAt, JSON.stringify(prompted));
  assert.deepEqual(prompted, {
    ok: true, accepted: true, prompt_text: 'Ada',
    dialog: { type: 'prompt', message: 'Your name?', default_prompt: 'nobody', url: site.url('/ask.html'),
      opened_at: prompted.dialog.opened_at, target_id: askingTab },
  });
  assert.deepEqual(await web({ action: 'dialog', decision: 'accept' }), { ok: false, reason: 'no_dialog' });

  // The page received both answers.
  const titleOf = async (url) => (await web({ action: 'cdp_targets' })).targets.find((t) => t.url === url)?.title;
  for (const end = Date.now() + 15_000; Date.now() < end && (await titleOf(site.url('/ask.html'))) !== 'false Ada';)
    await sleep(100);
  assert.equal(await titleOf(site.url('/ask.html')), 'false Ada');
}, async () => {
  release();
  await client?.close().catch(() => {});
  await vexa?.stop();
  await site.close();
  // The browser may still be writing its profile for a moment after vexa ends.
  home.remove();
});
