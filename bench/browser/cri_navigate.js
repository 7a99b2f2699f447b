// Page.navigate to a page and the wait for its load event, through the npm
// reference client on a tab of its own: node cri_navigate.js <port> <targetId>
// <url> <rounds>; prints {"median"} in milliseconds.
const CDP = require('chrome-remote-interface');

(async () => {
  const [port, target, url, rounds] = [Number(process.argv[2]), process.argv[3], process.argv[4], Number(process.argv[5])];
  const client = await CDP({ host: '127.0.0.1', port, target, local: true });
  await client.Page.enable();
  const navigate = async (i) => {
    const loaded = client.Page.loadEventFired();
    await client.Page.navigate({ url: `${url}?cri=${i}` });
    await loaded;
  };
  for (let i = 0; i < 3; i++) await navigate(-1 - i);
  const samples = [];
  for (let i = 0; i < rounds; i++) {
    const start = process.hrtime.bigint();
    await navigate(i);
    samples.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  await client.close();
  samples.sort((a, b) => a - b);
  console.log(JSON.stringify({ median: samples[Math.floor(samples.length / 2)] }));
})().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
