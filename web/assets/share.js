// "Guardar" and "Compartir" on a phone. Saving is the browser's own download. Sharing copies the
// file into the browser's storage (copies.js), showing progress in the file's row, and hands the
// copy to the share sheet, or downloads it where files cannot be shared.
import {
  copyOf, dropCopy, newCopy, openCopy, sameListing, storageRoot, swept, sweepCopies,
} from './copies.js';
import { fmt, sizeAnd } from './format.js';
import {
  cancelledError, fileURL, isSuccess, ownError, readFailure, send,
} from './net.js';
import { els, toast } from './page.js';
import { drawProgress, moving, rateWindow } from './rows.js';
import { spanish, T } from './texts.js';
import { holdAwake, letSleep } from './wake.js';

const MiB = 1024 * 1024;
// No one closes a share sheet faster than this; an AbortError sooner than that is a failure.
const SHEET_MIN_MS = 500;
// Shares of files from this size on fail for want of memory more than for anything else.
const LARGE_SHARE = 1024 * MiB;
// The speed shown while copying follows the recent rate over windows of this length.
const RATE_WINDOW_MS = 1500;

// Ids whose share is under way, each with the controller that cancels it; a second tap on the
// same file does nothing meanwhile.
const activeShares = new Map();
// What the last share of each file id showed in its row: the row's view (rows.js), whether the
// file is being copied, and the row of the tap. Every poll rebuilds the list, so the fresh row
// of a file takes this over instead of falling back to the bare size.
const shareViews = new Map();

function clickDownload(href, name) {
  const link = document.createElement('a');
  link.href = href;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
}

export function saveFile(f) {
  clickDownload(fileURL(f), f.name);
}

// The row that the list shows now for a file id, else the row of the tap.
function rowOf(id, view) {
  for (const row of els.sendList.children) {
    if (row.dataset.id === id) return row;
  }
  return view.row;
}

// Draws the share's current view into the row that the list shows now for that file and,
// while the file is copied, puts "Cancelar" in the place of "Guardar" ("Compartir" stays where
// it was, so that a second quick tap on it still does nothing).
export function paintShare(id) {
  const view = shareViews.get(id);
  const row = view && rowOf(id, view);
  if (!row) return;
  drawProgress(row, view);
  const save = row.querySelector('.action.save');
  let cancel = row.querySelector('.action.cancel');
  if (view.copying && !cancel) {
    cancel = document.createElement('button');
    cancel.className = 'action cancel';
    cancel.type = 'button';
    cancel.textContent = T.cancel;
    row.querySelector('.file-actions').insertBefore(cancel, save);
  } else if (!view.copying && cancel) {
    cancel.remove();
  }
  if (save) save.hidden = Boolean(view.copying);
}

export function cancelShare(id) {
  const job = activeShares.get(id);
  if (job) job.abort();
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
  view.text = sizeAnd(f.size, T.ready);
  view.width = '100%';
  paintShare(f.id);
}

// "Compartir": copies the file into the origin-private storage and hands the copy to the share
// sheet. A copy that is already complete for the unchanged file is handed over at once, inside
// the tap; an unfinished one (cancelled, or cut off) continues where it stopped.
export function shareFile(f, row) {
  if (activeShares.has(f.id)) return;
  const controller = new AbortController();
  activeShares.set(f.id, controller);
  const before = shareViews.get(f.id);
  const view = {
    text: before ? before.text : fmt(f.size),
    width: before ? before.width : '0%',
    shown: true,
    copying: false,
    row,
  };
  shareViews.set(f.id, view);
  const copy = copyOf(f.id);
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
    await swept();
    root = await storageRoot();
    let copy = copyOf(f.id);
    if (copy && !sameListing(copy, f)) {
      await dropCopy(root, f.id);
      copy = null;
    }
    if (!copy) copy = await newCopy(f);
    copy.file = null;
    await sweepCopies(root, (id) => activeShares.has(id));
    if (signal.aborted) throw cancelledError();

    // An unfinished copy asks for the rest only, and only of the same file.
    const from = copy.held > 0 && f.modified > 0 ? copy.held : 0;
    const headers = from > 0 ? { Range: `bytes=${from}-`, 'If-Range': httpDate(f.modified) } : {};
    const response = await send(fileURL(f), { cache: 'no-store', headers, signal });
    if (!isSuccess(response.status)) throw ownError(T.unreadable);
    let received = 0;
    if (response.status === 206) {
      if (rangeStart(response) !== from) throw ownError(T.unreadable);
      received = from;
    }

    const writer = await openCopy(root, copy.name, received);
    copy.held = received;
    const rate = rateWindow(received, RATE_WINDOW_MS);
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
          moving(view, received, f.size, rate.rateAt(received));
          paintShare(f.id);
        }
      }
    } catch (err) {
      // What arrived is kept, so that the next tap continues from there.
      await writer.close().catch(() => writer.abort());
      throw readFailure(err, signal);
    }
    await writer.close();
    const stored = await writer.handle.getFile();
    const modified = f.modified * 1000;
    const file = new File([stored], f.name, { type: f.type || stored.type, lastModified: modified || Date.now() });
    copy.file = file;

    view.copying = false;
    view.text = sizeAnd(f.size, T.ready);
    view.width = '100%';
    paintShare(f.id);
    keep = true;
    await settleShare(f, view, await handOver(f, file), false);
  } catch (err) {
    view.copying = false;
    if (err && err.cancelled) {
      view.text = sizeAnd(f.size, T.cancelled);
      paintShare(f.id);
      return;
    }
    toast(spanish(err, T.notShared));
    view.text = fmt(f.size);
    paintShare(f.id);
    // A copy cut off by the network continues at the next tap; any other failure frees it.
    if (!keep && root && !(err && err.network)) await dropCopy(root, f.id);
  }
}
