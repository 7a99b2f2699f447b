// The real vexa, in a private HOME, revoices a video over MCP: a first call
// recognises the speech (pocketsphinx) and answers the preview and prompt
// with the human gate open, buying no speech; after the gate is resumed an
// approved call narrates the transcript with the stand-in of a cloud speech
// provider on 127.0.0.1, and the narrated video keeps none of the source's
// own sound.
//   node revoice_test.mjs <vexa> <tts-stand-in>
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { ffmpeg, probe } from '../support/media.mjs';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort } from '../support/mcp_client.mjs';
import { startTtsStandIn } from '../support/tts_stand_in.mjs';

const [vexaProgram, standInProgram] = process.argv.slice(2);

// The loudest sample, in dB, between `from` and `to` seconds of a file's sound.
const loudest = (file, from, to) => {
  const out = spawnSync('ffmpeg', ['-nostdin', '-ss', String(from), '-t', String(to - from), '-i', file, '-map', '0:a',
    '-af', 'volumedetect', '-f', 'null', '-'], { encoding: 'utf8' }).stderr;
  const found = out.match(/max_volume: (-?[\d.]+|-inf) dB/);
  return found && found[1] !== '-inf' ? Number(found[1]) : -Infinity;
};

const standIn = await startTtsStandIn(standInProgram);
const home = privateHome('vexa-revoice-');
const media = (name) => path.join(home.home, name);

let vexa = null;
let client = null;
await runTest('revoice a video over MCP', async () => {
  // One spoken sentence from 1 s, over a grey picture of 8 s.
  execFileSync('espeak-ng', ['-v', 'en-us', '-s', '140', '-w', media('raw.wav'), 'Open the settings page and turn on dark mode.']);
  await ffmpeg('-f', 'lavfi', '-i', 'color=c=gray:s=320x240:r=30:d=8', '-f', 'lavfi', '-i', 'anullsrc=r=22050:cl=mono:d=1',
    '-i', media('raw.wav'), '-filter_complex', '[1:a][2:a]concat=n=2:v=0:a=1,apad[a]', '-map', '0:v', '-map', '[a]',
    '-t', '8', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', media('demo.mp4'));
  assert.ok(loudest(media('demo.mp4'), 2.5, 4.5) > -30, 'the source speaks');

  vexa = await startVexa(vexaProgram, home, { VEXA_TTS_BASE_URL: standIn.baseUrl });
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-revoice-test');
  const recording = (args) => callJson(client, 'recording', args);
  assert.equal((await callJson(client, 'tts', { action: 'configure', provider: 'openai', api_key: 'sk-e2e-revoice' }))
    .status, 'configured');

  const asked = await recording({ action: 'revoice', input: '~/demo.mp4', voice: 'nova' });
  assert.equal(asked.status, 'awaiting_human', JSON.stringify(asked));
  assert.equal(asked.reason, 'revoice_approval');
  const { line_count: lines, lines: previewLines } = asked.preview;
  assert.ok(lines >= 1 && previewLines.length === lines, JSON.stringify(asked.preview));
  assert.ok(Math.abs(previewLines[0].t - 1) < 0.6, JSON.stringify(previewLines));
  assert.match(asked.prompt, new RegExp(`^Revoice demo\\.mp4 with nova: ${lines} lines \\(\\d+ words\\)\\. `
    + 'Source audio will be muted; TTS replaces it\\. Approve to burn TTS credit and render\\.$'));
  assert.equal(asked.hint, 'Paste this preview to the user. Only call revoice with `approved: true` after explicit '
    + 'confirmation. Call `web resume` first to clear the gate.');
  assert.equal(standIn.requests.length, 0, 'no speech is bought before approval');
  assert.equal((await recording({ action: 'revoice', input: media('demo.mp4'), approved: true })).status,
    'awaiting_human', 'no resume, no approval');

  assert.equal((await callJson(client, 'web', { action: 'resume' })).status, 'resumed');
  const done = await recording({ action: 'revoice', input: media('demo.mp4'), voice: 'nova', approved: true });
  assert.equal(done.status, 'ok', JSON.stringify(done));
  const output = media('demo.narrated.mp4');
  assert.equal(done.output, output);
  assert.ok(existsSync(output));
  assert.ok(standIn.requests.length >= 1);
  assert.ok(Math.abs(Number((await probe(output)).format.duration) - 8) < 0.2);
  // The stand-in's short clips play at the lines' starts; the source's
  // speech after them is gone.
  assert.ok(loudest(output, 2.5, 4.5) < -60, `source sound remains: ${loudest(output, 2.5, 4.5)} dB`);

  assert.deepEqual(await recording({ action: 'revoice' }),
    { error: 'revoice requires `input` \u2014 absolute path to an .mp4 with speech' });
  assert.deepEqual(await recording({ action: 'revoice', input: media('demo.mp4'), background: 'Neon' }),
    { error: "unknown background preset 'Neon'" });
}, async () => {
  await client?.close().catch(() => {});
  await vexa?.stop();
  standIn.stop();
  home.remove();
});
