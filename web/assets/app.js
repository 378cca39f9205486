// The page's script: the agent's status, the offered-file list with its buttons, uploads from
// this device to the PC, and saving and sharing of offered files on the phone. One closed scope:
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

  const userAgent = navigator.userAgent;
  // iPadOS Safari presents itself as a Mac; only its touch screen tells it apart.
  const isIOS = /iPhone|iPad|iPod/i.test(userAgent) || (/Macintosh/i.test(userAgent) && navigator.maxTouchPoints > 1);
  const isAndroid = /Android/i.test(userAgent);
  // Phones save and share offered files; picking files and opening the folder act on the PC.
  const isPhone = isIOS || isAndroid;
  const isWindows = /Windows/i.test(userAgent);

  let files = [];
  // The entries of the last rendering by id, for the buttons of the rows.
  const filesById = new Map();

  const els = {};
  for (const id of ['statusText', 'deviceName', 'ipText', 'pickBtn', 'sendList', 'uploadInput', 'uploadZone',
    'uploadList', 'openReceivedBtn', 'iosHelp', 'toast']) {
    els[id] = document.getElementById(id);
  }

  // Ids whose share is under way, each with the controller that cancels it; a second tap on the
  // same file does nothing meanwhile.
  const activeShares = new Map();
  // What the last share of each file id showed in its row. Every poll rebuilds the list, so the
  // fresh row of a file takes this over instead of falling back to the bare size.
  const shareViews = new Map();
  // The row element that the last rendering made for each file id.
  const rowsById = new Map();

  const POLL_MS = 1800;
  // A poll that has no answer by then counts as failed: a phone that lost the Wi-Fi gets no
  // refusal, only silence.
  const POLL_TIMEOUT_MS = 10000;
  // The status shows the agent as lost after this many failed polls in a row.
  const LOST_AFTER_POLLS = 2;
  // A start-up that cannot reach the agent tries again this often.
  const STARTUP_RETRY_MS = 3000;
  // A transfer that fails on the network is tried again after pauses that double from the first
  // up to the longest, until about two minutes have passed since the failure.
  const RETRY_FIRST_PAUSE_MS = 1000;
  const RETRY_LONGEST_PAUSE_MS = 15000;
  const RETRY_FOR_MS = 120000;
  const TOAST_MS = 2300;
  const MiB = 1024 * 1024;
  // A 409 answer whose offset is 0 keeps the offset, so an agent whose partial file was emptied
  // would be asked for the same chunk forever; give up after this many 409s in a row.
  const MAX_CONFLICTS = 8;
  // No one closes a share sheet faster than this; an AbortError sooner than that is a failure.
  const SHEET_MIN_MS = 500;
  // Shares of files from this size on fail for want of memory more than for anything else.
  const LARGE_SHARE = 1024 * MiB;
  // How long a tap on the upload zone keeps the screen awake while the user chooses files.
  const CHOOSING_MS = 5 * 60 * 1000;

  // Texts of the page's own, shown where a browser would give its English error.
  const T = {
    unreachable: 'No encuentro la PC. Reintentando…',
    lost: 'Se perdió la conexión con la PC.',
    retrying: 'Sin conexión · reintentando…',
    notAllowed: 'El navegador no lo permitió.',
    storageFull: 'No queda espacio en este dispositivo.',
    unreadable: 'No pude leer el archivo',
    cancelled: 'Cancelado',
    tapAgain: 'Archivo listo. Toca “Compartir” otra vez.',
    shareTooLarge: 'Archivo muy grande para Compartir. Usa “Guardar”.',
    shareFailed: 'No se pudo compartir. Usa “Guardar”.',
  };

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

  // The speed over a window that starts again after windowMs. An offset that moved backwards
  // (the agent holds less than was sent) starts it again too, so the speed is never negative.
  function rateWindow(offset, windowMs) {
    let t0 = performance.now();
    let b0 = offset;
    return {
      restart(at) {
        t0 = performance.now();
        b0 = at;
      },
      rateAt(at) {
        const now = performance.now();
        if (at < b0) {
          t0 = now;
          b0 = at;
        }
        const rate = (at - b0) / Math.max(0.001, (now - t0) / 1000);
        if (now - t0 > windowMs) {
          t0 = now;
          b0 = at;
        }
        return rate;
      },
    };
  }

  // Errors carry what the page needs to know about them: `own` when the message is already the
  // page's text (the agent's Spanish "error", a Part of this script), `network` when the request
  // never got an answer, `cancelled` when the user stopped it.
  function ownError(message, extra = {}) {
    return Object.assign(new Error(message), { own: true }, extra);
  }

  const lostError = () => ownError(T.lost, { network: true });
  const cancelledError = () => ownError(T.cancelled, { cancelled: true });

  // The Spanish text for any error: the page's own message, or a short text for what browsers
  // report in English, or the fallback.
  function spanish(err, fallback) {
    if (err && err.own) return err.message;
    switch (err && err.name) {
      case 'QuotaExceededError':
        return T.storageFull;
      case 'NotAllowedError':
      case 'SecurityError':
        return T.notAllowed;
      case 'NotReadableError':
      case 'NotFoundError':
        return T.unreadable;
      default:
        return fallback;
    }
  }

  // A pause that a cancel ends early.
  function pause(ms, signal) {
    return new Promise((resolve, reject) => {
      if (signal && signal.aborted) {
        reject(cancelledError());
        return;
      }
      const onAbort = () => {
        clearTimeout(timer);
        reject(cancelledError());
      };
      const timer = setTimeout(() => {
        if (signal) signal.removeEventListener('abort', onAbort);
        resolve();
      }, ms);
      if (signal) signal.addEventListener('abort', onAbort, { once: true });
    });
  }

  // `fetch`, with its failures sorted out: a cancel by the user, or a request that got no
  // answer. The caller's signal stays tied to the reply's body, so a cancel also ends a download
  // in the middle. With timeoutMs, a request still unanswered by then is ended and counts as lost.
  async function send(path, options = {}, timeoutMs = 0) {
    const { signal } = options;
    if (signal && signal.aborted) throw cancelledError();
    let request = options;
    let timer = 0;
    if (timeoutMs) {
      const controller = new AbortController();
      if (signal) signal.addEventListener('abort', () => controller.abort(), { once: true });
      timer = setTimeout(() => controller.abort(), timeoutMs);
      request = { ...options, signal: controller.signal };
    }
    try {
      return await fetch(path, request);
    } catch (err) {
      if (signal && signal.aborted) throw cancelledError();
      throw lostError();
    } finally {
      clearTimeout(timer);
    }
  }

  // A reply's body as JSON; a body cut off on the way counts as lost, one that is not JSON
  // fails as such.
  async function replyJSON(response, signal) {
    try {
      return await response.json();
    } catch (err) {
      if (signal && signal.aborted) throw cancelledError();
      if (err instanceof TypeError) throw lostError();
      throw err;
    }
  }

  // A request to the agent with the token header; resolves with the reply's JSON object. A reply
  // outside 2xx fails with its "error" (or the generic text) and its status.
  async function api(path, options = {}, timeoutMs = 0) {
    const headers = new Headers(options.headers || {});
    headers.set('X-Zuvo-Token', token);
    const response = await send(path, { ...options, headers }, timeoutMs);
    let data;
    try {
      data = await response.json();
    } catch (err) {
      if (options.signal && options.signal.aborted) throw cancelledError();
      data = {};
    }
    if (!data || typeof data !== 'object') data = {};
    if (response.status < 200 || response.status > 299) {
      throw ownError(data.error || 'No se pudo completar', { status: response.status });
    }
    return data;
  }

  // ---- Screen wake lock ----------------------------------------------------------------------

  // The phone must not sleep while bytes move. Safari grants the lock only within a few seconds
  // of a tap, so it is asked for in the tap that starts a transfer (the upload zone, "Compartir"),
  // kept while any transfer runs, asked for again when the page comes back into view or is
  // tapped (the browser drops it when the page is hidden), and let go when the last one ends.
  const wake = { transfers: 0, choosing: false, choosingTimer: 0, sentinel: null, asking: false };

  function wakeWanted() {
    return wake.transfers > 0 || wake.choosing;
  }

  function requestWake() {
    if (!navigator.wakeLock || !wakeWanted() || wake.sentinel || wake.asking) return;
    if (document.visibilityState !== 'visible') return;
    wake.asking = true;
    let asked;
    try {
      asked = navigator.wakeLock.request('screen');
    } catch (err) {
      wake.asking = false;
      return;
    }
    Promise.resolve(asked).then((sentinel) => {
      wake.asking = false;
      if (!wakeWanted()) {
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

  function releaseWakeIfIdle() {
    if (wakeWanted() || !wake.sentinel) return;
    const sentinel = wake.sentinel;
    wake.sentinel = null;
    sentinel.release().catch(() => {});
  }

  function holdAwake() {
    wake.transfers += 1;
    requestWake();
  }

  function letSleep() {
    wake.transfers = Math.max(0, wake.transfers - 1);
    releaseWakeIfIdle();
  }

  // From the tap on the upload zone until the chosen files arrive (choosing photos takes time),
  // or the chooser is cancelled.
  function startChoosing() {
    wake.choosing = true;
    clearTimeout(wake.choosingTimer);
    wake.choosingTimer = setTimeout(stopChoosing, CHOOSING_MS);
    requestWake();
  }

  function stopChoosing() {
    clearTimeout(wake.choosingTimer);
    wake.choosing = false;
    releaseWakeIfIdle();
  }

  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') requestWake();
  });
  for (const type of ['click', 'keydown']) document.addEventListener(type, requestWake, true);

  // ---- Offered files -------------------------------------------------------------------------

  let failedPolls = 0;

  async function refreshFiles() {
    let reply;
    try {
      reply = await api('/api/files', {}, POLL_TIMEOUT_MS);
    } catch (err) {
      // The list keeps its last content; the next poll tries again.
      failedPolls += 1;
      if (failedPolls >= LOST_AFTER_POLLS) els.statusText.textContent = 'Sin conexión';
      return;
    }
    failedPolls = 0;
    els.statusText.textContent = 'LAN directo';
    files = Array.isArray(reply.files) ? reply.files : [];
    renderFiles();
  }

  // Android offers "Compartir" only where its share sheet takes a file of that name and type.
  function canShareFile(f) {
    if (isIOS) return true;
    if (!navigator.share || typeof navigator.canShare !== 'function') return false;
    try {
      return navigator.canShare({ files: [new File([], String(f.name), { type: f.type || '' })] });
    } catch (err) {
      return false;
    }
  }

  function actionsFor(f) {
    if (!isPhone) return '<button class="action danger" type="button">Quitar</button>';
    const share = canShareFile(f) ? '<button class="action share" type="button">Compartir</button>' : '';
    return `${share}<button class="action save" type="button">Guardar</button>`;
  }

  function renderFiles() {
    const list = els.sendList;
    rowsById.clear();
    filesById.clear();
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
      row.dataset.id = f.id;
      row.innerHTML = '<div class="file-main">' +
        `<div class="file-name">${esc(f.name)}</div>` +
        `<div class="file-meta">${esc(fmt(f.size))}</div>` +
        '<div class="progress" hidden><b></b></div>' +
        `</div><div class="file-actions">${actionsFor(f)}</div>`;
      rowsById.set(f.id, row);
      filesById.set(f.id, f);
      paintShare(f.id);
      list.appendChild(row);
    }
  }

  // One listener for every row's buttons; a row knows its entry by id.
  els.sendList.addEventListener('click', (event) => {
    const button = event.target.closest('button');
    const row = button && button.closest('.file-row');
    const f = row && filesById.get(row.dataset.id);
    if (!f) return;
    if (button.classList.contains('share')) shareFile(f, row);
    else if (button.classList.contains('save')) saveFile(f);
    else if (button.classList.contains('cancel')) cancelShare(f.id);
    else if (button.classList.contains('danger')) removeFile(f);
  });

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

  // The row of one upload, at the top of the list, with its "Cancelar" while the file is sent.
  function uploadRow(file, controller) {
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
      '<div class="progress"><b></b></div></div>' +
      '<div class="file-actions"><button class="action cancel" type="button">Cancelar</button></div>';
    row.querySelector('.cancel').addEventListener('click', () => controller.abort());
    list.insertBefore(row, list.firstChild);
    return row;
  }

  function endUploadRow(row) {
    const actions = row.querySelector('.file-actions');
    if (actions) actions.remove();
  }

  // Files go one after another; a failure or a cancel marks its row and the next file is sent.
  async function uploadFiles(list) {
    const chosen = Array.from(list || []);
    if (!chosen.length) return;
    holdAwake();
    try {
      for (const file of chosen) {
        const controller = new AbortController();
        let row = null;
        try {
          row = uploadRow(file, controller);
          await uploadOne(file, row, controller.signal);
        } catch (err) {
          if (row) {
            const meta = row.querySelector('.file-meta');
            meta.textContent = err && err.cancelled ? T.cancelled : `Error · ${spanish(err, 'No se pudo completar')}`;
          }
        } finally {
          if (row) endUploadRow(row);
        }
      }
    } finally {
      letSleep();
    }
  }

  // Asks `step` again while it fails on the network, after pauses that grow, for up to about two
  // minutes since the first failure; `waiting` is told before each pause. Any other failure ends
  // it at once. With lostSince (a request that has just failed), it pauses before the first try.
  async function retrying(step, signal, waiting, lostSince = 0) {
    let since = lostSince;
    let wait = RETRY_FIRST_PAUSE_MS;
    for (;;) {
      if (since) {
        const left = RETRY_FOR_MS - (performance.now() - since);
        if (left <= 0) throw lostError();
        waiting();
        await pause(Math.min(wait, left), signal);
        wait = Math.min(wait * 2, RETRY_LONGEST_PAUSE_MS);
      }
      try {
        return await step();
      } catch (err) {
        if (!err || !err.network) throw err;
        if (!since) since = performance.now();
      }
    }
  }

  async function uploadOne(file, row, signal) {
    const id = await digestID(file);
    if (signal.aborted) throw cancelledError();
    const meta = row.querySelector('.file-meta');
    const bar = row.querySelector('.progress b');
    const size = file.size;
    const showRetrying = () => {
      meta.textContent = T.retrying;
    };
    const json = { 'Content-Type': 'application/json' };

    // The start is the same request every time, so it is simply sent again.
    const started = await retrying(() => api('/api/upload/start', {
      method: 'POST',
      headers: json,
      signal,
      body: JSON.stringify({
        id,
        name: file.name,
        size,
        type: file.type || 'application/octet-stream',
        modified: file.lastModified || 0,
      }),
    }), signal, showRetrying);
    let offset = Number(started.offset) || 0;

    // After a request that got no answer, the agent's status says how much it holds. After a lost
    // finish, no upload there means that the finish did its work.
    const afterLoss = (finishing, lostAt) => retrying(async () => {
      try {
        const status = await api(`/api/upload/status?id=${encodeURIComponent(id)}`, { signal }, POLL_TIMEOUT_MS);
        return Number(status.offset) || 0;
      } catch (err) {
        if (err.status === 404) {
          if (finishing) return null;
          throw ownError('Se interrumpió la transferencia');
        }
        throw err;
      }
    }, signal, showRetrying, lostAt);

    // Chromium fails a chunk whose file changed or vanished on the phone just as it fails one
    // that lost the network; reading a byte of the file tells the two apart.
    const stillReadable = async (at) => {
      if (size > 0) await file.slice(Math.min(at, size - 1), Math.min(at, size - 1) + 1).arrayBuffer();
    };

    const chunkSize = chunkSizeFor(size);
    // Bytes the agent already held do not count towards the speed.
    const rate = rateWindow(offset, 1800);
    let conflicts = 0;
    for (;;) {
      while (offset < size) {
        const end = Math.min(size, offset + chunkSize);
        let reply;
        let response;
        try {
          response = await send(`/api/upload/chunk?id=${encodeURIComponent(id)}&offset=${offset}`, {
            method: 'POST',
            headers: { 'X-Zuvo-Token': token, 'Content-Type': 'application/octet-stream' },
            body: file.slice(offset, end),
            signal,
          });
          if (response.status === 409 || (response.status >= 200 && response.status <= 299)) {
            reply = await replyJSON(response, signal);
          }
        } catch (err) {
          if (!err.network) throw err;
          const lostAt = performance.now();
          await stillReadable(offset);
          offset = await afterLoss(false, lostAt);
          rate.restart(offset);
          conflicts = 0;
          continue;
        }
        if (response.status === 409) {
          // The agent holds another amount than we thought; continue from what it holds.
          offset = Number(reply && reply.offset) || offset;
          conflicts += 1;
          if (conflicts >= MAX_CONFLICTS) throw ownError('Se interrumpió la transferencia');
          continue;
        }
        conflicts = 0;
        if (response.status < 200 || response.status > 299) throw ownError('Se interrumpió la transferencia');
        offset = Number(reply && reply.offset) || end;

        const speed = rate.rateAt(offset);
        bar.style.width = `${percentOf(offset, size).toFixed(1)}%`;
        meta.textContent = progressText(offset, size, speed);
      }

      // A finish cannot be taken back, so it is no longer offered to cancel.
      endUploadRow(row);
      try {
        await api('/api/upload/finish', { method: 'POST', headers: json, body: JSON.stringify({ id }) });
        break;
      } catch (err) {
        if (!err.network) throw err;
        const held = await afterLoss(true, performance.now());
        if (held === null) break;
        offset = held;
        rate.restart(offset);
      }
    }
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

  // Writes the share's current view into the row that the list shows now for that file: its
  // text and bar and, while the file is copied, "Cancelar" in the place of "Guardar" ("Compartir"
  // stays where it was, so that a second quick tap on it still does nothing).
  function paintShare(id) {
    const view = shareViews.get(id);
    const row = rowsById.get(id) || (view && view.row);
    if (!view || !row) return;
    const progress = row.querySelector('.progress');
    progress.hidden = false;
    progress.querySelector('b').style.width = view.width;
    row.querySelector('.file-meta').textContent = view.text;
    const save = row.querySelector('.action.save');
    let cancel = row.querySelector('.action.cancel');
    if (view.copying && !cancel) {
      cancel = document.createElement('button');
      cancel.className = 'action cancel';
      cancel.type = 'button';
      cancel.textContent = 'Cancelar';
      row.querySelector('.file-actions').insertBefore(cancel, save);
    } else if (!view.copying && cancel) {
      cancel.remove();
    }
    if (save) save.hidden = Boolean(view.copying);
  }

  function cancelShare(id) {
    const job = activeShares.get(id);
    if (job) job.abort();
  }

  // The stored copies, by file id: each a file in the root of the origin-private storage named by
  // the file's id and its safe name, so that two files of one name never share a storage file.
  // { name, size, modified, held (bytes stored), file (the finished copy, or null), release }
  const copies = new Map();
  const WORKER_URL = '/assets/opfs-writer.js';

  function copyName(f) {
    return `${f.id}-${f.name}`.replace(/[\\/:*?"<>|]/g, '_');
  }

  // A stored copy stands for the listed file only while the file is unchanged.
  function sameListing(copy, f) {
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

  async function dropCopy(root, id) {
    const copy = copies.get(id);
    if (!copy) return;
    copies.delete(id);
    await root.removeEntry(copy.name).catch(() => {});
    copy.release();
  }

  // Only the copies in use stay: those of the shares under way here and, through their locks,
  // in other tabs. Earlier copies and what earlier visits left are removed.
  async function sweepCopies(root) {
    for (const id of [...copies.keys()]) {
      if (!activeShares.has(id)) await dropCopy(root, id);
    }
    const inUse = new Set(Array.from(copies.values(), (c) => c.name));
    const names = [];
    for await (const name of root.keys()) names.push(name);
    for (const name of names) {
      if (!inUse.has(name)) await removeUnlocked(root, name);
    }
  }

  // When the page loads no share is under way, so every copy left in the storage goes; shares
  // wait for that first.
  const loadSweep = (async () => {
    try {
      if (!navigator.storage || typeof navigator.storage.getDirectory !== 'function') return;
      await sweepCopies(await navigator.storage.getDirectory());
    } catch (err) {
      // Nothing to free, or the storage is not available; a share says so itself.
    }
  })();

  // Opens the stored copy for writing, keeping its first `from` bytes (none: an empty file), and
  // returns { handle, write, close, abort }. Safari before 26 has no createWritable; there a
  // dedicated worker writes through a synchronous access handle instead, with the same result.
  async function openCopy(root, name, from) {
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
    if (typeof Worker !== 'function') throw ownError('Este navegador no permite preparar archivos grandes');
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
      if (data.error.own) err.own = true;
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

  // The HTTP date of the listed modification time: the download answers a range only while the
  // file still has that time.
  const httpDate = (seconds) => new Date(seconds * 1000).toUTCString();

  function rangeStart(response) {
    const match = /^bytes (\d+)-\d+\/\d+$/.exec(response.headers.get('Content-Range') || '');
    return match ? Number(match[1]) : -1;
  }

  // Hands the copy to the share sheet, or downloads it where files cannot be shared. Nothing is
  // awaited before navigator.share is called, so a share started from a tap is still in it.
  // Resolves with what happened: 'shared', 'dismissed', 'downloaded', 'refused' (no tap to show
  // the sheet for) or 'failed' (with the error as `error`).
  async function handOver(f, file) {
    const list = [file];
    if (!navigator.share || (navigator.canShare && !navigator.canShare({ files: list }))) {
      const url = URL.createObjectURL(file);
      clickDownload(url, f.name);
      setTimeout(() => URL.revokeObjectURL(url), 30000);
      return { outcome: 'downloaded' };
    }
    const asked = performance.now();
    try {
      await navigator.share({ files: list, title: f.name });
      return { outcome: 'shared' };
    } catch (err) {
      const name = err && err.name;
      if (name === 'NotAllowedError') return { outcome: 'refused', error: err };
      // WebKit reads shared files into memory and gives up on large ones with an AbortError of
      // its own, before any sheet is shown; only a later AbortError is the user closing it.
      const readFailure = /reading files/i.test(String(err && err.message));
      if (name === 'AbortError' && !readFailure && performance.now() - asked >= SHEET_MIN_MS) {
        return { outcome: 'dismissed' };
      }
      return { outcome: 'failed', error: err, tooLarge: readFailure || f.size >= LARGE_SHARE };
    }
  }

  // Shows the outcome of a hand-over. The copy stays for the next tap unless sharing failed.
  async function settleShare(f, view, result, inTap) {
    if (result.outcome === 'refused' && !inTap) {
      // The copy took longer than the browser lets a tap last: the next tap shares at once.
      toast(T.tapAgain);
    } else if (result.outcome === 'refused' || result.outcome === 'failed') {
      toast(result.tooLarge ? T.shareTooLarge : T.shareFailed);
      view.text = fmt(f.size);
      paintShare(f.id);
      if (navigator.storage && navigator.storage.getDirectory) {
        await dropCopy(await navigator.storage.getDirectory(), f.id);
      }
      return;
    }
    view.text = `${fmt(f.size)} · Listo`;
    view.width = '100%';
    paintShare(f.id);
  }

  // "Compartir": copies the file into the origin-private storage and hands the copy to the share
  // sheet. A copy that is already complete for the unchanged file is handed over at once, inside
  // the tap; an unfinished one (cancelled, or cut off) continues where it stopped.
  function shareFile(f, row) {
    if (activeShares.has(f.id)) return;
    const controller = new AbortController();
    activeShares.set(f.id, controller);
    const before = shareViews.get(f.id);
    const view = { text: before ? before.text : fmt(f.size), width: before ? before.width : '0%', row, copying: false };
    shareViews.set(f.id, view);
    if (!rowsById.has(f.id)) rowsById.set(f.id, row);
    const copy = copies.get(f.id);
    const ready = Boolean(copy && copy.file && sameListing(copy, f));
    // Only a copy moves bytes and needs the screen awake; the sheet for a ready copy is asked for
    // first and alone, so that nothing else in the tap can stand in its way.
    if (!ready) holdAwake();
    const run = ready
      ? handOver(f, copy.file).then((result) => settleShare(f, view, result, true))
      : copyAndShare(f, view, controller.signal);
    run.catch(() => {}).finally(() => {
      activeShares.delete(f.id);
      if (!ready) letSleep();
    });
  }

  async function copyAndShare(f, view, signal) {
    view.copying = true;
    paintShare(f.id);
    let root = null;
    let keep = false;
    try {
      if (!navigator.storage || typeof navigator.storage.getDirectory !== 'function') {
        throw ownError('Este navegador no permite preparar archivos grandes');
      }
      await loadSweep;
      root = await navigator.storage.getDirectory();
      let copy = copies.get(f.id);
      if (copy && !sameListing(copy, f)) {
        await dropCopy(root, f.id);
        copy = null;
      }
      if (!copy) {
        const name = copyName(f);
        copy = { name, size: f.size, modified: f.modified, held: 0, file: null, release: await holdLock(name) };
        copies.set(f.id, copy);
      }
      copy.file = null;
      await sweepCopies(root);
      if (signal.aborted) throw cancelledError();

      // An unfinished copy asks for the rest only, and only of the same file.
      const from = copy.held > 0 && f.modified > 0 ? copy.held : 0;
      const headers = from > 0 ? { Range: `bytes=${from}-`, 'If-Range': httpDate(f.modified) } : {};
      const response = await send(fileURL(f), { cache: 'no-store', headers, signal });
      if (response.status < 200 || response.status > 299) throw ownError('No pude leer el archivo');
      let received = 0;
      if (response.status === 206) {
        if (rangeStart(response) !== from) throw ownError('No pude leer el archivo');
        received = from;
      }

      const writer = await openCopy(root, copy.name, received);
      copy.held = received;
      const rate = rateWindow(received, 1500);
      try {
        if (response.body) {
          const reader = response.body.getReader();
          for (;;) {
            const { done, value } = await reader.read();
            if (done) break;
            // Counted before the write: the worker's write takes the piece's buffer away.
            const length = value.byteLength;
            await writer.write(value);
            received += length;
            copy.held = received;
            view.width = `${percentOf(received, f.size).toFixed(1)}%`;
            view.text = progressText(received, f.size, rate.rateAt(received));
            paintShare(f.id);
          }
        }
      } catch (err) {
        // What arrived is kept, so that the next tap continues from there.
        await writer.close().catch(() => writer.abort());
        if (signal.aborted) throw cancelledError();
        if (err instanceof TypeError) throw lostError();
        throw err;
      }
      await writer.close();
      const stored = await writer.handle.getFile();
      const modified = f.modified * 1000;
      const file = new File([stored], f.name, { type: f.type || stored.type, lastModified: modified || Date.now() });
      copy.file = file;

      view.copying = false;
      view.text = `${fmt(f.size)} · Listo`;
      view.width = '100%';
      paintShare(f.id);
      keep = true;
      await settleShare(f, view, await handOver(f, file), false);
    } catch (err) {
      view.copying = false;
      if (err && err.cancelled) {
        view.text = `${fmt(f.size)} · ${T.cancelled}`;
        paintShare(f.id);
        return;
      }
      toast(spanish(err, 'No se pudo compartir'));
      view.text = fmt(f.size);
      paintShare(f.id);
      // A copy cut off by the network continues at the next tap; any other failure frees it.
      if (!keep && root && !(err && err.network)) await dropCopy(root, f.id);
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
      toast(spanish(err, 'No se pudo completar'));
    } finally {
      button.disabled = false;
      button.textContent = 'Elegir archivos';
    }
  });

  els.openReceivedBtn.addEventListener('click', () => {
    api('/api/open-received', { method: 'POST' }).catch((err) => toast(spanish(err, 'No se pudo completar')));
  });

  // The zone is the input's label, so a click on it would open the chooser by itself; the click
  // is taken over here so that one tap opens exactly one chooser. The tap also asks for the wake
  // lock, which the files that arrive later could no longer get.
  els.uploadZone.addEventListener('click', (event) => {
    if (event.target === els.uploadInput) return;
    event.preventDefault();
    startChoosing();
    els.uploadInput.click();
  });

  els.uploadInput.addEventListener('change', () => {
    const chosen = Array.from(els.uploadInput.files || []);
    els.uploadInput.value = '';
    uploadFiles(chosen);
    stopChoosing();
  });

  els.uploadInput.addEventListener('cancel', stopChoosing);

  for (const type of ['dragenter', 'dragover']) {
    els.uploadZone.addEventListener(type, (event) => event.preventDefault());
  }

  els.uploadZone.addEventListener('drop', (event) => {
    event.preventDefault();
    uploadFiles(event.dataTransfer ? Array.from(event.dataTransfer.files) : []);
  });

  // The agent's status; a request that gets no answer at all (the agent not started yet, the PC
  // asleep) is tried again every few seconds, a refusal is not.
  async function firstStatus() {
    let told = false;
    for (;;) {
      try {
        return await api('/api/status', {}, POLL_TIMEOUT_MS);
      } catch (err) {
        els.statusText.textContent = 'Sin conexión';
        if (!err.network) {
          toast(spanish(err, 'No se pudo completar'));
          return null;
        }
        if (!told) toast(T.unreachable);
        told = true;
        await pause(STARTUP_RETRY_MS);
      }
    }
  }

  async function boot() {
    if (!token) {
      els.statusText.textContent = 'Falta emparejar';
      toast('Abre Zuvo desde el QR del agente.');
      return;
    }
    const status = await firstStatus();
    if (!status) return;
    els.statusText.textContent = 'LAN directo';
    els.deviceName.textContent = status.name || 'Windows';
    els.ipText.textContent = status.ip || '—';
    els.iosHelp.hidden = !isIOS;
    if (isPhone) {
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
