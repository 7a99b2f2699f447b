// Another local process that floods a port with idle connections: it opens
// as many as it can (up to a ceiling, or until it runs out of descriptors),
// sends nothing, holds them, and opens a new one for each the server closes.
// It reports its figures on standard output, one JSON line every 200 ms.
//   startConnectionFlood(port, { ceiling }) from a test or benchmark, or
//   node connection_flood.mjs <port> <ceiling>   (ends when stdin closes)
import { spawn } from 'node:child_process';
import net from 'node:net';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

// Far beyond the descriptor limits the tests give the server, yet short of
// the machine's ephemeral ports, which other programs need meanwhile.
const defaultCeiling = 10_000;

// Starts the flood in a process of its own. `figures()` is its latest report:
// holding (sockets open, connected or still connecting), connected, shed
// (connections the server closed) and outOfDescriptors (the flood's own
// limit was reached). `until(predicate)` waits for a report that satisfies it.
export function startConnectionFlood(port, { ceiling = defaultCeiling } = {}) {
  const child = spawn(process.execPath, [fileURLToPath(import.meta.url), String(port), String(ceiling)],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  let latest = { holding: 0, connected: 0, shed: 0, outOfDescriptors: false };
  const waiters = new Set();
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    latest = JSON.parse(line);
    for (const waiter of waiters) waiter();
  });
  const ended = new Promise((resolve) => child.on('exit', resolve));
  return {
    figures: () => latest,
    until: (predicate, what, ms) => new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        waiters.delete(check);
        reject(new Error(`timed out waiting for the flood to ${what}: ${JSON.stringify(latest)}`));
      }, ms);
      const check = () => {
        if (!predicate(latest)) return;
        clearTimeout(timer);
        waiters.delete(check);
        resolve(latest);
      };
      waiters.add(check);
      check();
    }),
    stop: async () => {
      child.stdin.end();
      await ended;
    },
  };
}

function flood(port, ceiling) {
  const figures = { holding: 0, connected: 0, shed: 0, outOfDescriptors: false };
  const sockets = new Set();
  let limit = ceiling;
  let stopping = false;

  const open = () => {
    if (stopping || figures.holding >= limit) return;
    const socket = net.connect(port, '127.0.0.1');
    ++figures.holding;
    sockets.add(socket);
    let connected = false;
    let failed = false;
    socket.on('connect', () => {
      connected = true;
      ++figures.connected;
    });
    socket.on('error', (error) => {
      // Out of descriptors: hold what is open, and open again as the server closes.
      if (error.code === 'EMFILE' || error.code === 'ENFILE') {
        failed = true;
        figures.outOfDescriptors = true;
        --figures.holding;
        limit = Math.min(limit, figures.holding);
      }
    });
    socket.on('close', () => {
      sockets.delete(socket);
      if (failed) return;
      --figures.holding;
      if (connected) {
        --figures.connected;
        ++figures.shed;
        setImmediate(open);
      } else {
        setTimeout(open, 50);  // refused or timed out: no busy loop
      }
    });
  };

  for (let i = 0; i < ceiling; ++i) open();
  const report = setInterval(() => process.stdout.write(JSON.stringify(figures) + '\n'), 200);
  process.stdin.resume();
  process.stdin.on('end', () => {
    stopping = true;
    clearInterval(report);
    // A reset leaves no TIME_WAIT behind on the flooded port.
    for (const socket of sockets) socket.resetAndDestroy();
    setTimeout(() => process.exit(0), 100);
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) flood(Number(process.argv[2]), Number(process.argv[3]));
