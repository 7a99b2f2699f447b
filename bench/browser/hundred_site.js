// The interception benchmark's site on 127.0.0.1: "/page" holds 99 images,
// each never cached; prints "port N" once it listens and serves until its
// standard input closes.
const http = require('http');

let page = '<title>Hundred</title>';
for (let i = 0; i < 99; ++i) page += `<img src='/img/${i}'>`;
const server = http.createServer((request, response) => {
  const isPage = request.url.startsWith('/page');
  response.writeHead(200, {
    'content-type': isPage ? 'text/html' : 'image/svg+xml',
    'cache-control': 'no-store',
  });
  response.end(isPage ? page : "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>");
});
server.listen(0, '127.0.0.1', () => console.log(`port ${server.address().port}`));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
