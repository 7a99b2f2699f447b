// The real vexa with its automation Chromium on a page, held until something
// ends this script: what a test that starts them has running when it is ended
// from outside.
//   node held_vexa.mjs <vexa> <file>
// Writes vexa's process id to <file> once the page shows.
import { writeFileSync } from 'node:fs';
import { callJson, connectClient, httpTransport, privateHome, startVexa, vexaPort } from './mcp_client.mjs';
import { closedNetworkChromium, fixtureSite } from './web_fixture.mjs';

const [vexaProgram, startedFile] = process.argv.slice(2);
const site = await fixtureSite({ '/held.html': '<title>Held</title>' });
const home = privateHome('vexa-held-');
const vexa = await startVexa(vexaProgram, home, closedNetworkChromium(home).env);
const client = await connectClient(httpTransport(vexaPort, vexa.config.token), 'vexa-held');
const started = await callJson(client, 'web', { action: 'start', url: site.url('/held.html') });
if (started.title !== 'Held') throw new Error(`no page in vexa's Chromium: ${JSON.stringify(started)}`);
writeFileSync(startedFile, String(vexa.vexa.pid));
setInterval(() => {}, 60_000);
