// The speech services' stand-in for whole-system tests: the tts-stand-in
// program on 127.0.0.1, with every request it received, in order.
import { spawn } from 'node:child_process';
import readline from 'node:readline';

export async function startTtsStandIn(program) {
  const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const requests = [];
  const port = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const listening = line.match(/^port (\d+)$/);
      if (listening) resolve(Number(listening[1]));
      else requests.push(JSON.parse(line));
    });
    child.on('exit', (code) => reject(new Error(`stand-in exited with ${code}`)));
  });
  return { port, requests, baseUrl: `http://127.0.0.1:${port}`, stop: () => child.stdin.end() };
}
