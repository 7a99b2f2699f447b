// The raw pair of a click through the npm reference client, on the page the
// C++ side measures: node cri_click.js <port> <targetId> <rounds>; prints
// {"median"} in microseconds per press-and-release pair.
const CDP = require('chrome-remote-interface');

(async () => {
  const [port, target, rounds] = [Number(process.argv[2]), process.argv[3], Number(process.argv[4])];
  const client = await CDP({ host: '127.0.0.1', port, target, local: true });
  const event = (type) => client.Input.dispatchMouseEvent({ type, x: 100, y: 100, button: 'left', clickCount: 1, modifiers: 0 });
  const click = async () => {
    await event('mousePressed');
    await event('mouseReleased');
  };
  for (let i = 0; i < 20; i++) await click();
  const samples = [];
  for (let i = 0; i < rounds; i++) {
    const start = process.hrtime.bigint();
    await click();
    samples.push(Number(process.hrtime.bigint() - start) / 1000);
  }
  await client.close();
  samples.sort((a, b) => a - b);
  console.log(JSON.stringify({ median: samples[Math.floor(samples.length / 2)] }));
})().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
