// The real vexa, started in a private HOME whose extensions.json lists the
// reference "everything" and "filesystem" servers, the scripted server, a
// program that does not exist, a disabled entry and one whose folder is
// missing: the reference SDK client sees them in the instructions and calls
// their tools over HTTP, and gets what the servers answer their own SDK
// client directly.
//   node extensions_sdk_test.mjs <vexa> <scripted server>
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { Client, connectClient, httpTransport, loadSdk, packages, privateHome, runTest, startVexa, vexaPort, waitFor } from '../support/mcp_client.mjs';

const { StdioClientTransport } = await loadSdk('client/stdio.js');

const [vexaProgram, scriptedServer] = process.argv.slice(2);

const home = privateHome('vexa-extensions-');
mkdirSync(path.join(home.home, '.vexa'), { mode: 0o700 });
const everything = path.join(packages, 'node_modules/.bin/mcp-server-everything');
const filesystem = path.join(packages, 'node_modules/.bin/mcp-server-filesystem');
const shared = path.join(home.home, 'shared');
mkdirSync(shared);
writeFileSync(path.join(shared, 'notes.txt'), 'first line\nzweite Zeile é\n');
writeFileSync(path.join(home.home, '.vexa/extensions.json'), JSON.stringify([
  { id: 'everything', description: 'Reference server.', command: everything, env: { VEXA_EXT_MARK: 'from the manifest' } },
  { id: 'files', description: 'Files in one folder.', command: filesystem, args: [shared] },
  { id: 'scripted', description: 'Scripted server.', command: 'node', args: [scriptedServer, 'lines'] },
  { id: 'missing', description: 'Not installed.', command: 'vexa-no-such-mcp-server' },
  { id: 'off', description: 'Disabled.', command: 'node', enabled: false },
  { id: 'nofolder', description: 'Folder gone.', command: 'node', cwd: path.join(home.home, 'gone') },
]), { mode: 0o600 });

let server = null;
await runTest('extensions over MCP', async () => {
  server = await startVexa(vexaProgram, home);
  // Extensions start one after the other once the server listens.
  let instructions = '';
  await waitFor(async () => {
    const probe = await connectClient(httpTransport(vexaPort, server.config.token), 'vexa-extensions-probe');
    instructions = probe.getInstructions() ?? '';
    await probe.close();
    return instructions.includes('ext.scripted.');
  }, 'the extensions to start', 60_000);
  const lines = instructions.split('\n').filter((l) => l.startsWith('- `'));
  assert.deepEqual(lines.slice(-5), [
    '- `everything` — Reference server. Tools: ext.everything.echo, ext.everything.get-annotated-message, ext.everything.get-env, ext.everything.get-resource-links',
    '- `files` — Files in one folder. Tools: ext.files.create_directory, ext.files.directory_tree, ext.files.edit_file, ext.files.get_file_info',
    '- `missing` — Not installed. Tools: ',
    '- `nofolder` — Folder gone. Tools: ',
    '- `scripted` — Scripted server. Tools: ext.scripted.badresult, ext.scripted.closein, ext.scripted.cwd, ext.scripted.echo',
  ]);
  assert.ok(!instructions.includes('`off`'));

  const client = await connectClient(httpTransport(vexaPort, server.config.token), 'vexa-extensions-test');
  const call = (name, args = {}) => client.callTool({ name, arguments: args });

  assert.deepEqual((await call('ext.everything.echo', { message: 'hi' })).content, [{ type: 'text', text: 'Echo: hi' }]);
  const env = JSON.parse((await call('ext.everything.get-env')).content[0].text);
  assert.equal(env.VEXA_EXT_MARK, 'from the manifest');

  // The filesystem server's results, errors included, arrive as it answers
  // its own SDK client.
  const direct = new Client({ name: 'vexa-extensions-direct', version: '1.0.0' });
  await direct.connect(new StdioClientTransport({ command: filesystem, args: [shared], stderr: 'ignore' }));
  try {
    for (const args of [{ path: path.join(shared, 'notes.txt') }, { path: path.join(shared, 'notes.txt'), head: 1 },
                        { path: path.join(home.home, '.vexa/extensions.json') }, { path: path.join(shared, 'none.txt') }]) {
      const expected = await direct.callTool({ name: 'read_text_file', arguments: args });
      assert.deepEqual(await call('ext.files.read_text_file', args), expected);
    }
    const read = await call('ext.files.read_text_file', { path: path.join(shared, 'notes.txt') });
    assert.equal(read.content[0].text, 'first line\nzweite Zeile é\n');
    const outside = await call('ext.files.read_text_file', { path: path.join(home.home, '.vexa/extensions.json') });
    assert.equal(outside.isError, true);
    assert.match(outside.content[0].text, /outside allowed directories/);
  } finally {
    await direct.close();
  }

  // A long operation in flight does not hold other calls on the same server.
  let longEnded = false;
  const long = call('ext.everything.trigger-long-running-operation', { duration: 3, steps: 3 })
    .finally(() => { longEnded = true; });
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual((await call('ext.everything.echo', { message: 'meanwhile' })).content[0].text, 'Echo: meanwhile');
  assert.ok(!longEnded, 'echo waited for the long operation');
  assert.match((await long).content[0].text, /Long running operation completed/);

  const failed = await call('ext.scripted.iserror');
  assert.equal(failed.isError, true);
  assert.deepEqual(failed.content, [{ type: 'text', text: 'no' }]);
  const broken = await call('ext.scripted.fail');
  assert.equal(broken.isError, true);
  assert.match(broken.content[0].text, /extension 'scripted': broken/);

  assert.equal((await call('ext.scripted.exitsoon')).content[0].text, 'bye');
  let gone = null;
  await waitFor(async () => (gone = await call('ext.scripted.echo', { text: 'x' })).isError, 'the scripted server to end', 10_000);
  assert.equal(gone.isError, true);
  assert.match(gone.content[0].text, /extension 'scripted' is not running/);
  await client.close();
}, async () => {
  await server?.stop();
  home.remove();
});
