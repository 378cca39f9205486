// Uploads from this device to the PC: the upload zone, a row per file, and the agent's resumable
// protocol (start, chunks one at a time, finish), continued after a network loss from what the
// agent holds.
import { sizeAnd } from './format.js';
import {
  api, cancelledError, isSuccess, offsetOf, ownError, ANSWER_WITHIN_MS, replyJSON, retrying, send,
  token,
} from './net.js';
import { els, toast } from './page.js';
import { button, drawProgress, moving, newRow, rateWindow } from './rows.js';
import { spanish, T } from './texts.js';
import { holdAwake, letSleep, startChoosing, stopChoosing } from './wake.js';

const MiB = 1024 * 1024;
// The speed shown follows the recent rate over windows of this length.
const RATE_WINDOW_MS = 1800;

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
function uploadRow(file, view, controller) {
  const list = els.uploadList;
  if (list.classList.contains('empty')) {
    list.className = 'list';
    list.textContent = '';
  }
  const row = newRow(file.name, view, button('cancel', T.cancel));
  row.querySelector('.cancel').addEventListener('click', () => controller.abort());
  list.insertBefore(row, list.firstChild);
  return row;
}

function endUploadRow(row) {
  const actions = row.querySelector('.file-actions');
  if (actions) actions.remove();
}

// Files go one after another; a failure or a cancel marks its row and the next file is sent. The
// upload zone and Android's share sheet (shared.js) both send through here.
export async function uploadFiles(list) {
  const chosen = Array.from(list || []);
  if (!chosen.length) return;
  holdAwake();
  try {
    for (const file of chosen) {
      const controller = new AbortController();
      const view = { text: T.preparing, width: '', shown: true };
      let row = null;
      try {
        row = uploadRow(file, view, controller);
        await uploadOne(file, row, view, controller.signal);
      } catch (err) {
        if (row) {
          view.text = err && err.cancelled ? T.cancelled : T.failedRow(spanish(err, T.failed));
          drawProgress(row, view);
        }
      } finally {
        if (row) endUploadRow(row);
      }
    }
  } finally {
    letSleep();
  }
}

async function uploadOne(file, row, view, signal) {
  const id = await digestID(file);
  if (signal.aborted) throw cancelledError();
  const size = file.size;
  const showRetrying = () => {
    view.text = T.retrying;
    drawProgress(row, view);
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
  let offset = offsetOf(started, 0);

  // After a request that got no answer, the agent's status says how much it holds. After a lost
  // finish, no upload there means that the finish did its work.
  const afterLoss = (finishing, lostAt) => retrying(async () => {
    try {
      const status = await api(`/api/upload/status?id=${encodeURIComponent(id)}`, { signal }, ANSWER_WITHIN_MS);
      return offsetOf(status, 0);
    } catch (err) {
      if (err.status === 404) {
        if (finishing) return null;
        throw ownError(T.interrupted);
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
  const rate = rateWindow(offset, RATE_WINDOW_MS);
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
        if (response.status === 409 || isSuccess(response.status)) {
          reply = await replyJSON(response, signal);
        }
      } catch (err) {
        if (!err.network) throw err;
        const lostAt = performance.now();
        await stillReadable(offset);
        offset = await afterLoss(false, lostAt);
        rate.restart(offset);
        continue;
      }
      if (response.status === 409) {
        // The agent holds another amount than we thought (0 included, when its partial file was
        // emptied); continue from what it holds.
        offset = offsetOf(reply, offset);
        continue;
      }
      if (!isSuccess(response.status)) throw ownError(T.interrupted);
      offset = offsetOf(reply, end);
      moving(view, offset, size, rate.rateAt(offset));
      drawProgress(row, view);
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
  view.width = '100%';
  view.text = sizeAnd(size, T.received);
  drawProgress(row, view);
  toast(T.receivedToast(file.name));
}

// The zone is the input's label, so a click on it would open the chooser by itself; the click
// is taken over here so that one tap opens exactly one chooser. The tap also asks for the wake
// lock, which the files that arrive later could no longer get.
export function wireUploadZone() {
  const zone = els.uploadZone;
  const input = els.uploadInput;
  zone.addEventListener('click', (event) => {
    if (event.target === input) return;
    event.preventDefault();
    startChoosing();
    input.click();
  });

  input.addEventListener('change', () => {
    const chosen = Array.from(input.files || []);
    input.value = '';
    uploadFiles(chosen);
    stopChoosing();
  });

  input.addEventListener('cancel', stopChoosing);

  for (const type of ['dragenter', 'dragover']) {
    zone.addEventListener(type, (event) => event.preventDefault());
  }

  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    uploadFiles(event.dataTransfer ? Array.from(event.dataTransfer.files) : []);
  });
}
