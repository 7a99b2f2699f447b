// The real vexa, in a private HOME, reads videos back over the reference SDK
// client: a video of two screens as two timed segments of their text, a
// video too long for the asked rate refused with a hint, spoken English as a
// narration script, a silent video as no speech, and the dead stretches
// around speech and a logged action as cuts.
//   node video_reading_test.mjs <vexa>
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { ffmpeg } from '../support/media.mjs';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort } from '../support/mcp_client.mjs';

const [vexaProgram] = process.argv.slice(2);

const font = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
// One screen of black lines on white for `seconds`.
const screen = (lines, seconds) => [
  ['-f', 'lavfi', '-i', `color=c=white:s=640x360:r=10:d=${seconds}`],
  lines.map((text, i) => `drawtext=fontfile=${font}:fontcolor=black:fontsize=32:x=32:y=${32 + 64 * i}:text='${text}'`).join(','),
];
const screens = async (file, list) => {
  const made = list.map(([lines, seconds]) => screen(lines, seconds));
  const graph = made.map(([, filters], i) => `[${i}:v]${filters}[s${i}]`).join(';')
    + ';' + made.map((_, i) => `[s${i}]`).join('') + `concat=n=${made.length}:v=1:a=0[v]`;
  await ffmpeg(...made.flatMap(([input]) => input), '-filter_complex', graph, '-map', '[v]', '-c:v', 'libx264',
    '-pix_fmt', 'yuv420p', file);
};
// A grey picture over `audio` (a WAV file), or over silence of `seconds`.
const withPicture = (file, seconds, audio) => ffmpeg('-f', 'lavfi', '-i', `color=c=gray:s=160x120:r=10:d=${seconds}`,
  ...(audio ? ['-i', audio, '-af', 'apad', '-t', String(seconds)] : ['-f', 'lavfi', '-i', `anullsrc=r=22050:cl=mono:d=${seconds}`]),
  '-map', '0:v', '-map', '1:a', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', file);
// espeak-ng's speech after `before` seconds of silence.
const speech = async (file, before, sentence) => {
  const raw = `${file}.raw.wav`;
  execFileSync('espeak-ng', ['-v', 'en-us', '-s', '140', '-w', raw, sentence]);
  await ffmpeg('-f', 'lavfi', '-i', `anullsrc=r=22050:cl=mono:d=${before}`, '-i', raw,
    '-filter_complex', '[0:a][1:a]concat=n=2:v=0:a=1[a]', '-map', '[a]', file);
};

const home = privateHome('vexa-video-reading-');
const media = (name) => path.join(home.home, name);

let server = null;
await runTest('videos read back over MCP', async () => {
  await screens(media('two-screens.mp4'), [
    [['Welcome back', 'Sign in to continue'], 2],
    [['Account settings', 'Change password'], 2],
  ]);
  await ffmpeg('-f', 'lavfi', '-i', 'color=c=black:s=16x16:r=1:d=2001', '-c:v', 'libx264', '-pix_fmt', 'yuv420p',
    media('long.mp4'));
  await speech(media('spoken.wav'), 1.5, 'Open the settings page and turn on dark mode.');
  await withPicture(media('spoken.mp4'), 14, media('spoken.wav'));
  await withPicture(media('silent.mp4'), 4);
  writeFileSync(media('spoken.actions.jsonl'), `${JSON.stringify({ kind: 'tool', t: 9, tool: 'web.click' })}\n`);

  server = await startVexa(vexaProgram, home);
  const client = await connectClient(httpTransport(vexaPort, server.config.token), 'vexa-video-reading-test');
  const recording = (args) => callJson(client, 'recording', args);

  // Two screens, two frames a second: each screen once, with its text.
  const read = await recording({ action: 'read', input: '~/two-screens.mp4' });
  assert.equal(read.input, media('two-screens.mp4'), JSON.stringify(read));
  assert.equal(read.fps_sampled, 2);
  assert.equal(read.frames_sampled, 9);
  assert.equal(read.duration, 4);
  assert.deepEqual(read.segments, [
    { t_start: 0, t_end: 1.5, text: ['Welcome back', 'Sign in to continue'] },
    { t_start: 2, t_end: 3.9, text: ['Account settings', 'Change password'] },
  ]);

  // An error with a hint arrives as the whole object's text.
  const tooLong = await recording({ action: 'read', input: media('long.mp4'), fps: 10 });
  assert.deepEqual(JSON.parse(tooLong.error), {
    error: `video too long to sample: 2001s at 10.0 fps would be ${Math.floor(2001 / (1 / 10)) + 1} frames (max 20000)`,
    hint: 'call with a lower fps (e.g. fps: 1.0) or trim the input first',
  });

  const script = await recording({ action: 'transcribe', input: media('spoken.mp4') });
  assert.equal(script.status, 'ok', JSON.stringify(script));
  assert.equal(script.line_count, script.script.length);
  assert.ok(script.word_count >= 5, JSON.stringify(script));
  assert.ok(Math.abs(script.script[0].t - 1.5) < 0.6, JSON.stringify(script.script));
  assert.match(script.hint, /^Pass `script` straight to/);
  assert.deepEqual(await recording({ action: 'transcribe', input: media('silent.mp4') }), {
    error: 'no speech detected (or no speech recogniser) \u2014 confirm pocketsphinx and its English model are installed',
  });

  // Alive: the speech (about 1.5 s to 4.5 s) and the click at 9 s, each padded.
  const cuts = await recording({ action: 'suggest_cuts', input: media('spoken.mp4') });
  assert.equal(cuts.status, 'ok', JSON.stringify(cuts));
  assert.equal(cuts.duration, 14);
  assert.equal(cuts.cuts.length, 2, JSON.stringify(cuts));
  const [between, trailing] = cuts.cuts;
  assert.ok(between.t_start > 3.5 && between.t_start < 6.5, JSON.stringify(between));
  assert.equal(between.t_end, 8.5);
  assert.match(between.reason, /^no narration, no action \(\d\.\ds\)$/);
  assert.deepEqual(trailing, { t_start: 10, t_end: 14, duration: 4, reason: 'trailing dead time (4.0s)' });

  const refusals = [
    [{ action: 'read' }, 'read requires `input` \u2014 absolute path to an .mp4 (or any FFmpeg-readable video)'],
    [{ action: 'suggest_cuts', input: '~/gone.mp4' }, `input not found: ${media('gone.mp4')}`],
    [{ action: 'read', input: media('spoken.actions.jsonl') }, null],
    [{ action: 'transcode' }, "recording: unknown action 'transcode'"],
  ];
  for (const [args, error] of refusals) {
    const answer = await recording(args);
    if (error) assert.deepEqual(answer, { error }, JSON.stringify(args));
    else assert.match(answer.error, /^could not read duration from /, JSON.stringify(answer));
  }
  await client.close();
}, async () => {
  await server?.stop();
  home.remove();
});
