// Shared pieces of the browser tests: Debian's Chromium driven by playwright-core, a tiny static
// HTTP server on loopback, and the QR script built for the run.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

// The browsers the page is written for: Safari on the iPhone and the iPad (which presents itself
// as a Mac, told apart only by its touch screen), Chrome and Firefox on Android, Chrome and
// Firefox on the Windows PC, and Safari on a Mac.
export const UA = {
  iphone: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 ' +
    '(KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1',
  ipad: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) ' +
    'Version/17.5 Safari/605.1.15',
  mac: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) ' +
    'Version/17.5 Safari/605.1.15',
  android: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) ' +
    'Chrome/126.0.0.0 Mobile Safari/537.36',
  windows: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) ' +
    'Chrome/126.0.0.0 Safari/537.36',
  androidFirefox: 'Mozilla/5.0 (Android 14; Mobile; rv:128.0) Gecko/128.0 Firefox/128.0',
  windowsFirefox: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:128.0) Gecko/20100101 Firefox/128.0',
};

// An init script that gives the page a touch screen of five points, as an iPad has.
export const TOUCH_SCREEN = `Object.defineProperty(Navigator.prototype, 'maxTouchPoints', { configurable: true, get: () => 5 })`;

// Stand-ins for navigator.share, navigator.canShare and navigator.wakeLock that hold the page to
// Safari's rules: both calls are refused (NotAllowedError) unless the last trusted tap (a pointer,
// touch, click or key event that the browser itself dispatched) is at most 5 seconds old, and a
// share uses the tap up. They keep that clock themselves, on the page's performance.now():
// Chromium's own navigator.userActivation stays active for far longer than Safari's.
//
//   canShareFiles  what canShare answers for a list of files: true, false, or 'empty' (only
//                  files of 0 bytes, as a sheet that takes the page's probe but not the file)
//   sheet          what the share sheet does once open: 'share' (the user picks a target),
//                  'dismiss' (the user closes it after sheetMs of the page's clock),
//                  'readError' (WebKit could not read the files into memory: an AbortError
//                  before any sheet is shown), or 'hang' (the sheet never reports back)
//
// What happened lands in the page: window.__shared (each share that opened a sheet, with its
// files' names, types, times, sizes and SHA-256), window.__refused (the names of refused calls),
// window.__wake ('request:screen' for each lock granted, 'release' for each released) and
// window.__sentinel (the last lock granted).
export function phoneStandIns({ canShareFiles = true, sheet = 'share', sheetMs = 1000 } = {}) {
  return `(() => {
  const TAP_MS = 5000;
  let lastTap = null;
  for (const type of ['pointerdown', 'pointerup', 'mousedown', 'mouseup', 'touchend', 'click', 'keydown']) {
    window.addEventListener(type, (event) => { if (event.isTrusted) lastTap = performance.now(); }, true);
  }
  const tapIsFresh = () => lastTap !== null && performance.now() - lastTap <= TAP_MS;
  const refuse = (what) => {
    window.__refused.push(what);
    return new DOMException('The request is not allowed by the user agent or the platform in the current context, ' +
      'possibly because the user denied permission.', 'NotAllowedError');
  };
  window.__shared = [];
  window.__refused = [];
  window.__wake = [];
  const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');
  const canShareFiles = ${JSON.stringify(canShareFiles)};
  Object.defineProperty(navigator, 'canShare', { configurable: true, value: (data) => !!(data && data.files) &&
    (canShareFiles === 'empty' ? [...data.files].every((f) => f.size === 0) : canShareFiles) });
  Object.defineProperty(navigator, 'share', { configurable: true, value: async (data) => {
    if (!tapIsFresh()) throw refuse('share');
    lastTap = null;
    if (${JSON.stringify(sheet)} === 'readError') throw new DOMException('Abort due to error while reading files.', 'AbortError');
    const files = [];
    for (const f of data.files) {
      files.push({ name: f.name, type: f.type, lastModified: f.lastModified, size: f.size,
        sha: hex(await crypto.subtle.digest('SHA-256', await f.arrayBuffer())) });
    }
    window.__shared.push({ title: data.title, files });
    if (${JSON.stringify(sheet)} === 'hang') await new Promise(() => {});
    if (${JSON.stringify(sheet)} === 'dismiss') {
      await new Promise((ok) => setTimeout(ok, ${sheetMs}));
      throw new DOMException('Share canceled', 'AbortError');
    }
  } });
  Object.defineProperty(navigator, 'wakeLock', { configurable: true, value: { request: async (type) => {
    if (!tapIsFresh()) throw refuse('wakeLock');
    window.__wake.push('request:' + type);
    const sentinel = new EventTarget();
    sentinel.type = type;
    sentinel.released = false;
    sentinel.release = async () => {
      if (sentinel.released) return;
      sentinel.released = true;
      window.__wake.push('release');
      sentinel.dispatchEvent(new Event('release'));
    };
    window.__sentinel = sentinel;
    return sentinel;
  } } });
})()`;
}

export const MiB = 1024 * 1024;
// 2026-01-05 10:00:00 UTC, whole seconds so that milliseconds are exact.
export const MTIME = 1767607200;

export const CHROMIUM = process.env.ZUVO_CHROMIUM || '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Starts Chromium with a fresh profile folder, removed again by close(). `args` are command-line
// switches after ours; `options` are further context options (a user agent, a phone's viewport)
// over the defaults.
export async function launchChromium({ args = [], ...options } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'zuvo-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_ARGS, ...args],
    deviceScaleFactor: 1,
    viewport: { width: 1280, height: 900 },
    ...options,
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
};

// Serves a fixed table of paths on 127.0.0.1 at a free port. Each entry is { file } or
// { body, type }; anything else is a 404.
export async function serveStatic(routes) {
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    const route = routes[path];
    if (!route) {
      res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('404 page not found\n');
      return;
    }
    const body = route.file ? readFileSync(route.file) : route.body;
    const ext = (route.file || path).match(/\.[a-z]+$/)?.[0] ?? '.html';
    res.writeHead(200, { 'Content-Type': route.type || TYPES[ext] || 'application/octet-stream' });
    res.end(body);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((ok) => server.close(ok)),
  };
}

// The QR script under test: the one the CMake build made when ZUVO_QR_JS names it, otherwise one
// built now by the same script into a temporary folder.
export function qrScriptPath() {
  if (process.env.ZUVO_QR_JS) return process.env.ZUVO_QR_JS;
  const out = join(mkdtempSync(join(tmpdir(), 'zuvo-qr-')), 'qr.js');
  execFileSync(process.execPath, [join(repoRoot, 'scripts', 'build-qr.mjs'), out], { stdio: 'inherit' });
  return out;
}

// Decodes a PNG (a screenshot) into RGBA pixels with the browser's own image decoder.
export async function pngToPixels(page, png) {
  const result = await page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const { data } = ctx.getImageData(0, 0, bitmap.width, bitmap.height);
    let binary = '';
    for (let i = 0; i < data.length; i += 0x8000) binary += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return { width: bitmap.width, height: bitmap.height, rgba: btoa(binary) };
  }, png.toString('base64'));
  return {
    width: result.width,
    height: result.height,
    data: new Uint8ClampedArray(Buffer.from(result.rgba, 'base64')),
  };
}

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Polls the page from node (the page's own timers may be under a paused clock) until fn gives a
// truthy value, which it returns; fails after 30 s.
export async function until(page, fn, arg, what = String(fn)) {
  for (const deadline = Date.now() + 30000; Date.now() < deadline;) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    await sleep(20);
  }
  throw new Error(`timed out waiting for ${what}`);
}

export const text = (page, selector) => page.locator(selector).evaluate((e) => e.textContent);

// Removes the rate from a progress line, which depends on timing.
export const withoutRate = (line) => line.replace(/ · [^·]+\/s · /, ' · R · ').replace(/ · — · /, ' · R · ');

// The upload row of a 20 MiB file sent in 4 MiB chunks, each progress line taken without its
// rate, as "<meta> | <bar width>".
export const PROGRESS_20_MIB_IN_4 = [
  'Preparando… | ',
  '4.00 MB / 20.0 MB · R · 20% | 20%',
  '8.00 MB / 20.0 MB · R · 40% | 40%',
  '12.0 MB / 20.0 MB · R · 60% | 60%',
  '16.0 MB / 20.0 MB · R · 80% | 80%',
  '20.0 MB / 20.0 MB · R · 100% | 100%',
  '20.0 MB · Recibido en Windows | 100%',
];

// Browsers that keep no copy of an offered file, as init scripts that change the page's own
// storage interfaces (engine-neutral): Safari's private browsing, where the storage rejects with
// an UnknownError; Firefox's, where it rejects with a SecurityError; an older WebKit without the
// storage; and one with the storage but no way to write into it (no createWritable, no workers).
// `storage` tells whether the storage itself is there.
export const NO_COPY = [
  {
    name: 'Safari\'s private browsing',
    storage: false,
    init: `StorageManager.prototype.getDirectory = async function () {
      throw new DOMException('The operation failed for an unknown transient reason (e.g. out of memory).', 'UnknownError');
    };`,
  },
  {
    name: 'Firefox\'s private browsing',
    storage: false,
    init: `StorageManager.prototype.getDirectory = async function () {
      throw new DOMException('Security error when calling GetDirectory', 'SecurityError');
    };`,
  },
  { name: 'a WebKit without the storage', storage: false, init: 'delete StorageManager.prototype.getDirectory;' },
  {
    name: 'a browser that cannot write into its storage',
    storage: true,
    init: 'delete FileSystemFileHandle.prototype.createWritable; delete window.Worker;',
  },
];

// Holds one reply of the offered-file list back, as a slow network would: after
// window.__holdList(), the next list request goes to the agent as usual, and once the agent has
// answered (window.__listHeld) the page gets that reply only at window.__releaseList();
// window.__heldApplied is set once the page has had it. window.__lists keeps, in order, every
// state of the list as the names it shows joined by "|". Plain JavaScript around the page's
// fetch, so any engine runs it.
export const HOLD_A_LIST_REPLY = `(() => {
  const original = window.fetch;
  let armed = false;
  window.__holdList = () => { armed = true; };
  window.__listHeld = false;
  window.__heldApplied = false;
  window.fetch = function (input) {
    const sent = original.apply(this, arguments);
    const url = String(input instanceof Request ? input.url : input);
    if (!armed || !url.includes('/api/files')) return sent;
    armed = false;
    const released = new Promise((ok) => { window.__releaseList = ok; });
    return sent.then(async (response) => {
      window.__listHeld = true;
      await released;
      const json = response.json.bind(response);
      response.json = async () => {
        const value = await json();
        setTimeout(() => { window.__heldApplied = true; }, 0);
        return value;
      };
      return response;
    });
  };
  window.__lists = [];
  document.addEventListener('DOMContentLoaded', () => {
    const list = document.getElementById('sendList');
    new MutationObserver(() => {
      const names = [...list.querySelectorAll('.file-name')].map((e) => e.textContent).join('|');
      if (window.__lists[window.__lists.length - 1] !== names) window.__lists.push(names);
    }).observe(list, { childList: true, subtree: true });
  });
})()`;
