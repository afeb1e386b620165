// A catalog server on loopback over plain HTTP, as QUORVALE_LAUNCHER_SERVER may name one
// (http://127.0.0.1:PORT): the catalog at /v1/launcher and installers under /files/, which can
// be trickled out slowly so that a download can be caught half-way.
import crypto from 'node:crypto';
import http from 'node:http';

export function sha256(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

export class CatalogServer {
  constructor() {
    this.catalog = { apps: [] };
    this.files = new Map();
    this.sockets = new Set();
    this.server = http.createServer((request, response) => this.answer(request, response));
    this.server.on('connection', (socket) => {
      this.sockets.add(socket);
      socket.on('close', () => this.sockets.delete(socket));
    });
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.origin = 'http://127.0.0.1:' + this.server.address().port;
  }

  url(path) {
    return this.origin + path;
  }

  // Publishes `bytes` as /files/NAME; `slow` sends 8 KiB every 40 ms.
  put(name, bytes, { slow = false } = {}) {
    this.files.set(name, { bytes: Buffer.from(bytes), slow });
    return { url: this.url('/files/' + name), sha256: sha256(bytes) };
  }

  answer(request, response) {
    if (request.url === '/v1/launcher') {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(this.catalog));
      return;
    }
    const file = request.url.startsWith('/files/') && this.files.get(request.url.slice(7));
    if (!file) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, {
      'Content-Type': 'application/octet-stream',
      'Content-Length': file.bytes.length,
    });
    if (!file.slow) {
      response.end(file.bytes);
      return;
    }
    let offset = 0;
    const timer = setInterval(() => {
      if (response.destroyed || offset >= file.bytes.length) {
        clearInterval(timer);
        response.end();
        return;
      }
      response.write(file.bytes.subarray(offset, offset + 8192));
      offset += 8192;
    }, 40);
    response.on('close', () => clearInterval(timer));
  }

  async stop() {
    for (const socket of this.sockets) {
      socket.destroy();
    }
    await new Promise((resolve) => this.server.close(resolve));
  }
}
