// One step of the other browser MCP servers on one page, for the benchmarks
// that set vexa's figures beside theirs: the snapshot, the screenshot, or,
// on the scenario page, the click of "Check availability" and the typing of
// a name into "Full name". Each server runs its own headless Chromium with a
// fresh profile, loads the page, and answers the step's tool `rounds` times
// after one warm-up. Before each click the status line is set back and a
// snapshot taken for the button's reference, before each typing the field
// emptied, none of it timed. Prints one JSON line per server:
//   {"peer", "ms": [...], "chars"} or {"peer", "skipped": reason}
//   node peer_step.mjs <chromium> <url> <rounds> [snapshot|screenshot|click|type]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { browserPeers, connectPeer, isInstalled, refOf, textOf } from './browser_peers.mjs';

const [chromium, url, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText ?? 10);
const step = process.argv[5] ?? 'snapshot';

// A screenshot's size is its image's Base64 text.
const charsOf = (result) => (step === 'screenshot'
  ? result.content.filter((c) => c.type === 'image').reduce((n, c) => n + c.data.length, 0)
  : textOf(result).length);

const toolOf = {
  snapshot: (server) => server.snapshot[0],
  screenshot: (server) => server.screenshot[0],
  click: (server) => server.click('')[0],
  type: (server) => server.type('', '')[0],
};
// What one round does untimed, then the call it times.
const rounder = {
  snapshot: (server) => async () => server.snapshot,
  screenshot: (server) => async () => server.screenshot,
  click: (server, peer) => async () => {
    await peer.call(server.evaluate("() => { document.getElementById('status').textContent = 'Not checked yet'; }"));
    return server.click(await refOf(server, peer, 'button', 'Check availability'));
  },
  type: (server, peer) => async () => {
    await peer.call(server.evaluate("() => { document.getElementById('name').value = ''; }"));
    return server.type(await refOf(server, peer, 'textbox', 'Full name'), 'Ada Lovelace');
  },
};
// What the step must have done to the page, read after the last round.
const effect = {
  click: ["() => document.getElementById('status').textContent", 'Available: 3 in stock'],
  type: ["() => document.getElementById('name').value", 'Ada Lovelace'],
};

for (let k = 0; k < 2; ++k) {
  const profile = mkdtempSync(path.join(tmpdir(), 'vexa-peer-profile-'));
  const server = browserPeers(chromium, profile)[k];
  const peerName = `${server.name} ${toolOf[step](server)}`;
  if (!isInstalled(server)) {
    console.log(JSON.stringify({ peer: peerName, skipped: 'not installed' }));
    rmSync(profile, { recursive: true, force: true });
    continue;
  }
  let peer;
  try {
    peer = await connectPeer(server, 'vexa-peer-step-bench');
    await peer.call(server.navigate(url), { timeout: 120_000 });
    const round = rounder[step](server, peer);
    let chars = charsOf(await peer.call(await round()));
    const ms = [];
    for (let i = 0; i < rounds; ++i) {
      const call = await round();
      const t0 = performance.now();
      const result = await peer.call(call);
      ms.push(performance.now() - t0);
      chars = charsOf(result);
    }
    if (effect[step]) {
      const [read, expected] = effect[step];
      const seen = textOf(await peer.call(server.evaluate(read)));
      if (!seen.includes(expected)) throw new Error(`the ${step} left ${seen.slice(0, 200)}`);
    }
    console.log(JSON.stringify({ peer: peerName, ms, chars }));
  } catch (error) {
    console.log(JSON.stringify({ peer: peerName, skipped: String(error.message ?? error) }));
  } finally {
    await peer?.close();
    rmSync(profile, { recursive: true, force: true });
  }
}
