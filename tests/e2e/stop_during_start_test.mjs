// The real vexa stopped by SIGTERM or SIGINT at a spread of moments of its
// start, each in a fresh HOME without a display, as a user's Ctrl+C or the
// bridge stopping a vexa it just launched does: every end is status 0 with
// the log written, or death by the signal before vexa has set up its handlers;
// never a crash while the start-up's background work still runs.
//   node stop_during_start_test.mjs <vexa>
import assert from 'node:assert/strict';
import { headlessEnv, runTest } from '../support/mcp_client.mjs';
import { stopDuringStart, unsoundEnd } from '../support/stop_during_start.mjs';

const [vexaProgram] = process.argv.slice(2);

// Moments after the spawn, and after the start-up has begun its background
// work (the configuration is written just before it), where the skills'
// refresh, the warm-ups and the extensions' start are under way.
const afterSpawn = [50, 100, 150, 200, 300, 400, 500, 600, 800, 1000, 1250, 1500];
const afterConfig = [0, 10, 25, 50, 100, 200];
const tries = [afterSpawn.map((delayMs) => ({ delayMs })), afterConfig.map((afterConfigMs) => ({ afterConfigMs }))]
  .flatMap((moments) => moments.flatMap((moment) => [{ ...moment, signal: 'SIGTERM' }, { ...moment, signal: 'SIGINT' }]));

await runTest('stop during start', async () => {
  const faults = [];
  for (const moment of tries) {
    const result = await stopDuringStart(vexaProgram, { ...moment, env: (home) => headlessEnv(home) });
    const fault = unsoundEnd(result);
    if (fault) faults.push(`${result.signal} ${result.moment}: ${fault}`);
    // Those stops reached the start-up itself, however slowly vexa came to it.
    else if (moment.afterConfigMs !== undefined && !result.configWritten)
      faults.push(`${result.signal} ${result.moment}: no configuration was written`);
  }
  assert.deepEqual(faults, []);
});
