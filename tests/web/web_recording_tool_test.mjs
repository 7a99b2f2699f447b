// The "recording" tool on the automation Chromium through the real vexa:
// "browser" captures record the session's tab, a stop asks the tab recorder
// first whatever surface it names, and a web session inside an open demo
// records its segment from the tab.
//   node web_recording_tool_test.mjs <vexa>
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, sleep, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { automationChromium, closedNetworkChromium, fixtureSite } from '../support/web_fixture.mjs';

const [vexaProgram] = process.argv.slice(2);
const home = privateHome('vexa-web-recording-');
const chromium = closedNetworkChromium(home);
// A page that changes, so the tab keeps giving frames.
const site = await fixtureSite({
  '/clock.html': '<title>Clock</title><p id="t"></p><script>setInterval(() => { ' +
    "document.getElementById('t').textContent = String(Date.now()); }, 50);</script>",
});
const readJson = (file) => JSON.parse(readFileSync(file, 'utf8'));
const videoCodecs = (file) => JSON.parse(execFileSync('ffprobe',
  ['-v', 'error', '-show_streams', '-of', 'json', file], { encoding: 'utf8' })).streams.map((s) => s.codec_name);

let vexa = null;
let client = null;
await runTest('recording tool on the tab', async () => {
  vexa = await startVexa(vexaProgram, home, chromium.env);
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-web-recording-test');
  const call = (tool, args) => callJson(client, tool, args);
  const recordings = path.join(home.home, 'Downloads', 'Vexa Recordings');

  const started = await call('session', { action: 'start', apps: [`chrome:${site.url('/clock.html')}`] });
  assert.equal(started.error, undefined, JSON.stringify(started));

  const recording = await call('recording', { action: 'start', mode: 'Browser', output_name: 'Tab take!' });
  assert.equal(recording.status, 'recording', JSON.stringify(recording));
  assert.equal(recording.fps, 15);
  assert.equal(recording.path, path.join(recordings, 'Tab-take.mp4'));
  await sleep(1500);
  const saved = await call('recording', { action: 'stop', surface: 'display' });
  assert.equal(saved.status, 'saved', JSON.stringify(saved));
  assert.equal(saved.path, recording.path);
  assert.ok(videoCodecs(saved.path).includes('h264'));
  await call('session', { action: 'end', note: '## Task\nwatch the clock' });

  // A web session inside a demo records its segment from the tab.
  const demo = await call('recording', { action: 'start_demo', id: 'web demo' });
  assert.equal(demo.status, 'demo_open', JSON.stringify(demo));
  const inDemo = await call('session', { action: 'start', apps: [`chrome:${site.url('/clock.html')}`] });
  assert.deepEqual(inDemo.demo_segment, { dir: 'seg-01-127.0.0.1', kind: 'browser', target: '127.0.0.1' },
    JSON.stringify(inDemo));
  await sleep(1500);
  await call('session', { action: 'end', note: '## Task\nwatch the clock', target: 'clock.example' });
  const segment = path.join(demo.root, 'seg-01-127.0.0.1');
  assert.ok(readdirSync(segment).includes('video.mp4'), readdirSync(segment).join(', '));
  const meta = readJson(path.join(segment, 'meta.json'));
  assert.equal(meta.kind, 'browser', JSON.stringify(meta));
  assert.ok(meta.duration > 0, JSON.stringify(meta));
  assert.equal(meta.mp4, path.join(segment, 'video.mp4'));
  const closed = await call('recording', { action: 'end_demo' });
  assert.deepEqual(closed.manifest.segments,
    [{ dir: 'seg-01-127.0.0.1', duration: meta.duration, kind: 'browser', target: 'clock.example' }]);
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  await waitFor(() => automationChromium(home) === null, 'the browser to end with vexa', 15_000).catch(() => {});
  await site.close();
  home.remove();
});
