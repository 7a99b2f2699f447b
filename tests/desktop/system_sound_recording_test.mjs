// The system's sound in display recordings of the real vexa, on a private
// desktop, from a private PulseAudio server whose only output is a null
// sink: a tone played into it while recording is heard in the recording's
// audio track; once the server is gone, a recording says so in one log line
// and its track is silent.
//   node system_sound_recording_test.mjs <vexa> <vexa-desktop-host>
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateLog, privateHome, runTest, sleep, startVexa, vexaPort,
  waitFor } from '../support/mcp_client.mjs';
import { startDesktop } from '../support/desktop_host.mjs';

const [vexaProgram, hostProgram] = process.argv.slice(2);
const { host, desktop } = await startDesktop(hostProgram);
const home = privateHome('vexa-system-sound-');
const runtime = path.join(home.home, 'pulse');
mkdirSync(runtime, { recursive: true, mode: 0o700 });
const socket = path.join(runtime, 'native');
const soundEnv = { ...home.env, PULSE_SERVER: `unix:${socket}`, PULSE_RUNTIME_PATH: runtime };

const server = spawn('pulseaudio', ['--daemonize=no', '--exit-idle-time=-1', '-n', '--use-pid-file=no',
  '--load=module-null-sink sink_name=vexa_test_output',
  `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`], { env: soundEnv, stdio: 'ignore' });
let vexa = null;
let player = null;

// The mean loudness of a file's audio track, in dB (silence reads about -91).
const meanVolume = (file) => {
  const report = spawnSync('ffmpeg', ['-nostats', '-i', file, '-map', '0:a', '-af', 'volumedetect', '-f', 'null', '-'],
    { encoding: 'utf8' }).stderr;
  const mean = /mean_volume: (-?[\d.]+|-inf) dB/.exec(report);
  assert.ok(mean, report);
  return mean[1] === '-inf' ? -Infinity : Number(mean[1]);
};
const serverAnswers = () => {
  try {
    execFileSync('pactl', ['info'], { env: soundEnv, stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};

await runTest('system sound recording', async () => {
  await waitFor(serverAnswers, 'the sound server', 20_000);
  const tone = path.join(home.home, 'tone.wav');
  execFileSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', tone, 'synth', '60', 'sine', '440', 'vol', '0.5']);

  const vexaLog = privateLog(home);
  const log = vexaLog.fromNow();
  vexa = await startVexa(vexaProgram, home,
    { ...desktop, QT_QPA_PLATFORM: 'offscreen', PULSE_SERVER: soundEnv.PULSE_SERVER },
    { desktop: true, wrapper: vexaLog.wrapper });
  const client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-system-sound-test');
  const call = (tool, args) => callJson(client, tool, args);
  const record = async (name) => {
    assert.equal((await call('start_recording', { mode: 'display', output_name: name })).status, 'recording');
    await sleep(3000);
    const saved = await call('stop_recording', {});
    assert.equal(saved.status, 'saved', JSON.stringify(saved));
    return saved.path;
  };

  player = spawn('paplay', ['--device=vexa_test_output', tone], { env: soundEnv, stdio: 'ignore' });
  const withTone = await record('With tone');
  player.kill();
  const loud = meanVolume(withTone);
  assert.ok(loud > -30, `the tone's recording is at ${loud} dB`);
  assert.doesNotMatch(log(), /No system sound to record/);

  server.kill();
  await waitFor(() => !existsSync(socket) || !serverAnswers(), 'the sound server to end', 20_000);
  const silent = meanVolume(await record('Without server'));
  assert.ok(silent < -80, `the recording without a server is at ${silent} dB`);
  await waitFor(() => /\[recording\] No system sound to record \(.+\); the audio track stays silent/.test(log()),
    'the log line', 10_000).catch(() => assert.fail(log()));
  assert.equal(log().match(/No system sound to record/g).length, 1);
}, async () => {
  player?.kill();
  server.kill();
  await vexa?.stop();
  host.stdin.end();
  await sleep(500);
  home.remove();
});
