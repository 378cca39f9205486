// Writes the share copy into the origin-private storage for browsers without createWritable
// (Safari before 26): a dedicated worker may open a synchronous access handle on the file.
// The page sends one message at a time and waits for each answer:
//   { op: 'open', name, from }  opens (creating) the file in the storage's root and keeps its
//                               first `from` bytes (none when missing), writing on after them
//   { op: 'write', data }       appends the bytes (an ArrayBuffer view)
//   { op: 'close' }             flushes and closes the file
// Each answer is { ok: true } or { error: { name, message } }. The page says in its own words
// what went wrong: a storage without synchronous access handles answers 'open' with the name
// NotSupportedError.
'use strict';

let access = null;
let position = 0;

async function closeAccess() {
  if (!access) return;
  const open = access;
  access = null;
  // Safari 15.2 to 16.x return promises from these; awaiting works for both kinds.
  await open.flush();
  await open.close();
}

async function handle(message) {
  switch (message.op) {
    case 'open': {
      await closeAccess();
      const root = await navigator.storage.getDirectory();
      const file = await root.getFileHandle(message.name, { create: true });
      if (typeof file.createSyncAccessHandle !== 'function') {
        throw new DOMException('no synchronous access handle', 'NotSupportedError');
      }
      access = await file.createSyncAccessHandle();
      const from = Math.max(0, Number(message.from) || 0);
      await access.truncate(from);
      position = from;
      return;
    }
    case 'write': {
      if (!access) throw new Error(`${message.op}: not ready`);
      const bytes = new Uint8Array(message.data.buffer, message.data.byteOffset, message.data.byteLength);
      let done = 0;
      while (done < bytes.byteLength) {
        const written = access.write(bytes.subarray(done), { at: position + done });
        if (!(written > 0)) throw new Error('write: nothing written');
        done += written;
      }
      position += done;
      return;
    }
    case 'close':
      await closeAccess();
      return;
    default:
      throw new Error(`unknown op ${message.op}`);
  }
}

self.onmessage = async (event) => {
  try {
    await handle(event.data || {});
    self.postMessage({ ok: true });
  } catch (err) {
    self.postMessage({
      error: { name: (err && err.name) || 'Error', message: (err && err.message) || '' },
    });
  }
};
