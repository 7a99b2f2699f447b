// What the web tests share: Vexa's own Chromium kept off the network, and a
// small site on 127.0.0.1.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

// The launcher takes the first Chromium on PATH: a wrapper in the private
// HOME adds what the launcher leaves to the network's owner.
export function closedNetworkChromium(home) {
  const real = execFileSync('sh', ['-c', 'command -v chromium || command -v google-chrome'], { encoding: 'utf8' }).trim();
  const dir = path.join(home.home, 'bin');
  mkdirSync(dir, { recursive: true });
  const executable = path.join(dir, 'chromium');
  writeFileSync(executable, `#!/bin/sh\nexec ${JSON.stringify(real)} --disable-quic --disable-background-networking ` +
    '--disable-component-update --no-first-run "$@"\n');
  chmodSync(executable, 0o700);
  return { executable, env: { PATH: `${dir}:${process.env.PATH}` } };
}

// Pages by path: { '/a.html': '<title>Alpha</title>…' }; a page may also be
// { status, body }, or a function that answers (request, response) itself.
export async function fixtureSite(pages) {
  const server = http.createServer((request, response) => {
    const page = pages[new URL(request.url, 'http://127.0.0.1').pathname];
    if (typeof page === 'function') return page(request, response);
    const { status, body } = typeof page === 'object' ? page : { status: page === undefined ? 404 : 200, body: page };
    response.writeHead(status, { 'content-type': 'text/html; charset=utf-8' });
    response.end(body ?? '<title>Missing</title>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  // Closing drops the browser's kept-alive connections rather than waiting on them.
  const close = () => new Promise((resolve) => {
    server.close(resolve);
    server.closeAllConnections();
  });
  return { port, url: (p) => `http://127.0.0.1:${port}${p}`, close };
}

// The page at the address loaded afresh through `web` (a call of the web
// tool), and its scanned tool whose label is given.
export async function startWithTool(web, url, label) {
  const started = await web({ action: 'start', url });
  assert.equal(started.error, undefined, JSON.stringify(started));
  const tool = started.tools.find((t) => t.label === label);
  assert.ok(tool, `${label} among ${JSON.stringify(started.tools.map((t) => t.label))}`);
  return tool;
}

// A loopback port that nothing listens on.
export async function refusedPort() {
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

// The main process of the automation Chromium vexa runs in a private HOME:
// the one on its default profile, without --type=.
export function automationChromium(home) {
  const profile = path.join(home.home, '.local/share/Vexa/cdp-profiles/default');
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let args;
    try {
      args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;
    }
    if (args.includes(`--user-data-dir=${profile}`) && !args.some((a) => a.startsWith('--type='))) return Number(entry);
  }
  return null;
}
