// The same round trip as the C++ client's, through the npm reference client:
// node cri_roundtrip.js <port> <targetId> <rounds>; prints {"median","p99"} in microseconds.
const CDP = require('chrome-remote-interface');

(async () => {
  const [port, target, rounds] = [Number(process.argv[2]), process.argv[3], Number(process.argv[4])];
  const client = await CDP({ host: '127.0.0.1', port, target, local: true });
  const evaluate = () => client.Runtime.evaluate({ expression: '1+1', returnByValue: true });
  for (let i = 0; i < 50; i++) await evaluate();
  const samples = [];
  for (let i = 0; i < rounds; i++) {
    const start = process.hrtime.bigint();
    const reply = await evaluate();
    samples.push(Number(process.hrtime.bigint() - start) / 1000);
    if (reply.result.value !== 2) throw new Error('wrong answer');
  }
  await client.close();
  samples.sort((a, b) => a - b);
  const at = (q) => samples[Math.min(samples.length - 1, Math.floor(samples.length * q))];
  console.log(JSON.stringify({ median: at(0.5), p99: at(0.99) }));
})().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
