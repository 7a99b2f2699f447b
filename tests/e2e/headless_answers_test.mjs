// What the real vexa answers without a display when a call cannot do what it
// asks: every clipboard name fails as web paste does, a scroll and a window
// move name the display and the way on, and after a web session starts the
// session tool says so instead of asking for another start.
//   node headless_answers_test.mjs <vexa>
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort }
  from '../support/mcp_client.mjs';
import { closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-headless-answers-');
const chromium = closedNetworkChromium(home);
const site = await fixtureSite({ '/form.html': '<title>Form</title><input id="q"><button>Send</button>' });

const noClipboard = { error: 'the desktop clipboard is not available without a display' };
const webSession = { error: 'the current session is a web session: use `web` actions (scan, content) for its page' };

let vexa = null;
let client = null;
await runTest('answers without a display', async () => {
  vexa = await startVexa(vexaProgram, home, chromium.env);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-headless-answers-test');
  const call = (tool, args) => callJson(client, tool, args);

  const clipboardCalls = [
    ['clipboard', { action: 'set', text: 'abc' }],
    ['clipboard', { action: 'get' }],
    ['clipboard', { action: 'paste' }],
    ['input', { action: 'clipboard_set', text: 'abc' }],
    ['input', { action: 'clipboard_get' }],
    ['system', { action: 'clipboard_paste', text: 'abc' }],
    ['system', { action: 'clipboard_paste' }],
  ];
  for (const [tool, args] of clipboardCalls)
    assert.deepEqual(await call(tool, args), noClipboard, `${tool} ${JSON.stringify(args)}`);

  assert.deepEqual(await call('system', { action: 'scroll', delta_y: 3 }), {
    error: 'failed to create scroll event: no display to post it to. Scroll pages with web { action: "scroll" }.',
  });

  const started = await call('session', { action: 'start', intent: 'send the form', apps: [`chrome:${site.url('/form.html')}`] });
  assert.equal(started.status, 'started', JSON.stringify(started));
  assert.equal(started.title, 'Form');
  assert.deepEqual(await call('web', { action: 'paste', text: 'abc' }), noClipboard);

  assert.deepEqual(await call('session', { action: 'info' }), webSession);
  assert.deepEqual(await call('session', { action: 'activate' }), webSession);
  assert.deepEqual(await call('window', { action: 'set', width: 800, height: 600 }), {
    error: 'no focused window. Without a display the browser has none: size its page with ' +
      'web { action: "emulate", width, height }.',
  });

  assert.deepEqual(await call('session', { action: 'end', note: '## Task\nsend the form' }),
    { status: 'ended', app: 'none', surface: 'chrome' });
  // The web session ended with it.
  assert.deepEqual(await call('session', { action: 'info' }), { error: 'no active session. Call session_start first.' });
  // Its note is kept for the site: the next start there shows it.
  const again = await call('session', { action: 'start', apps: [`chrome:${site.url('/form.html')}`] });
  assert.match(JSON.stringify(again.notes), /send the form/, JSON.stringify(again));
  await client.close();
}, async () => {
  await vexa?.stop();
  await site.close();
  home.remove();
});
