// The copies of offered files that "Compartir" hands to the share sheet. Where the browser keeps
// them, each is a file in the root of its origin-private storage, named by the file's id and its
// safe name, so that two files of one name never share a storage file. Where it keeps none
// (Safari's private browsing, where the storage rejects with an UnknownError; Firefox's, with a
// SecurityError; an older WebKit without the storage; or no way to write into it), a file up to
// MEMORY_COPY_MAX is held in memory instead. Only the copies in use stay.
import { ownError } from './net.js';
import { T } from './texts.js';

// The largest file held in memory. While it is handed over it is in memory about three times:
// the pieces as they arrived, the Blob made of them and WebKit's own copy for the share sheet.
// Safari 15 still runs on iPhones with 2 GB, where a tab that grows by a few hundred MB risks
// being ended; 64 MiB keeps the peak under 200 MB and still takes photos, documents and short
// videos. Larger files go through "Guardar".
export const MEMORY_COPY_MAX = 64 * 1024 * 1024;

// The copies by file id: { name (of the storage file; '' for a copy in memory), size, modified,
// held (bytes stored), file (the finished copy, or null), release }.
const copies = new Map();
const WORKER_URL = '/assets/opfs-writer.js';

// The failure of a share where the copy cannot be made: it points to "Guardar".
export const cannotCopy = () => ownError(T.shareFailed);

// The storage's root, or null where the browser keeps no copies.
export async function openStorage() {
  if (!navigator.storage || typeof navigator.storage.getDirectory !== 'function') return null;
  try {
    return await navigator.storage.getDirectory();
  } catch (err) {
    return null;
  }
}

export function copyOf(id) {
  return copies.get(id);
}

// A copy to fill for f: in the storage under a lock of its name, or in memory without a root.
export async function newCopy(f, root) {
  const name = root ? `${f.id}-${f.name}`.replace(/[\\/:*?"<>|]/g, '_') : '';
  const release = name ? await holdLock(name) : () => {};
  const copy = { name, size: f.size, modified: f.modified, held: 0, file: null, release };
  copies.set(f.id, copy);
  return copy;
}

// A stored copy stands for the listed file only while the file is unchanged.
export function sameListing(copy, f) {
  return copy.size === f.size && copy.modified === f.modified;
}

// Each copy holds a lock of its name from its start until it is removed, so that another tab
// of this page, which sweeps the storage when it loads, leaves it alone.
const lockName = (name) => `zuvo-copy:${name}`;

function holdLock(name) {
  if (!navigator.locks || typeof navigator.locks.request !== 'function') return Promise.resolve(() => {});
  return new Promise((resolve, reject) => {
    navigator.locks.request(lockName(name), () => new Promise((release) => resolve(release))).catch(reject);
  });
}

async function removeUnlocked(root, name) {
  const remove = () => root.removeEntry(name, { recursive: true }).catch(() => {});
  if (!navigator.locks || typeof navigator.locks.request !== 'function') {
    await remove();
    return;
  }
  await navigator.locks.request(lockName(name), { ifAvailable: true }, async (lock) => {
    if (lock) await remove();
  });
}

export async function dropCopy(id) {
  const copy = copies.get(id);
  if (!copy) return;
  copies.delete(id);
  const root = copy.name ? await openStorage() : null;
  if (root) await root.removeEntry(copy.name).catch(() => {});
  copy.release();
}

// Only the copies in use stay: those of the file ids for which inUse says so and, through their
// locks, those of other tabs. Earlier copies and, in the storage's root when there is one, what
// earlier visits left are removed.
export async function sweepCopies(root, inUse) {
  for (const id of [...copies.keys()]) {
    if (!inUse(id)) await dropCopy(id);
  }
  if (!root) return;
  const kept = new Set(Array.from(copies.values(), (c) => c.name));
  const names = [];
  for await (const name of root.keys()) names.push(name);
  for (const name of names) {
    if (!kept.has(name)) await removeUnlocked(root, name);
  }
}

let loadSweep = Promise.resolve();

// When the page loads no share is under way, so every copy left in the storage goes.
export function sweepAtLoad() {
  loadSweep = (async () => {
    try {
      const root = await openStorage();
      if (root) await sweepCopies(root, () => false);
    } catch (err) {
      // Nothing to free; a share finds out for itself what the storage allows.
    }
  })();
}

// Shares wait for the sweep at load first.
export const swept = () => loadSweep;

// A copy in memory: the pieces as they arrive, up to MEMORY_COPY_MAX bytes in all.
export function memoryCopy() {
  const pieces = [];
  let held = 0;
  return {
    write: async (bytes) => {
      held += bytes.byteLength;
      if (held > MEMORY_COPY_MAX) throw cannotCopy();
      pieces.push(bytes);
    },
    close: async () => {},
    abort: async () => {
      pieces.length = 0;
    },
    contents: async () => new Blob(pieces),
  };
}

// The failure of opening a stored copy where the browser has no way to write one.
const noWriter = () => Object.assign(new Error('no writer for the storage'), { noWriter: true });

// Opens the stored copy for writing, keeping its first `from` bytes (none: an empty file), and
// returns { write, close, abort, contents }. Safari before 26 has no createWritable; there a
// dedicated worker writes through a synchronous access handle instead, with the same result.
// Where neither is there, fails with an error marked `noWriter`.
export async function openCopy(root, name, from) {
  const handle = await root.getFileHandle(name, { create: true });
  const contents = () => handle.getFile();
  if (typeof handle.createWritable === 'function') {
    const writable = await handle.createWritable({ keepExistingData: from > 0 });
    if (from > 0) {
      await writable.truncate(from);
      await writable.seek(from);
    }
    return {
      write: (bytes) => writable.write(bytes),
      close: () => writable.close(),
      abort: () => writable.abort().catch(() => {}),
      contents,
    };
  }
  if (typeof Worker !== 'function') throw noWriter();
  return { ...(await workerCopy(name, from)), contents };
}

async function workerCopy(name, from) {
  const worker = new Worker(WORKER_URL);
  let waiting = null;
  const settle = (err, value) => {
    const w = waiting;
    waiting = null;
    if (!w) return;
    if (err) w.reject(err);
    else w.resolve(value);
  };
  worker.onmessage = (event) => {
    const data = event.data || {};
    if (!data.error) {
      settle(null, data);
      return;
    }
    const err = new Error(data.error.message || '');
    err.name = data.error.name || 'Error';
    settle(err);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    settle(new Error(event.message || ''));
  };
  // One message at a time: each waits for the worker's answer before the next is sent.
  const call = (message, transfer) => new Promise((resolve, reject) => {
    waiting = { resolve, reject };
    worker.postMessage(message, transfer || []);
  });
  const finish = () => call({ op: 'close' }).finally(() => worker.terminate());
  try {
    await call({ op: 'open', name, from });
  } catch (err) {
    worker.terminate();
    // A storage without synchronous access handles takes no copy from the worker either.
    throw err.name === 'NotSupportedError' ? noWriter() : err;
  }
  return {
    write: (bytes) => {
      // The piece's buffer moves to the worker; copy it when it holds more than the piece.
      const own = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes : bytes.slice();
      return call({ op: 'write', data: own }, [own.buffer]);
    },
    close: finish,
    abort: () => finish().catch(() => {}),
  };
}
