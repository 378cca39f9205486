// The page's script: the agent's status, the offered-file list with its buttons, uploads from
// this device to the PC, and saving and sharing of offered files on the iPhone. One closed scope:
// nothing is added to the window, and every request goes to the page's own origin.
(() => {
  'use strict';

  // ---- State ---------------------------------------------------------------------------------

  // The token comes from the app link the first time and from local storage afterwards (the
  // home-screen icon opens "/" without it). It is sent only in requests to this origin.
  const token = (() => {
    const fromAddress = new URLSearchParams(location.search).get('token') || '';
    try {
      if (fromAddress) {
        localStorage.setItem('zuvo_token', fromAddress);
        return fromAddress;
      }
      return localStorage.getItem('zuvo_token') || '';
    } catch (err) {
      // Storage can be refused (private browsing on old Safari); the address still works.
      return fromAddress;
    }
  })();

  const isIOS = /iPhone|iPad|iPod/i.test(navigator.userAgent);
  const isWindows = /Windows/i.test(navigator.userAgent);

  let files = [];

  const els = {};
  for (const id of ['statusText', 'deviceName', 'ipText', 'pickBtn', 'sendList', 'uploadInput', 'uploadZone',
    'uploadList', 'openReceivedBtn', 'iosHelp', 'toast']) {
    els[id] = document.getElementById(id);
  }

  // Ids whose share is under way; a second tap on the same file does nothing meanwhile.
  const activeShares = new Map();
  // What the last share of each file id showed in its row. Every poll rebuilds the list, so the
  // fresh row of a file takes this over instead of falling back to the bare size.
  const shareViews = new Map();
  // The row element that the last rendering made for each file id.
  const rowsById = new Map();

  const POLL_MS = 1800;
  const TOAST_MS = 2300;
  const MiB = 1024 * 1024;
  // A 409 answer whose offset is 0 keeps the offset, so an agent whose partial file was emptied
  // would be asked for the same chunk forever; give up after this many 409s in a row.
  const MAX_CONFLICTS = 8;

  // ---- Helpers -------------------------------------------------------------------------------

  const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  function esc(value) {
    return String(value).replace(/[&<>"']/g, (ch) => ESCAPES[ch]);
  }

  // Each call schedules its own removal, so a second message replaces the first at once and goes
  // when the first one's time is up.
  function toast(message) {
    els.toast.textContent = message;
    els.toast.classList.add('show');
    setTimeout(() => els.toast.classList.remove('show'), TOAST_MS);
  }

  const UNITS = ['KB', 'MB', 'GB', 'TB'];

  function fmt(n) {
    if (n < 1024) return `${n} B`;
    let value = n / 1024;
    let unit = 0;
    while (value >= 1024 && unit < UNITS.length - 1) {
      value /= 1024;
      unit += 1;
    }
    const digits = value >= 100 ? 0 : value >= 10 ? 1 : 2;
    return `${value.toFixed(digits)} ${UNITS[unit]}`;
  }

  function rateFmt(bytesPerSecond) {
    if (!bytesPerSecond) return '—';
    return `${fmt(bytesPerSecond)}/s`;
  }

  // "12.0 MB / 20.0 MB · 8.31 MB/s · 60%", the line shown while bytes move.
  function progressText(done, total, rate) {
    return `${fmt(done)} / ${fmt(total)} · ${rateFmt(rate)} · ${Math.round(percentOf(done, total))}%`;
  }

  function percentOf(done, total) {
    return total > 0 ? (done / total) * 100 : 100;
  }

  function errorMessage(err) {
    return err && err.message ? String(err.message) : '';
  }

  // A request to the agent with the token header; resolves with the reply's JSON object.
  async function api(path, options = {}) {
    const headers = new Headers(options.headers || {});
    headers.set('X-Zuvo-Token', token);
    const response = await fetch(path, { ...options, headers });
    let data;
    try {
      data = await response.json();
    } catch (err) {
      data = {};
    }
    if (!data || typeof data !== 'object') data = {};
    if (response.status < 200 || response.status > 299) {
      throw new Error(data.error || 'No se pudo completar');
    }
    return data;
  }

  // ---- Screen wake lock ----------------------------------------------------------------------

  // The phone must not sleep while bytes move: the lock is asked for from the tap that starts an
  // upload or a share, asked for again when the page comes back into view (the browser drops it
  // when the page is hidden), and let go when the last transfer ends.
  const wake = { users: 0, sentinel: null, asking: false };

  function requestWake() {
    if (!navigator.wakeLock || wake.users === 0 || wake.sentinel || wake.asking) return;
    if (document.visibilityState !== 'visible') return;
    wake.asking = true;
    navigator.wakeLock.request('screen').then((sentinel) => {
      wake.asking = false;
      if (wake.users === 0) {
        sentinel.release().catch(() => {});
        return;
      }
      wake.sentinel = sentinel;
      sentinel.addEventListener('release', () => {
        if (wake.sentinel === sentinel) wake.sentinel = null;
      });
    }, () => {
      wake.asking = false;
    });
  }

  function holdAwake() {
    wake.users += 1;
    requestWake();
  }

  function letSleep() {
    wake.users = Math.max(0, wake.users - 1);
    if (wake.users > 0 || !wake.sentinel) return;
    const sentinel = wake.sentinel;
    wake.sentinel = null;
    sentinel.release().catch(() => {});
  }

  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') requestWake();
  });

  // ---- Offered files -------------------------------------------------------------------------

  async function refreshFiles() {
    try {
      const reply = await api('/api/files');
      files = Array.isArray(reply.files) ? reply.files : [];
      renderFiles();
    } catch (err) {
      // The list keeps its last content; the next poll tries again.
    }
  }

  const IOS_ACTIONS = '<button class="action share" type="button">Compartir</button>' +
    '<button class="action save" type="button">Guardar</button>';
  const OTHER_ACTIONS = '<button class="action danger" type="button">Quitar</button>';

  function renderFiles() {
    const list = els.sendList;
    rowsById.clear();
    if (!files.length) {
      list.className = 'list empty';
      list.textContent = 'No hay archivos seleccionados.';
      return;
    }
    list.className = 'list';
    list.textContent = '';
    for (const f of files) {
      const row = document.createElement('div');
      row.className = 'file-row';
      row.innerHTML = '<div class="file-main">' +
        `<div class="file-name">${esc(f.name)}</div>` +
        `<div class="file-meta">${esc(fmt(f.size))}</div>` +
        '<div class="progress" hidden><b></b></div>' +
        `</div><div class="file-actions">${isIOS ? IOS_ACTIONS : OTHER_ACTIONS}</div>`;
      if (isIOS) {
        row.querySelector('.share').addEventListener('click', () => shareFile(f, row));
        row.querySelector('.save').addEventListener('click', () => saveFile(f));
      } else {
        row.querySelector('.danger').addEventListener('click', () => removeFile(f));
      }
      rowsById.set(f.id, row);
      paintShare(f.id);
      list.appendChild(row);
    }
  }

  async function removeFile(f) {
    try {
      await api(`/api/remove?id=${encodeURIComponent(f.id)}`, { method: 'POST' });
    } catch (err) {
      return; // the next poll shows the true state
    }
    await refreshFiles();
  }

  // ---- Uploads -------------------------------------------------------------------------------

  // The same file (name, size, modification time) gives the same id in every page, which is what
  // lets a new choice of it resume where the agent's partial file ends.
  async function digestID(file) {
    const text = `${file.name}|${file.size}|${file.lastModified || 0}`;
    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
    return Array.from(new Uint8Array(digest).subarray(0, 16), (b) => b.toString(16).padStart(2, '0')).join('');
  }

  function chunkSizeFor(size) {
    if (size >= 1024 * MiB) return 16 * MiB;
    if (size >= 100 * MiB) return 8 * MiB;
    return 4 * MiB;
  }

  function uploadRow(file) {
    const list = els.uploadList;
    if (list.classList.contains('empty')) {
      list.className = 'list';
      list.textContent = '';
    }
    const row = document.createElement('div');
    row.className = 'file-row';
    row.innerHTML = '<div class="file-main">' +
      `<div class="file-name">${esc(file.name)}</div>` +
      '<div class="file-meta">Preparando…</div>' +
      '<div class="progress"><b></b></div></div>';
    list.insertBefore(row, list.firstChild);
    return row;
  }

  // Files go one after another; a failure marks its row and the next file is sent.
  async function uploadFiles(list) {
    const chosen = Array.from(list || []);
    if (!chosen.length) return;
    holdAwake();
    try {
      for (const file of chosen) {
        let row = null;
        try {
          row = uploadRow(file);
          await uploadOne(file, row);
        } catch (err) {
          if (row) row.querySelector('.file-meta').textContent = `Error · ${errorMessage(err)}`;
        }
      }
    } finally {
      letSleep();
    }
  }

  async function uploadOne(file, row) {
    const id = await digestID(file);
    const meta = row.querySelector('.file-meta');
    const bar = row.querySelector('.progress b');
    const size = file.size;

    const started = await api('/api/upload/start', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        id,
        name: file.name,
        size,
        type: file.type || 'application/octet-stream',
        modified: file.lastModified || 0,
      }),
    });
    let offset = Number(started.offset) || 0;

    const chunkSize = chunkSizeFor(size);
    // Bytes the agent already held do not count towards the speed.
    let t0 = performance.now();
    let b0 = offset;
    let conflicts = 0;
    while (offset < size) {
      const end = Math.min(size, offset + chunkSize);
      const response = await fetch(`/api/upload/chunk?id=${encodeURIComponent(id)}&offset=${offset}`, {
        method: 'POST',
        headers: { 'X-Zuvo-Token': token, 'Content-Type': 'application/octet-stream' },
        body: file.slice(offset, end),
      });
      if (response.status === 409) {
        // The agent holds another amount than we thought; continue from what it holds.
        const reply = await response.json();
        offset = Number(reply && reply.offset) || offset;
        conflicts += 1;
        if (conflicts >= MAX_CONFLICTS) throw new Error('Se interrumpió la transferencia');
        continue;
      }
      conflicts = 0;
      if (response.status < 200 || response.status > 299) throw new Error('Se interrumpió la transferencia');
      const reply = await response.json();
      offset = Number(reply && reply.offset) || end;

      const now = performance.now();
      const rate = (offset - b0) / Math.max(0.001, (now - t0) / 1000);
      bar.style.width = `${percentOf(offset, size).toFixed(1)}%`;
      meta.textContent = progressText(offset, size, rate);
      if (now - t0 > 1800) {
        t0 = now;
        b0 = offset;
      }
    }

    await api('/api/upload/finish', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ id }),
    });
    bar.style.width = '100%';
    meta.textContent = `${fmt(size)} · Recibido en Windows`;
    toast(`${file.name} recibido.`);
  }

  // ---- Saving and sharing --------------------------------------------------------------------

  function fileURL(f) {
    return `/file/${encodeURIComponent(f.id)}?token=${encodeURIComponent(token)}`;
  }

  function clickDownload(href, name) {
    const link = document.createElement('a');
    link.href = href;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
  }

  function saveFile(f) {
    clickDownload(fileURL(f), f.name);
  }

  // Writes the share's current view into the row that the list shows now for that file.
  function paintShare(id) {
    const view = shareViews.get(id);
    const row = rowsById.get(id) || (view && view.row);
    if (!view || !row) return;
    const progress = row.querySelector('.progress');
    progress.hidden = false;
    progress.querySelector('b').style.width = view.width;
    row.querySelector('.file-meta').textContent = view.text;
  }

  const WORKER_URL = '/assets/opfs-writer.js';

  // Opens the copy in the origin-private storage, empty, and returns { write, close, abort }.
  // Safari before 26 has no createWritable; there a dedicated worker writes through a
  // synchronous access handle instead, with the same result.
  async function openCopy(root, name) {
    const handle = await root.getFileHandle(name, { create: true });
    if (typeof handle.createWritable === 'function') {
      const writable = await handle.createWritable();
      return {
        handle,
        write: (bytes) => writable.write(bytes),
        close: () => writable.close(),
        abort: () => writable.abort().catch(() => {}),
      };
    }
    if (typeof Worker !== 'function') throw new Error('Este navegador no permite preparar archivos grandes');
    return { handle, ...(await workerCopy(name)) };
  }

  async function workerCopy(name) {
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
      await call({ op: 'open', name });
    } catch (err) {
      worker.terminate();
      throw err;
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

  async function shareFile(f, row) {
    if (activeShares.has(f.id)) return;
    activeShares.set(f.id, true);
    holdAwake();
    // The row keeps what it showed (a finished earlier share's text and bar) until bytes arrive.
    const before = shareViews.get(f.id);
    const view = { text: before ? before.text : fmt(f.size), width: before ? before.width : '0%', row };
    shareViews.set(f.id, view);
    if (!rowsById.has(f.id)) rowsById.set(f.id, row);
    paintShare(f.id);
    let copy = null;
    try {
      if (!navigator.storage || typeof navigator.storage.getDirectory !== 'function') {
        throw new Error('Este navegador no permite preparar archivos grandes');
      }
      const root = await navigator.storage.getDirectory();
      const safeName = String(f.name).replace(/[\\/:*?"<>|]/g, '_');
      copy = await openCopy(root, safeName);

      const response = await fetch(fileURL(f), { cache: 'no-store' });
      if (response.status < 200 || response.status > 299) throw new Error('No pude leer el archivo');

      let received = 0;
      let t0 = performance.now();
      let b0 = 0;
      if (response.body) {
        const reader = response.body.getReader();
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          // Counted first: the worker's write takes the piece's buffer away.
          received += value.byteLength;
          await copy.write(value);
          const now = performance.now();
          const rate = (received - b0) / Math.max(0.001, (now - t0) / 1000);
          view.width = `${percentOf(received, f.size).toFixed(1)}%`;
          view.text = progressText(received, f.size, rate);
          paintShare(f.id);
          if (now - t0 > 1500) {
            t0 = now;
            b0 = received;
          }
        }
      }

      const closing = copy;
      copy = null;
      await closing.close();
      const stored = await closing.handle.getFile();

      let file = stored;
      if (stored.name !== f.name) {
        const modified = f.modified * 1000;
        file = new File([stored], f.name, {
          type: f.type || stored.type,
          lastModified: modified || Date.now(),
        });
      }

      view.text = `${fmt(f.size)} · Listo`;
      view.width = '100%';
      paintShare(f.id);

      const list = [file];
      if (navigator.share && (!navigator.canShare || navigator.canShare({ files: list }))) {
        await navigator.share({ files: list, title: f.name });
      } else {
        const url = URL.createObjectURL(file);
        clickDownload(url, f.name);
        setTimeout(() => URL.revokeObjectURL(url), 30000);
      }
    } catch (err) {
      if (copy) await copy.abort();
      if (!err || err.name !== 'AbortError') {
        toast(errorMessage(err) || 'No se pudo compartir');
        view.text = fmt(f.size);
        paintShare(f.id);
      }
    } finally {
      activeShares.delete(f.id);
      letSleep();
    }
  }

  // ---- Buttons, upload zone, start-up --------------------------------------------------------

  els.pickBtn.addEventListener('click', async () => {
    const button = els.pickBtn;
    button.disabled = true;
    button.textContent = 'Abriendo…';
    try {
      // Answers only once the dialog on the PC has been closed.
      await api('/api/pick', { method: 'POST' });
      await refreshFiles();
    } catch (err) {
      toast(errorMessage(err));
    } finally {
      button.disabled = false;
      button.textContent = 'Elegir archivos';
    }
  });

  els.openReceivedBtn.addEventListener('click', () => {
    api('/api/open-received', { method: 'POST' }).catch((err) => toast(errorMessage(err)));
  });

  // The zone is the input's label, so a click on it would open the chooser by itself; the click
  // is taken over here so that one tap opens exactly one chooser.
  els.uploadZone.addEventListener('click', (event) => {
    if (event.target === els.uploadInput) return;
    event.preventDefault();
    els.uploadInput.click();
  });

  els.uploadInput.addEventListener('change', () => {
    const chosen = Array.from(els.uploadInput.files || []);
    els.uploadInput.value = '';
    uploadFiles(chosen);
  });

  for (const type of ['dragenter', 'dragover']) {
    els.uploadZone.addEventListener(type, (event) => event.preventDefault());
  }

  els.uploadZone.addEventListener('drop', (event) => {
    event.preventDefault();
    uploadFiles(event.dataTransfer ? Array.from(event.dataTransfer.files) : []);
  });

  async function boot() {
    if (!token) {
      els.statusText.textContent = 'Falta emparejar';
      toast('Abre Zuvo desde el QR del agente.');
      return;
    }
    let status;
    try {
      status = await api('/api/status');
    } catch (err) {
      els.statusText.textContent = 'Sin conexión';
      toast(errorMessage(err));
      return;
    }
    els.statusText.textContent = 'LAN directo';
    els.deviceName.textContent = status.name || 'Windows';
    els.ipText.textContent = status.ip || '—';
    els.iosHelp.hidden = !isIOS;
    if (isIOS) {
      els.pickBtn.hidden = true;
      els.openReceivedBtn.hidden = true;
    } else if (isWindows) {
      els.uploadZone.querySelector('strong').textContent = 'Arrastra o selecciona archivos para enviar al PC';
    }
    await refreshFiles();
    setInterval(refreshFiles, POLL_MS);
  }

  boot();
})();
