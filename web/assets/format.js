// Texts made of numbers: sizes, rates, the progress line of a row, and HTML escaping.
import { SEP, T } from './texts.js';

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function esc(value) {
  return String(value).replace(/[&<>"']/g, (ch) => ESCAPES[ch]);
}

const UNITS = ['KB', 'MB', 'GB', 'TB'];

// Bytes are whole in every text, also a rate of a fraction of a byte per second; a count that
// rounds up to 1024 is shown in the next unit.
export function fmt(n) {
  const whole = Math.round(n);
  if (whole < 1024) return `${whole} B`;
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = value >= 100 ? 0 : value >= 10 ? 1 : 2;
  return `${value.toFixed(digits)} ${UNITS[unit]}`;
}

export function rateFmt(bytesPerSecond) {
  if (!bytesPerSecond) return T.none;
  return `${fmt(bytesPerSecond)}/s`;
}

export function percentOf(done, total) {
  return total > 0 ? (done / total) * 100 : 100;
}

// The bar's width for done of total bytes, with one decimal.
export function barWidth(done, total) {
  return `${percentOf(done, total).toFixed(1)}%`;
}

// "12.0 MB / 20.0 MB · 8.31 MB/s · 60%", the line shown while bytes move.
export function progressText(done, total, rate) {
  return [`${fmt(done)} / ${fmt(total)}`, rateFmt(rate), `${Math.round(percentOf(done, total))}%`].join(SEP);
}

// A size followed by what became of the file: "3.00 MB · Listo".
export function sizeAnd(size, what) {
  return `${fmt(size)}${SEP}${what}`;
}
