// Display recording through the real vexa on a private desktop (Xvfb,
// openbox, a session bus), with ALSA's null device as the microphone in a
// private HOME, driven by the reference SDK client.
//   node recording_test.mjs <vexa> <vexa-desktop-host>
import { copyFileSync, lstatSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, sleep, startVexa, vexaPort }
  from '../support/mcp_client.mjs';
import { startDesktop } from '../support/desktop_host.mjs';
import { probe } from '../support/media.mjs';

const [vexaProgram, hostProgram] = process.argv.slice(2);

const { host, desktop } = await startDesktop(hostProgram);

const home = privateHome('vexa-recording-');
// ALSA's default capture device is the null device: it records silence.
writeFileSync(path.join(home.home, '.asoundrc'), 'pcm.!default { type null }\n');
let vexa = null;

await runTest('recording', async () => {
  vexa = await startVexa(vexaProgram, home, { ...desktop, QT_QPA_PLATFORM: 'offscreen' }, { desktop: true });
  const client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-recording-test');
  const call = (tool, args) => callJson(client, tool, args);
  const folder = path.join(home.home, 'Downloads', 'Vexa Recordings');

  assert.deepEqual(await call('activate_app', {}), {
    error: 'no active session. Call session { action: "start", intent, apps } first. Only quick_commands, ' +
      'search_available_tools, web tabs, and session actions work without a session.',
  });

  // A named display recording with the microphone; tool calls meanwhile
  // become rows of its private action log, their secrets redacted.
  assert.deepEqual(await call('start_recording', { mode: 'DISPLAY', output_name: 'Check run 1', mic: true }), {
    status: 'recording', mode: 'display', message: 'Recording entire screen. Call stop_recording when done.',
  });
  assert.deepEqual(await call('start_recording', { mode: 'display' }), { error: 'already recording' });
  const openAiKey = `sk-proj-${'Z'.repeat(32)}`;
  await call('search_available_tools', { query: `use ${openAiKey} for this`, api_key: 'plain-api-value',
    password: 'hunter2-horse' });
  await sleep(3000);
  const saved = await call('stop_recording', {});
  const video = path.join(folder, 'Check-run-1.mp4');
  assert.equal(saved.status, 'saved', JSON.stringify(saved));
  assert.equal(saved.path, video);
  assert.ok(saved.duration_seconds >= 3 && saved.duration_seconds < 10, JSON.stringify(saved));

  const media = await probe(video);
  const codecs = media.streams.map((s) => s.codec_name).sort();
  assert.deepEqual(codecs, ['aac', 'h264'], JSON.stringify(media.streams));
  assert.ok(media.format.format_name.includes('mp4'), media.format.format_name);
  const duration = Number(media.format.duration);
  assert.ok(Math.abs(duration - saved.duration_seconds) < 0.1 * saved.duration_seconds + 0.2,
    `${duration} against ${saved.duration_seconds}`);

  const logPath = path.join(folder, 'Check-run-1.actions.jsonl');
  assert.equal(lstatSync(logPath).mode & 0o777, 0o600);
  const rows = readFileSync(logPath, 'utf8').trim().split('\n');
  assert.equal(rows[0], '{"kind":"recording_start","t":0,"video":"Check-run-1.mp4"}');
  assert.equal(JSON.parse(rows.at(-1)).kind, 'recording_stop', rows.at(-1));
  const tools = rows.map((r) => JSON.parse(r)).filter((r) => r.kind === 'tool').map((r) => r.tool);
  assert.deepEqual(tools, ['start_recording', 'search_available_tools'], rows.join('\n'));
  for (const secret of [openAiKey, 'plain-api-value', 'hunter2-horse'])
    assert.ok(!rows.join('\n').includes(secret), `${secret} in the log`);

  assert.deepEqual(await call('stop_recording', {}), { error: 'not recording' });
  // Another default-named file, however fresh, is not this recorder's.
  copyFileSync(video, path.join(folder, 'vexa-demo-1.mp4'));
  assert.deepEqual(await call('stop_recording', {}), { error: 'not recording' });

  // Window mode without a session: the error with its fix, and the stem is
  // not left for the next recording.
  // An error with more beside it comes back whole, as the error's text.
  const windowed = JSON.parse((await call('start_recording', { mode: 'window', output_name: 'Window take' })).error);
  assert.match(windowed.error, /^no active session\. `mode: "window"` needs a `session start` first/);
  assert.equal(windowed.fix, 'Either call `session start` first, or retry with `mode: "display"`.');
  assert.equal((await call('start_recording', { mode: 'display' })).status, 'recording');
  const unnamed = await call('stop_recording', {});
  assert.match(path.basename(unnamed.path), /^vexa-demo-\d+\.mp4$/, JSON.stringify(unnamed));

  // A link planted at the log's name is never followed: the stem moves on.
  const target = path.join(home.home, 'target.txt');
  writeFileSync(target, 'keep me');
  symlinkSync(target, path.join(folder, 'Check-run-2.actions.jsonl'));
  await call('start_recording', { mode: 'display', output_name: 'Check run 2' });
  await sleep(1000);
  assert.equal((await call('stop_recording', {})).path, path.join(folder, 'Check-run-2-2.mp4'));
  assert.equal(readFileSync(target, 'utf8'), 'keep me');

  // The user's download folder from user-dirs.dirs.
  mkdirSync(path.join(home.home, '.config'), { recursive: true });
  writeFileSync(path.join(home.home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Elsewhere"\n');
  await call('start_recording', { mode: 'display', output_name: 'elsewhere' });
  await sleep(1000);
  assert.equal((await call('stop_recording', {})).path,
    path.join(home.home, 'Elsewhere', 'Vexa Recordings', 'elsewhere.mp4'));
}, async () => {
  await vexa?.stop();
  host.stdin.end();
  await sleep(500);
  home.remove();
});
