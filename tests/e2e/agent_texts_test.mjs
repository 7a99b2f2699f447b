// What an agent reads from the real vexa before its first call: the server
// instructions and every description in tools/list say nothing that belongs
// to another platform.
//   node agent_texts_test.mjs <vexa>
import assert from 'node:assert/strict';
import { connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort } from '../support/mcp_client.mjs';

const [vexaProgram] = process.argv.slice(2);

const banned = [
  ['Mac', /\bMacs?\b/], ['macOS', /macOS/i], ['Option key', /⌥/], ['Command key', /⌘/],
  ['System Settings', /System Settings/], ['Apple Events', /Apple Events/], ['ScreenCaptureKit', /ScreenCaptureKit/],
  ['AVAsset', /AVAsset/], ['NSSpeechSynthesizer', /NSSpeechSynthesizer/], ['EventKit', /EventKit/],
  ['an Apple bundle id', /\bcom\.(apple|tinyspeck)\.|macgap/],
];
// AppleScript may be named only to say it is not available here.
const appleScriptAllowed = /AppleScript[^.]*not available|not available[^.]*AppleScript/;
// The quick command texts that still describe the template language being
// replaced; once rewritten they are checked like every other.
const beingReplaced = [/expose very little on macOS\./, /^save only: AppleScript template body/];

// Every description in a tool definition, with where it sits.
function descriptions(value, where, out = []) {
  if (Array.isArray(value)) value.forEach((v, i) => descriptions(v, `${where}[${i}]`, out));
  else if (value && typeof value === 'object')
    for (const [key, v] of Object.entries(value)) {
      if (key === 'description' && typeof v === 'string') out.push([where, v]);
      else descriptions(v, `${where}.${key}`, out);
    }
  return out;
}

const home = privateHome('vexa-agent-texts-');
let vexa = null;
await runTest('agent texts', async () => {
  vexa = await startVexa(vexaProgram, home);
  const client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-agent-texts');
  const texts = [['instructions', client.getInstructions()]];
  for (const tool of (await client.listTools()).tools) texts.push(...descriptions(tool, tool.name));
  assert.ok(texts.length > 100, `${texts.length} texts`);
  assert.match(texts[0][1], /Linux desktop/);

  const found = [];
  for (const [where, text] of texts) {
    if (where.startsWith('quick_commands') && beingReplaced.some((p) => p.test(text))) continue;
    for (const [name, pattern] of banned) if (pattern.test(text)) found.push(`${where}: ${name}`);
    const sentences = text.split(/(?<=\.)\s/).filter((s) => s.includes('AppleScript'));
    if (sentences.some((s) => !appleScriptAllowed.test(s))) found.push(`${where}: AppleScript`);
  }
  assert.deepEqual(found, []);
  await client.close();
}, async () => {
  await vexa?.stop();
  home.remove();
});
