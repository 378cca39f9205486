// A stand-in for the agent's app server, in node, for the page script's tests until the agent
// runs: plain HTTP on 127.0.0.1 at a free port, the web folder served as the agent serves it, the
// token gate, and the offered-file, upload and download routes with the agent's replies. Uploads
// keep their state on disk in the agent's layout (<id>.json and <id>.part in the partial folder,
// finished files in the received folder), so a test can look at or prepare that state the same
// way against the real agent.
//
// The handle that startMockAgent returns is the seam the tests use:
//   origin, token, ip, name, home, recvDir, partialDir
//   choose(paths)  what the PC's file dialog answers at the next picks (null or [] = cancelled)
//   failPicker()   the dialog cannot be shown (the pick answers 500)
//   holdPicker()   picks wait, as with an open dialog, until the returned function is called
//   openedCount()  how often the received folder was asked to be opened
//   throttle(n)    downloads send at most n bytes a second from now on (0: as fast as they can)
//   close()
import { randomBytes } from 'node:crypto';
import { createReadStream, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { open, readFile, rename, rm, stat, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, posix } from 'node:path';
import { Readable } from 'node:stream';
import { setTimeout as sleep } from 'node:timers/promises';
import { repoRoot } from './support.mjs';

const WEB = join(repoRoot, 'web');

const SECURITY_HEADERS = [
  ['X-Content-Type-Options', 'nosniff'],
  ['X-Frame-Options', 'DENY'],
  ['Referrer-Policy', 'no-referrer'],
];

const ASSET_TYPES = {
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// A small table of media types by extension, then the agent's overrides.
const MEDIA_TYPES = {
  '.txt': 'text/plain; charset=utf-8',
  '.pdf': 'application/pdf',
  '.jpg': 'image/jpeg',
  '.png': 'image/png',
  '.zip': 'application/zip',
  '.m4v': 'video/mp4',
  '.mp4': 'video/mp4',
  '.mov': 'video/quicktime',
  '.heic': 'image/heic',
  '.heif': 'image/heic',
};

const START_LIMIT = 1024 * 1024;
const CHUNK_LIMIT = 64 * 1024 * 1024;

// Compact JSON with "<", ">", "&" and the line separators escaped, as the agent writes it.
function jsonText(value) {
  return JSON.stringify(value).replace(/[<>&\u2028\u2029]/g, (ch) => `\\u${ch.charCodeAt(0).toString(16).padStart(4, '0')}`);
}

// A reply object's own keys come out sorted; records inside keep their field order.
function jsonOut(res, status, map) {
  const sorted = Object.fromEntries(Object.keys(map).sort().map((k) => [k, map[k]]));
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' });
  res.end(`${jsonText(sorted)}\n`);
}

function notFound(res) {
  res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
  res.end('404 page not found\n');
}

function cleanUploadID(id) {
  return String(id ?? '').replace(/[^A-Za-z0-9_-]/g, '').slice(0, 80);
}

// The last element of a Windows-style path, with the characters Windows forbids replaced.
function cleanName(name) {
  let s = String(name ?? '').replace(/\\/g, '/').replace(/\/+$/, '');
  if (/^.:/.test(s)) s = s.slice(2);
  else if (s.startsWith('//')) s = s.replace(/^\/\/[^/]*(\/[^/]*)?/, '');
  const last = s.slice(s.lastIndexOf('/') + 1);
  if (!last) return 'archivo';
  return last.replace(/[\u0000-\u001f<>:"/\\|?*]/g, '_');
}

function uniquePath(dir, name) {
  const dot = name.lastIndexOf('.');
  const [stem, ext] = dot >= 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  let candidate = join(dir, name);
  for (let n = 2; existsSync(candidate); n += 1) candidate = join(dir, `${stem} (${n})${ext}`);
  return candidate;
}

// Percent-encoding of a path segment: letters, digits and -._~$&+:=@ stay.
function segmentEncode(text) {
  return [...Buffer.from(text, 'utf8')].map((b) => {
    const ch = String.fromCharCode(b);
    return /[A-Za-z0-9\-._~$&+:=@]/.test(ch) ? ch : `%${b.toString(16).toUpperCase().padStart(2, '0')}`;
  }).join('');
}

async function readBody(req, limit = Infinity) {
  const parts = [];
  let size = 0;
  for await (const part of req) {
    if (size < limit) parts.push(part.subarray(0, limit - size));
    size += part.length;
  }
  return Buffer.concat(parts);
}

function isInt64(v) {
  return Number.isSafeInteger(v);
}

export async function startMockAgent({ name = 'PC-OFICINA', ip = '192.168.77.2' } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'zuvo-mock-'));
  const recvDir = join(home, 'Downloads', 'Zuvo Received');
  const partialDir = join(recvDir, '.partial');
  mkdirSync(partialDir, { recursive: true });
  const token = randomBytes(18).toString('hex');
  const registry = new Map();
  let chosen = null;
  let pickerFails = false;
  let pickHold = null;
  let opened = 0;
  let bytesPerSecond = 0;

  const metaPath = (id) => join(partialDir, `${id}.json`);
  const partPath = (id) => join(partialDir, `${id}.part`);

  async function readMeta(id) {
    try {
      const meta = JSON.parse(await readFile(metaPath(id), 'utf8'));
      return meta && typeof meta === 'object' ? meta : null;
    } catch {
      return null;
    }
  }

  async function partSize(id) {
    try {
      return (await stat(partPath(id))).size;
    } catch {
      return 0;
    }
  }

  function tokenOK(req, url) {
    let got = req.headers['x-zuvo-token'] || '';
    if (!got) got = url.searchParams.get('token') || '';
    if (!got) {
      const cookie = (req.headers.cookie || '').split(/;\s*/).find((c) => c.startsWith('zuvo_token='));
      got = cookie ? cookie.slice('zuvo_token='.length) : '';
    }
    return got !== '' && got === token;
  }

  function entry(f) {
    return { id: f.id, name: f.name, size: f.size, modified: f.modified, type: f.type };
  }

  const api = {
    '/api/status': async (req, res) => {
      jsonOut(res, 200, { ip, lan: true, name, ok: true, received_dir: recvDir });
    },
    '/api/files': async (req, res) => {
      const list = [];
      for (const [id, f] of registry) {
        try {
          const st = statSync(f.path);
          f.size = st.size;
          f.modified = Math.floor(st.mtimeMs / 1000);
          list.push(entry(f));
        } catch {
          registry.delete(id);
        }
      }
      list.sort((a, b) => b.modified - a.modified);
      jsonOut(res, 200, { files: list.length ? list : null, ok: true });
    },
    '/api/pick': async (req, res) => {
      await readBody(req);
      if (pickHold) await pickHold.promise;
      if (pickerFails) {
        jsonOut(res, 500, { error: 'No pude abrir el selector', ok: false });
        return;
      }
      const added = [];
      for (const path of chosen || []) {
        let st;
        try {
          st = statSync(path);
        } catch {
          continue;
        }
        if (st.isDirectory()) continue;
        const f = {
          id: randomBytes(12).toString('hex'),
          name: path.slice(path.lastIndexOf('/') + 1),
          path,
          size: st.size,
          modified: Math.floor(st.mtimeMs / 1000),
          type: MEDIA_TYPES[extname(path).toLowerCase()] || 'application/octet-stream',
        };
        registry.set(f.id, f);
        added.push(entry(f));
      }
      jsonOut(res, 200, { files: added.length ? added : null, ok: true });
    },
    '/api/remove': async (req, res, url) => {
      await readBody(req);
      registry.delete(url.searchParams.get('id') || '');
      jsonOut(res, 200, { ok: true });
    },
    '/api/open-received': async (req, res) => {
      await readBody(req);
      opened += 1;
      jsonOut(res, 200, { ok: true });
    },
    '/api/upload/start': async (req, res) => {
      let meta;
      try {
        meta = JSON.parse((await readBody(req, START_LIMIT)).toString('utf8'));
      } catch {
        jsonOut(res, 400, { ok: false });
        return;
      }
      if (!meta || typeof meta !== 'object' || !isInt64(meta.size ?? 0) || !isInt64(meta.modified ?? 0)) {
        jsonOut(res, 400, { ok: false });
        return;
      }
      const id = cleanUploadID(meta.id);
      const size = meta.size ?? 0;
      const cleaned = cleanName(meta.name);
      if (!id || size < 0) {
        jsonOut(res, 400, { ok: false });
        return;
      }
      const old = await readMeta(id);
      if (old && old.name === cleaned && old.size === size) {
        jsonOut(res, 200, { offset: await partSize(id), ok: true });
        return;
      }
      const record = {
        id, name: cleaned, size, type: String(meta.type ?? ''), modified: meta.modified ?? 0,
        created: Math.floor(Date.now() / 1000),
      };
      await writeFile(metaPath(id), jsonText(record), { mode: 0o600 }).catch(() => {});
      try {
        await writeFile(partPath(id), '');
      } catch {
        jsonOut(res, 500, { error: 'No pude preparar el archivo', ok: false });
        return;
      }
      jsonOut(res, 200, { offset: 0, ok: true });
    },
    '/api/upload/status': async (req, res, url) => {
      await readBody(req);
      const id = cleanUploadID(url.searchParams.get('id'));
      const meta = await readMeta(id);
      if (!meta) {
        jsonOut(res, 404, { ok: false });
        return;
      }
      jsonOut(res, 200, { offset: await partSize(id), ok: true, size: meta.size });
    },
    '/api/upload/chunk': async (req, res, url) => {
      const id = cleanUploadID(url.searchParams.get('id'));
      const raw = url.searchParams.get('offset') || '';
      const offset = /^[+-]?\d+$/.test(raw) ? Number(raw) : 0;
      const meta = await readMeta(id);
      if (!meta) {
        req.resume();
        jsonOut(res, 404, { ok: false });
        return;
      }
      const file = await open(partPath(id), 'a+').catch(() => null);
      if (!file) {
        req.resume();
        jsonOut(res, 500, { ok: false });
        return;
      }
      try {
        const { size } = await file.stat();
        if (size !== offset) {
          req.resume();
          jsonOut(res, 409, { offset: size, ok: false });
          return;
        }
        // Positioned writes: reopen without O_APPEND.
        await file.close();
        const out = await open(partPath(id), 'r+');
        let written = 0;
        try {
          for await (const part of req) {
            const take = Math.min(part.length, CHUNK_LIMIT - written);
            if (take > 0) {
              await out.write(part, 0, take, offset + written);
              written += take;
            }
          }
        } finally {
          await out.close();
        }
        const end = offset + written;
        if (end > meta.size) {
          jsonOut(res, 400, { ok: false });
          return;
        }
        jsonOut(res, 200, { offset: end, ok: true });
      } finally {
        await file.close().catch(() => {});
      }
    },
    '/api/upload/finish': async (req, res) => {
      let id = '';
      try {
        id = cleanUploadID(JSON.parse((await readBody(req)).toString('utf8')).id);
      } catch {
        id = '';
      }
      const meta = await readMeta(id);
      if (!meta) {
        jsonOut(res, 404, { ok: false });
        return;
      }
      let size;
      try {
        size = (await stat(partPath(id))).size;
      } catch {
        jsonOut(res, 409, { offset: 0, ok: false });
        return;
      }
      if (size !== meta.size) {
        jsonOut(res, 409, { offset: size, ok: false });
        return;
      }
      const dest = uniquePath(recvDir, meta.name);
      try {
        await rename(partPath(id), dest);
      } catch {
        jsonOut(res, 500, { ok: false });
        return;
      }
      await rm(metaPath(id), { force: true });
      jsonOut(res, 200, { name: dest.slice(recvDir.length + 1), ok: true, path: dest });
    },
  };

  async function download(req, res, url) {
    let id;
    try {
      id = decodeURIComponent(url.pathname).slice('/file/'.length);
    } catch {
      notFound(res);
      return;
    }
    const f = registry.get(id);
    const file = f && (await open(f.path, 'r').catch(() => null));
    if (!file) {
      notFound(res);
      return;
    }
    let st;
    try {
      st = await file.stat();
    } catch {
      await file.close();
      notFound(res);
      return;
    }
    const disposition = `inline; filename="${f.name.replace(/"/g, '_')}"; filename*=UTF-8''${segmentEncode(f.name)}`;
    // Node writes header values as Latin-1; hand it the UTF-8 bytes that way.
    res.setHeader('Content-Type', f.type);
    res.setHeader('Content-Disposition', Buffer.from(disposition, 'utf8').toString('latin1'));
    res.setHeader('Accept-Ranges', 'bytes');
    res.setHeader('Cache-Control', 'no-store');
    res.setHeader('Last-Modified', new Date(Math.floor(st.mtimeMs / 1000) * 1000).toUTCString());
    let start = 0;
    let end = st.size - 1;
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || '');
    if (range && (range[1] || range[2])) {
      if (range[1]) {
        start = Number(range[1]);
        if (range[2]) end = Math.min(end, Number(range[2]));
      } else {
        start = Math.max(0, st.size - Number(range[2]));
      }
      if (start >= st.size || start > end) {
        await file.close();
        res.writeHead(416, { 'Content-Range': `bytes */${st.size}` }).end();
        return;
      }
      res.statusCode = 206;
      res.setHeader('Content-Range', `bytes ${start}-${end}/${st.size}`);
    }
    res.setHeader('Content-Length', Math.max(0, end - start + 1));
    if (req.method === 'HEAD' || st.size === 0) {
      await file.close();
      res.end();
      return;
    }
    const stream = createReadStream(null, { fd: file.fd, start, end, autoClose: false });
    stream.on('close', () => file.close().catch(() => {}));
    res.on('close', () => stream.destroy());
    (bytesPerSecond ? Readable.from(throttled(stream, bytesPerSecond)) : stream).pipe(res);
  }

  // The stream's pieces in slices of a tenth of a second's worth, each after its tenth.
  async function* throttled(stream, rate) {
    const slice = Math.max(1, Math.floor(rate / 10));
    for await (const piece of stream) {
      for (let at = 0; at < piece.length; at += slice) {
        await sleep(100);
        yield piece.subarray(at, at + slice);
      }
    }
  }

  function serveWeb(req, res, url) {
    if (url.pathname === '/') {
      const given = url.searchParams.get('token') || '';
      if (given === token) {
        res.setHeader('Set-Cookie', `zuvo_token=${token}; Path=/; Max-Age=31536000; Secure; SameSite=Strict`);
      }
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(readFileSync(join(WEB, 'index.html')));
      return;
    }
    if (url.pathname === '/manifest.webmanifest') {
      res.writeHead(200, { 'Content-Type': 'application/manifest+json' });
      res.end(readFileSync(join(WEB, 'manifest.webmanifest')));
      return;
    }
    const rel = url.pathname.slice(1);
    const type = ASSET_TYPES[extname(rel)];
    const path = join(WEB, rel);
    if (!url.pathname.startsWith('/assets/') || !type || !existsSync(path) || statSync(path).isDirectory()) {
      notFound(res);
      return;
    }
    res.writeHead(200, { 'Content-Type': type, 'Accept-Ranges': 'bytes' });
    res.end(req.method === 'HEAD' ? undefined : readFileSync(path));
  }

  async function route(req, res) {
    for (const [k, v] of SECURITY_HEADERS) res.setHeader(k, v);
    const url = new URL(req.url, 'http://127.0.0.1');
    // The URL parser has already folded "." and ".." segments; the raw path still has them.
    const [rawPath] = req.url.split('?');
    const clean = posix.normalize(rawPath);
    if (clean !== rawPath) {
      res.writeHead(301, { Location: clean + url.search }).end();
      return;
    }
    if (url.pathname === '/file') {
      res.writeHead(301, { Location: `/file/${url.search}` }).end();
      return;
    }
    const handler = api[url.pathname] || (url.pathname.startsWith('/file/') ? download : null);
    if (!handler) {
      serveWeb(req, res, url);
      return;
    }
    if (!tokenOK(req, url)) {
      req.resume();
      jsonOut(res, 401, { error: 'Sesión no válida', ok: false });
      return;
    }
    await handler(req, res, url);
  }

  const server = createServer((req, res) => {
    route(req, res).catch((err) => {
      if (!res.headersSent) jsonOut(res, 500, { ok: false, error: String(err) });
      else res.destroy();
    });
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));

  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    token,
    ip,
    name,
    home,
    recvDir,
    partialDir,
    choose(paths) {
      pickerFails = false;
      chosen = paths ? [...paths] : null;
    },
    failPicker() {
      pickerFails = true;
    },
    holdPicker() {
      let release;
      const promise = new Promise((ok) => { release = ok; });
      pickHold = { promise };
      return () => {
        pickHold = null;
        release();
      };
    },
    openedCount: () => opened,
    throttle(rate) {
      bytesPerSecond = rate;
    },
    async close() {
      server.closeAllConnections();
      await new Promise((ok) => server.close(ok));
      rmSync(home, { recursive: true, force: true });
    },
  };
}
