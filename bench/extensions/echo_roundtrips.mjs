// ext.everything.echo round trips per second through the real vexa over
// loopback HTTP (the SDK's client), against the SDK's own stdio client
// calling the same reference server directly, in the same run; and, for
// scale, a built-in tool's call through vexa, which pays the extension
// offer's one lookup.
//   node echo_roundtrips.mjs <vexa> [seconds per measurement]
// vexa listens on its fixed port: run this where no other vexa does.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Client, connectClient, httpTransport, loadSdk, packages, privateHome, startVexa, vexaPort, waitFor } from '../../tests/support/mcp_client.mjs';

const { StdioClientTransport } = await loadSdk('client/stdio.js');
const [vexaProgram, secondsText] = process.argv.slice(2);
const seconds = Number(secondsText ?? 5);
const everything = path.join(packages, 'node_modules/.bin/mcp-server-everything');

async function measure(name, call) {
  for (let i = 0; i < 200; i++) await call();  // warm up
  let count = 0;
  const start = process.hrtime.bigint();
  const end = start + BigInt(seconds * 1e9);
  while (process.hrtime.bigint() < end) {
    await call();
    count++;
  }
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  const rate = count / elapsed;
  console.log(`${name}: ${rate.toFixed(0)} round trips/s, ${(1e6 / rate).toFixed(0)} µs each (${count} in ${elapsed.toFixed(2)} s)`);
  return rate;
}

const home = privateHome('vexa-extensions-bench-');
mkdirSync(path.join(home.home, '.vexa'), { mode: 0o700 });
writeFileSync(path.join(home.home, '.vexa/extensions.json'),
  JSON.stringify([{ id: 'everything', description: 'Reference server.', command: everything }]), { mode: 0o600 });
let server = null;
let failed = false;
try {
  server = await startVexa(vexaProgram, home);
  const client = await connectClient(httpTransport(vexaPort, server.config.token), 'vexa-extensions-bench');
  const echo = { name: 'ext.everything.echo', arguments: { message: 'hello' } };
  await waitFor(async () => !(await client.callTool(echo)).isError, 'the extension to start', 60_000);

  const direct = new Client({ name: 'vexa-extensions-bench-direct', version: '1.0.0' });
  await direct.connect(new StdioClientTransport({ command: everything, stderr: 'ignore' }));
  const throughVexa = await measure('ext.everything.echo through vexa (HTTP)', () => client.callTool(echo));
  const directly = await measure('echo on server-everything directly (stdio)', () =>
    direct.callTool({ name: 'echo', arguments: { message: 'hello' } }));
  console.log(`ratio through vexa / directly: ${(throughVexa / directly).toFixed(2)}`);
  await measure('built-in tool through vexa (session, an unknown action)', () =>
    client.callTool({ name: 'session', arguments: { action: 'none' } }));
  await direct.close();
  await client.close();
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  await server?.stop();
  home.remove();
}
process.exit(failed ? 1 : 0);
