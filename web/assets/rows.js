// The rows of both lists, offered files and uploads: their markup, and the one way a row shows
// progress. Each row is drawn from a view, { text, width, shown }: the status line, the bar's
// width and whether the progress track is shown. An upload draws its view into its row after
// each chunk; a share keeps its view apart, because every poll builds the list's rows anew, and
// draws it into whichever row the list shows for its file.
import { esc, barWidth, progressText } from './format.js';

export function button(kind, text) {
  return `<button class="action ${kind}" type="button">${esc(text)}</button>`;
}

// A row of the given name and view, with the given buttons (HTML).
export function newRow(name, view, buttons) {
  const row = document.createElement('div');
  row.className = 'file-row';
  row.innerHTML = '<div class="file-main">' +
    `<div class="file-name">${esc(name)}</div>` +
    '<div class="file-meta"></div>' +
    '<div class="progress"><b></b></div>' +
    `</div><div class="file-actions">${buttons}</div>`;
  drawProgress(row, view);
  return row;
}

export function drawProgress(row, view) {
  const progress = row.querySelector('.progress');
  progress.hidden = !view.shown;
  progress.querySelector('b').style.width = view.width;
  row.querySelector('.file-meta').textContent = view.text;
}

// The view of done bytes out of total at the given rate: "12.0 MB / 20.0 MB · 8.31 MB/s · 60%".
export function moving(view, done, total, rate) {
  view.width = barWidth(done, total);
  view.text = progressText(done, total, rate);
}

// The speed over a window that starts again after windowMs. An offset that moved backwards
// (the agent holds less than was sent) starts it again too, so the speed is never negative.
export function rateWindow(offset, windowMs) {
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
