// The copies of offered files in the browser's origin-private storage, which "Compartir" hands to
// the share sheet. Each is a file in the storage's root named by the file's id and its safe name,
// so that two files of one name never share a storage file; only the copies in use stay.
import { ownError } from './net.js';
import { T } from './texts.js';

// The stored copies by file id: { name, size, modified, held (bytes stored), file (the finished
// copy, or null), release }.
const copies = new Map();
const WORKER_URL = '/assets/opfs-writer.js';

// The storage's root; fails with the page's text where the browser has no such storage.
export async function storageRoot() {
  if (!navigator.storage || typeof navigator.storage.getDirectory !== 'function') throw ownError(T.noLocalCopy);
  return navigator.storage.getDirectory();
}

export function copyOf(id) {
  return copies.get(id);
}

// A copy to fill for f, under a lock of its name.
export async function newCopy(f) {
  const name = `${f.id}-${f.name}`.replace(/[\\/:*?"<>|]/g, '_');
  const copy = { name, size: f.size, modified: f.modified, held: 0, file: null, release: await holdLock(name) };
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

export async function dropCopy(root, id) {
  const copy = copies.get(id);
  if (!copy) return;
  copies.delete(id);
  await root.removeEntry(copy.name).catch(() => {});
  copy.release();
}

// Only the copies in use stay: those of the file ids for which inUse says so and, through their
// locks, those of other tabs. Earlier copies and what earlier visits left are removed.
export async function sweepCopies(root, inUse) {
  for (const id of [...copies.keys()]) {
    if (!inUse(id)) await dropCopy(root, id);
  }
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
      if (!navigator.storage || typeof navigator.storage.getDirectory !== 'function') return;
      await sweepCopies(await navigator.storage.getDirectory(), () => false);
    } catch (err) {
      // Nothing to free, or the storage is not available; a share says so itself.
    }
  })();
}

// Shares wait for the sweep at load first.
export const swept = () => loadSweep;

// Opens the stored copy for writing, keeping its first `from` bytes (none: an empty file), and
// returns { handle, write, close, abort }. Safari before 26 has no createWritable; there a
// dedicated worker writes through a synchronous access handle instead, with the same result.
export async function openCopy(root, name, from) {
  const handle = await root.getFileHandle(name, { create: true });
  if (typeof handle.createWritable === 'function') {
    const writable = await handle.createWritable({ keepExistingData: from > 0 });
    if (from > 0) {
      await writable.truncate(from);
      await writable.seek(from);
    }
    return {
      handle,
      write: (bytes) => writable.write(bytes),
      close: () => writable.close(),
      abort: () => writable.abort().catch(() => {}),
    };
  }
  if (typeof Worker !== 'function') throw ownError(T.noLocalCopy);
  return { handle, ...(await workerCopy(name, from)) };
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
    // A storage without synchronous access handles cannot take the copy here either.
    throw err.name === 'NotSupportedError' ? ownError(T.noLocalCopy) : err;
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
