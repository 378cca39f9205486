// A plain-HTTP relay in front of one of the agent's servers that notes the path of every request
// passing through it: what a browser asks for on its own (a page's icon), which no script in the
// page sees. Only for requests without a body (a browser loading pages and their assets).
//
//   const log = await requestLog(port)   log.origin (http://127.0.0.1:<its port>), log.paths
//   await log.close()
import { connect, createServer } from 'node:net';

export async function requestLog(port) {
  const paths = [];
  const sockets = new Set();
  const server = createServer((client) => {
    const upstream = connect(port, '127.0.0.1');
    for (const socket of [client, upstream]) {
      sockets.add(socket);
      socket.on('error', () => {});
      socket.on('close', () => sockets.delete(socket));
    }
    let pending = '';
    client.on('data', (data) => {
      pending += data.toString('latin1');
      // Each request's head ends in an empty line; its first line names the path.
      for (let end = pending.indexOf('\r\n\r\n'); end >= 0; end = pending.indexOf('\r\n\r\n')) {
        paths.push(pending.slice(0, pending.indexOf('\r\n')).split(' ')[1]);
        pending = pending.slice(end + 4);
      }
    });
    client.pipe(upstream);
    upstream.pipe(client);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    paths,
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((ok) => server.close(ok));
    },
  };
}
