// The "tts" tool of the real vexa, driven by the reference SDK client in a
// fresh HOME whose ALSA default device is "null", with the speech services
// replaced by the project's stand-in on 127.0.0.1 (VEXA_TTS_BASE_URL):
// configure, speak and prefetch through each cloud provider, a dry run's
// default voice, the on-device voice with unusable models, and no key in the
// log.
//   node tts_test.mjs <vexa> <tts-stand-in>
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, privateLog, runTest, startVexa, vexaPort, waitFor }
  from '../support/mcp_client.mjs';
import { startTtsStandIn } from '../support/tts_stand_in.mjs';

const [vexaProgram, standInProgram] = process.argv.slice(2);
const home = privateHome('vexa-tts-');
const configPath = path.join(home.home, '.vexa/config.json');
const vexaLog = privateLog(home);
const logSinceStart = vexaLog.fromNow();

const standIn = await startTtsStandIn(standInProgram);
const { requests } = standIn;

let vexa = null;
let client = null;
const tts = (args) => callJson(client, 'tts', args);
const secrets = ['sk-e2e-openai-secret', 'gemini-e2e-secret', 'eleven-e2e-secret', 'reject-e2e-deepgram'];

await runTest('tts', async () => {
  writeFileSync(path.join(home.home, '.asoundrc'), 'pcm.!default { type null }\n');
  vexa = await startVexa(vexaProgram, home, { VEXA_TTS_BASE_URL: standIn.baseUrl }, { wrapper: vexaLog.wrapper });
  client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-tts-test');

  assert.deepEqual(await tts({ action: 'speak', text: 'Hello' }), { error:
    'No voice configured. Add an ElevenLabs or OpenAI API key in Settings \u2192 Voice, or set tts_provider=quarn ' +
    'after downloading the local models.' });

  assert.deepEqual(await tts({ action: 'configure', provider: 'openai', api_key: secrets[0] }),
    { status: 'configured', provider: 'openai', voices: ['coral', 'sage', 'alloy', 'nova', 'echo'] });
  const config = JSON.parse(readFileSync(configPath, 'utf8'));
  assert.equal(config.openai_api_key, secrets[0]);
  assert.equal(config.tts_provider, 'openai');
  assert.equal(config.token, vexa.config.token);
  assert.equal(config.port, vexa.config.port);
  assert.equal(statSync(configPath).mode & 0o777, 0o600);

  assert.deepEqual(await tts({ action: 'speak', text: 'Hello from the stand-in', voice: 'nova' }),
    { status: 'spoken', text: 'Hello from the stand-in', provider: 'openai' });
  assert.equal(requests.length, 1);
  assert.equal(requests[0].path, '/v1/audio/speech');
  assert.equal(requests[0].headers.authorization, `Bearer ${secrets[0]}`);
  assert.deepEqual(JSON.parse(requests[0].body),
    { model: 'gpt-4o-mini-tts', input: 'Hello from the stand-in', voice: 'nova', response_format: 'mp3' });
  assert.equal((await tts({ action: 'speak', text: 'Hello from the stand-in', voice: 'NOVA' })).status, 'spoken');
  assert.equal(requests.length, 1, 'the second speak plays from the cache');

  assert.deepEqual(await tts({ action: 'prefetch', lines: [{ text: 'Line one' }, { text: '' },
    { text: 'Line two', voice: 'sage' }] }), { status: 'prefetching', queued: 2, message:
    'Audio is being cached in the background. Proceed with your script \u2014 speak actions will wait for their ' +
    'clip if not yet ready.' });
  await waitFor(() => requests.length >= 3, 'both prefetched lines', 10_000);
  const voices = Object.fromEntries(requests.slice(1).map((r) => [JSON.parse(r.body).input, JSON.parse(r.body).voice]));
  assert.deepEqual(voices, { 'Line one': 'coral', 'Line two': 'sage' });

  // A dry run's speech without a voice is scripted with the configured provider's.
  await callJson(client, 'dry_run', { active: true });
  assert.equal((await tts({ action: 'speak', text: 'Scripted line' })).status, 'spoken');
  const dryRun = await callJson(client, 'dry_run', { active: false });
  assert.deepEqual(dryRun.script, [{ action: 'speak', text: 'Scripted line', voice: 'coral' }], JSON.stringify(dryRun));

  await tts({ action: 'configure', provider: 'gemini', api_key: secrets[1] });
  assert.equal((await tts({ action: 'speak', text: 'Gemini speaks' })).provider, 'gemini');
  const gemini = requests.at(-1);
  assert.equal(gemini.path, '/v1beta/models/gemini-2.5-flash-preview-tts:generateContent');
  assert.equal(gemini.headers['x-goog-api-key'], secrets[1]);
  assert.equal(JSON.parse(gemini.body).generationConfig.speechConfig.voiceConfig.prebuiltVoiceConfig.voiceName, 'Kore');

  await tts({ action: 'configure', provider: 'elevenlabs', api_key: secrets[2] });
  assert.equal((await tts({ action: 'speak', text: 'ElevenLabs speaks', voice: 'Sarah' })).status, 'spoken');
  const eleven = requests.at(-1);
  assert.equal(eleven.path, '/v1/text-to-speech/EXAVITQu4vr4xnSDxMaL');
  assert.equal(eleven.headers['xi-api-key'], secrets[2]);
  assert.deepEqual(JSON.parse(eleven.body), { text: 'ElevenLabs speaks', model_id: 'eleven_multilingual_v2' });

  await tts({ action: 'configure', provider: 'deepgram', api_key: secrets[3] });
  assert.deepEqual(await tts({ action: 'speak', text: 'Deepgram refuses' }), { error: 'Deepgram TTS fetch failed' });
  assert.equal(requests.at(-1).query, 'model=aura-2-thalia-en&encoding=mp3');

  const before = readFileSync(configPath, 'utf8');
  assert.deepEqual(await tts({ action: 'configure', provider: 'nobody', api_key: 'k' }),
    { error: "unknown provider 'nobody' \u2014 use elevenlabs, openai, gemini, deepgram or quarn" });
  assert.equal(readFileSync(configPath, 'utf8'), before);

  const models = path.join(home.home, '.vexa/models/quarn-tts');
  mkdirSync(models, { recursive: true });
  for (const file of ['qwen3-tts-0.6b.gguf', 'qwen3-tts-tokenizer-f16.gguf']) writeFileSync(path.join(models, file), 'no model');
  assert.equal((await tts({ action: 'configure', provider: 'quarn', api_key: 'unused' })).status, 'configured');
  assert.deepEqual(await tts({ action: 'speak', text: 'On the device' }), { error: 'Quarn TTS synthesis failed' });

  await waitFor(() => logSinceStart().includes('Prefetch progress: 2 succeeded, 0 failed of 2'), 'the prefetch log', 10_000);
  const log = logSinceStart();
  assert.match(log, /\[ERROR\]\[tts\] Deepgram HTTP 401 \(\d+ bytes\)/);
  for (const secret of secrets) assert.ok(!log.includes(secret), `the log holds ${secret}`);
}, async () => {
  await client?.close();
  await vexa?.stop();
  standIn.stop();
  home.remove();
});
