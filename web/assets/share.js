// "Guardar" and "Compartir" on a phone. Saving is the browser's own download. Sharing copies the
// file into the browser (copies.js), showing progress in the file's row, and hands the copy to
// the share sheet; where the sheet takes no files, "Compartir" is not offered.
import {
  cannotCopy, copyOf, dropCopy, MEMORY_COPY_MAX, memoryCopy, newCopy, openCopy, openStorage, sameListing, swept,
  sweepCopies,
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
// No one closes a share sheet faster than this: an AbortError sooner than that is a failure, and
// a tap on the row sooner than that is the same tap twice.
const SHEET_MIN_MS = 500;
// Shares of files from this size on fail for want of memory more than for anything else.
const LARGE_SHARE = 1024 * MiB;
// The speed shown while copying follows the recent rate over windows of this length.
const RATE_WINDOW_MS = 1500;

// The shares under way by file id: { controller (cancels the copy), phase ('copying', then
// 'sheet'), askedAt (when the sheet was asked for) }. A second tap on the same file does nothing
// while its copy runs or just after its sheet was asked for; a later one starts again, because
// a sheet that never reported back is gone once the page can be tapped.
const activeShares = new Map();
// What the last share of each file id showed in its row: the row's view (rows.js) with whether
// the file is being copied and the row of the tap. Every poll rebuilds the list, so the fresh row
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

// Whether the share sheet takes these files. Browsers that can share files at all have canShare.
function sheetTakes(files) {
  if (!navigator.share || typeof navigator.canShare !== 'function') return false;
  try {
    return navigator.canShare({ files });
  } catch (err) {
    return false;
  }
}

// Whether a row offers "Compartir": only where the sheet takes a file of that name and type.
export function offersShare(f) {
  return sheetTakes([new File([], String(f.name), { type: f.type || '' })]);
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
  if (job) job.controller.abort();
}

// The HTTP date of the listed modification time: the download answers a range only while the
// file still has that time.
const httpDate = (seconds) => new Date(seconds * 1000).toUTCString();

function rangeStart(response) {
  const match = /^bytes (\d+)-\d+\/\d+$/.exec(response.headers.get('Content-Range') || '');
  return match ? Number(match[1]) : -1;
}

// Hands the copy to the share sheet. Nothing is awaited before navigator.share is called, so a
// share started from a tap is still in it. Resolves with what happened: 'shared', 'dismissed',
// 'refused' (no tap to show the sheet for) or 'failed'.
async function handOver(f, file, job) {
  const list = [file];
  if (!sheetTakes(list)) return { outcome: 'failed' };
  job.phase = 'sheet';
  job.askedAt = performance.now();
  try {
    await navigator.share({ files: list, title: f.name });
    return { outcome: 'shared' };
  } catch (err) {
    const name = err && err.name;
    if (name === 'NotAllowedError') return { outcome: 'refused' };
    // WebKit reads shared files into memory and gives up on large ones with an AbortError of
    // its own, before any sheet is shown; only a later AbortError is the user closing it.
    const unread = /reading files/i.test(String(err && err.message));
    if (name === 'AbortError' && !unread && performance.now() - job.askedAt >= SHEET_MIN_MS) {
      return { outcome: 'dismissed' };
    }
    // An earlier sheet of this page that never reported back still counts as open: the copy is
    // sound and stays for the next tap.
    const busy = name === 'InvalidStateError';
    return { outcome: 'failed', tooLarge: unread || f.size >= LARGE_SHARE, keepCopy: busy };
  }
}

// The share's row after a failure: the size alone, without the progress track.
function showFailed(f, view) {
  view.text = fmt(f.size);
  view.shown = false;
  paintShare(f.id);
}

// Shows the outcome of a hand-over. The copy stays for the next tap unless sharing failed.
async function settleShare(f, view, job, result, inTap) {
  if (activeShares.get(f.id) !== job) return; // a later tap took over
  if (result.outcome === 'refused' && !inTap) {
    // The copy took longer than the browser lets a tap last: the next tap shares at once.
    toast(T.tapAgain);
  } else if (result.outcome === 'refused' || result.outcome === 'failed') {
    toast(result.tooLarge ? T.shareTooLarge : T.shareFailed);
    showFailed(f, view);
    if (!result.keepCopy) await dropCopy(f.id);
    return;
  }
  view.text = sizeAnd(f.size, T.ready);
  view.width = '100%';
  paintShare(f.id);
}

// "Compartir": copies the file and hands the copy to the share sheet. A copy that is already
// complete for the unchanged file is handed over at once, inside the tap; an unfinished stored
// one (cancelled, or cut off) continues where it stopped.
export function shareFile(f, row) {
  const running = activeShares.get(f.id);
  if (running && (running.phase === 'copying' || performance.now() - running.askedAt < SHEET_MIN_MS)) return;
  const job = { controller: new AbortController(), phase: 'copying', askedAt: 0 };
  activeShares.set(f.id, job);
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
  // The sheet for a ready copy is asked for first and alone, so that nothing else in the tap can
  // stand in its way.
  const run = ready
    ? handOver(f, copy.file, job).then((result) => settleShare(f, view, job, result, true))
    : copyAndShare(f, view, job);
  run.catch(() => {}).finally(() => {
    if (activeShares.get(f.id) === job) activeShares.delete(f.id);
  });
}

async function copyAndShare(f, view, job) {
  // Only a copy moves bytes and needs the screen awake, asked for within the tap.
  holdAwake();
  let file;
  try {
    file = await copyFile(f, view, job.controller.signal);
  } finally {
    letSleep();
  }
  if (file) await settleShare(f, view, job, await handOver(f, file, job), false);
}

// Copies f into the browser, showing progress in its row; resolves with the file to share, or
// with null after showing why there is none.
async function copyFile(f, view, signal) {
  view.copying = true;
  paintShare(f.id);
  let copy = null;
  try {
    await swept();
    const root = await openStorage();
    if (!root && f.size > MEMORY_COPY_MAX) throw cannotCopy();
    copy = copyOf(f.id);
    // A copy in memory is kept only once complete; a stored one continues if the file is the same.
    if (copy && (!sameListing(copy, f) || !copy.name || !root)) {
      await dropCopy(f.id);
      copy = null;
    }
    if (!copy) copy = await newCopy(f, root);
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

    let writer;
    try {
      writer = copy.name ? await openCopy(root, copy.name, received) : memoryCopy();
    } catch (err) {
      if (!err.noWriter) throw err;
      // The storage is there but this browser cannot write into it: the same response goes into
      // memory instead.
      await dropCopy(f.id);
      copy = null;
      if (received > 0 || f.size > MEMORY_COPY_MAX) {
        if (response.body) response.body.cancel().catch(() => {});
        throw cannotCopy();
      }
      copy = await newCopy(f, null);
      writer = memoryCopy();
    }
    copy.held = received;
    const rate = rateWindow(received, RATE_WINDOW_MS);
    if (response.body) {
      const reader = response.body.getReader();
      try {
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
      } catch (err) {
        reader.cancel().catch(() => {});
        // What arrived is kept, so that the next tap continues from there.
        await writer.close().catch(() => writer.abort());
        throw readFailure(err, signal);
      }
    }
    await writer.close();
    const stored = await writer.contents();
    const modified = f.modified * 1000;
    const file = new File([stored], f.name, { type: f.type || stored.type, lastModified: modified || Date.now() });
    copy.file = file;

    view.copying = false;
    view.text = sizeAnd(f.size, T.ready);
    view.width = '100%';
    paintShare(f.id);
    return file;
  } catch (err) {
    view.copying = false;
    if (err && err.cancelled) {
      view.text = sizeAnd(f.size, T.cancelled);
      paintShare(f.id);
    } else {
      toast(spanish(err, T.notShared));
      showFailed(f, view);
    }
    // A stored copy cut off by the network or cancelled continues at the next tap; a copy in
    // memory starts again, and any other failure frees the copy.
    const resumable = copy && copy.name && err && (err.network || err.cancelled);
    if (copy && !resumable) await dropCopy(f.id);
    return null;
  }
}
