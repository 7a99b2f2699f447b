// The on-device voice of the real vexa, driven by the reference SDK client:
// a generated model pair in a fresh HOME's ~/.vexa/models/quarn-tts, ALSA's
// default device set to "null", then "tts" configure, speak and prefetch
// with provider "quarn", each synthesised by the engine linked into vexa.
//   node quarn_voice_test.mjs <vexa> <make_quarn_model.py>
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateLog, privateHome, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';

const [vexaProgram, generator] = process.argv.slice(2);
const home = privateHome('vexa-quarn-');
const vexaLog = privateLog(home);
const logSinceStart = vexaLog.fromNow();

// The talker that stops once its text is spoken, and the codec that decodes
// a frame to 4 samples: real synthesis at a test's cost.
execFileSync('/usr/bin/python3', [generator, path.join(home.home, '.vexa/models/quarn-tts'), '--stop-after-text',
  '--cheap-codec'], { stdio: ['ignore', 'ignore', 'inherit'] });

const voiceIds = ['en-james', 'en-sophie', 'es-carlos', 'es-lucia', 'fr-pierre', 'fr-claire', 'de-hans', 'de-fritz',
  'de-klaus', 'de-heidi', 'de-anna', 'ja-haruto', 'ja-ken', 'ja-ryo', 'ja-yuki', 'ja-sakura', 'ja-aoi', 'ko-joon',
  'ko-minji', 'ru-misha', 'ru-dima', 'ru-anna', 'zh-wei', 'zh-lian', 'zh-mei', 'zh-yue'];

let vexa = null;
let client = null;
const tts = (args) => callJson(client, 'tts', args);

await runTest('quarn voice', async () => {
  writeFileSync(path.join(home.home, '.asoundrc'), 'pcm.!default { type null }\n');
  vexa = await startVexa(vexaProgram, home, {}, { wrapper: vexaLog.wrapper });
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-quarn-test');

  assert.deepEqual(await tts({ action: 'configure', provider: 'quarn', api_key: 'unused' }),
    { status: 'configured', provider: 'quarn', voices: voiceIds });

  assert.deepEqual(await tts({ action: 'speak', text: 'Hello from the device.' }),
    { status: 'spoken', text: 'Hello from the device.', provider: 'quarn' });
  assert.deepEqual(await tts({ action: 'speak', text: 'Guten Tag, Anna.', voice: 'de-anna' }),
    { status: 'spoken', text: 'Guten Tag, Anna.', provider: 'quarn' });

  assert.deepEqual(await tts({ action: 'prefetch', lines: [{ text: 'First line to cache.' },
    { text: 'Second line, in Russian.', voice: 'ru-misha' }] }), { status: 'prefetching', queued: 2, message:
    'Audio is being cached in the background. Proceed with your script \u2014 speak actions will wait for their ' +
    'clip if not yet ready.' });
  await waitFor(() => logSinceStart().includes('Prefetch progress: 2 succeeded, 0 failed of 2'), 'the prefetch', 60_000);
  assert.deepEqual(await tts({ action: 'speak', text: 'Second line, in Russian.', voice: 'ru-misha' }),
    { status: 'spoken', text: 'Second line, in Russian.', provider: 'quarn' });

  const log = logSinceStart();
  assert.equal(log.split('[tts] local voice engine ready').length - 1, 1, 'one engine, made once');
  assert.ok(!log.includes('qtts_synthesize failed'), log);
}, async () => {
  await client?.close();
  await vexa?.stop();
  home.remove();
});
