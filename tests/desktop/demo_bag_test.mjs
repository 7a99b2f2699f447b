// A demo bag through the real vexa on a private desktop (Xvfb, openbox, a
// session bus and the accessibility bus): a demo opened, a display take
// beside it, a session on the Qt form recorded as the demo's segment, the
// demo closed, and resumed after a restart of vexa.
//   node demo_bag_test.mjs <vexa> <vexa-desktop-host> <form_fixture>
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, sleep, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { startDesktop } from '../support/desktop_host.mjs';

const [vexaProgram, hostProgram, formProgram] = process.argv.slice(2);

const { host, desktop } = await startDesktop(hostProgram);
const home = privateHome('vexa-demo-bag-');
// ALSA's default capture device is the null device: it records silence.
writeFileSync(path.join(home.home, '.asoundrc'), 'pcm.!default { type null }\n');
const vexaEnv = { ...desktop, QT_QPA_PLATFORM: 'offscreen' };
let vexa = null;
let form = null;

const probe = (file) => JSON.parse(execFileSync('ffprobe',
  ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', file], { encoding: 'utf8' }));
const readJson = (file) => JSON.parse(readFileSync(file, 'utf8'));

function startForm() {
  const env = { ...home.env, ...desktop, QT_LINUX_ACCESSIBILITY_ALWAYS_ON: '1', QT_QPA_PLATFORM: 'xcb' };
  const child = spawn(formProgram, [], { env, stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  return new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => { if (String(chunk).includes('ready')) resolve(child); });
    child.on('exit', (code) => reject(new Error(`the form ended (${code})`)));
  });
}

async function connect() {
  vexa = await startVexa(vexaProgram, home, vexaEnv, { desktop: true });
  const client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-demo-bag-test');
  return (tool, args) => callJson(client, tool, args);
}

// A session start on the form, once its window answers on the bus.
async function startSession(call) {
  let started;
  await waitFor(async () => {
    started = await call('session', { action: 'start', apps: ['form_fixture'] });
    return !started.error;
  }, 'a session on the form', 60_000).catch(() => assert.fail(JSON.stringify(started)));
  return started;
}

await runTest('demo bag', async () => {
  let call = await connect();
  const recordings = path.join(home.home, 'Downloads', 'Vexa Recordings');
  const root = path.join(recordings, 'My-Demo_2024_-intro');

  assert.deepEqual(await call('recording', { action: 'end_demo' }), { error: 'no demo is open' });
  assert.deepEqual(await call('recording', { action: 'start_demo', id: '  My Demo/2024: intro ' }), {
    status: 'demo_open', id: 'My-Demo_2024_-intro', root,
    hint: 'Each session start/end while this bag is open auto-records a segment.',
  });
  assert.deepEqual(readJson(path.join(root, 'demo.json')).segments, []);

  // A take of the display lands in the recordings folder, not in the demo.
  const take = await call('recording', { action: 'start', mode: 'display', output_name: 'side take' });
  assert.equal(take.status, 'recording', JSON.stringify(take));
  assert.deepEqual(await call('recording', { action: 'start', mode: 'display' }), { error: 'already recording' });
  await sleep(1500);
  const taken = await call('recording', { action: 'stop' });
  assert.equal(taken.status, 'saved', JSON.stringify(taken));
  assert.equal(taken.path, path.join(recordings, 'side-take.mp4'));
  // The call made during the take is one row of its action log: the outer
  // call, not the recorder's own behind it.
  const rows = readFileSync(path.join(recordings, 'side-take.actions.jsonl'), 'utf8').trim().split('\n')
    .map((row) => JSON.parse(row));
  assert.deepEqual(rows.filter((r) => r.kind === 'tool').map((r) => r.tool), ['recording.start'], JSON.stringify(rows));

  // The session on the form is the demo's first segment.
  form = await startForm();
  const started = await startSession(call);
  assert.deepEqual(started.demo_segment, { dir: 'seg-01-segment', kind: 'native', target: '' }, JSON.stringify(started));
  const segment = path.join(root, 'seg-01-segment');
  assert.equal(readJson(path.join(segment, 'meta.json')).status, 'recording');
  await sleep(2000);
  const ended = await call('session', { action: 'end', note: '## Task\nfill the form', target: 'form.example' });
  assert.equal(ended.status, 'ended', JSON.stringify(ended));

  assert.deepEqual(readdirSync(segment).sort(), ['meta.json', 'video.actions.jsonl', 'video.mp4']);
  const meta = readJson(path.join(segment, 'meta.json'));
  assert.ok(meta.duration > 0, JSON.stringify(meta));
  assert.equal(meta.kind, 'native');
  assert.equal(meta.target, 'form.example');
  assert.equal(meta.mp4, path.join(segment, 'video.mp4'));
  assert.equal(meta.status, undefined);
  const media = await probe(path.join(segment, 'video.mp4'));
  assert.ok(media.streams.some((s) => s.codec_name === 'h264'), JSON.stringify(media.streams));

  const closed = await call('recording', { action: 'end_demo' });
  assert.deepEqual(closed, {
    status: 'demo_closed',
    manifest: { id: 'My-Demo_2024_-intro', root,
      segments: [{ dir: 'seg-01-segment', duration: meta.duration, kind: 'native', target: 'form.example' }] },
  });
  assert.deepEqual(await call('recording', { action: 'end_demo' }), { error: 'no demo is open' });

  // After a restart the demo resumes from its folder.
  await vexa.stop();
  call = await connect();
  const resumed = await call('recording', { action: 'start_demo', id: 'My-Demo_2024_-intro' });
  assert.equal(resumed.status, 'demo_open', JSON.stringify(resumed));
  assert.deepEqual(readJson(path.join(root, 'demo.json')).segments, closed.manifest.segments);
  const again = await startSession(call);
  assert.equal(again.demo_segment?.dir, 'seg-02-segment', JSON.stringify(again));
  await sleep(1000);
  await call('session', { action: 'end', note: '## Task\nfill the form again' });
  const second = readJson(path.join(root, 'seg-02-segment', 'meta.json'));
  assert.equal(second.target, 'form_fixture', JSON.stringify(second));
  assert.equal((await call('recording', { action: 'end_demo' })).manifest.segments.length, 2);
  assert.ok(existsSync(path.join(root, 'seg-02-segment', 'video.mp4')));
}, async () => {
  await vexa?.stop();
  try { process.kill(-form.pid); } catch {}
  host.stdin.end();
  await sleep(500);
  home.remove();
});
