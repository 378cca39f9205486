// One way to drive a page in three browser engines, so that one test body runs in each: Chromium
// (playwright-core), Firefox ESR (puppeteer-core over WebDriver BiDi) and WebKitGTK (WebKitWebDriver
// with MiniBrowser, through webdriver.mjs). Each engine trusts the agent's local CA the way its
// platform would, and none is told to ignore certificate errors:
//
//   chromium  the NSS database in the scratch home that the agent's own trust step filled
//   firefox   a fresh profile whose NSS database has the CA imported with certutil
//   webkit    the system CA bundle with the CA appended, bind-mounted over the system's own
//             inside the test's mount namespace (tests/support/netns-run.sh makes it)
//
// Every page runs PAGE_PROBES at document start (WebKit: a user script, webkit_user_script.cpp),
// which keeps what the tests look at: errors, upload progress, the page's requests.
//
//   const engine = await launchEngine(name, { agent, scratch })
//   const page = await engine.open(device)   a page of a device (DEVICES[name].phone or .pc)
//   await engine.close()
//
// A page:
//   eval(fn, arg)              fn's value in the page, called with arg (JSON), awaited
//   waitFor(fn, arg, what)     waits until fn(arg) is truthy in the page and returns that value
//   click(selector, { text, row, navigates })  clicks the first visible match as a user (see there)
//   setFiles(selector, paths)  chooses the files in a file input
//   goto(url), reload()        loads, and waits for the load
//   pixels(selector, { keep }) the element as the screen shows it: { width, height, data (RGBA) };
//                              with keep, the screenshot it was cut from is saved there
//   shot(path)                 saves a PNG of what the viewport shows
//   downloaded(name, size)     waits for a download of that name and size; resolves with its path
//   errors()                   errors seen in the page since the last call: uncaught errors,
//                              unhandled rejections, console.error
//   close()
import { setTimeout as sleep } from 'node:timers/promises';
import { existsSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { phoneStandIns, UA } from '../support.mjs';

export const ENGINES = ['chromium', 'firefox', 'webkit'];

// The iPhone: Safari's user agent at the iPhone's size, with its share sheet, which takes files.
// No engine here has that sheet; a stand-in that keeps Safari's rules (support.mjs) takes its
// place and records what it was handed.
const IPHONE = { name: 'iPhone', ua: UA.iphone, width: 390, height: 844, sheet: true, init: [phoneStandIns()] };

// WebKit's feature switches (MiniBrowser's --features) for the storage that Safari on the iPhone
// has: the storage manager, the origin-private file system, its synchronous access handles (in
// workers) and its writable streams. WebKitGTK ships them off.
const SAFARI_STORAGE = ['+StorageAPI', '+FileSystem', '+AccessHandle', '+FileSystemWritableStream'];

// The devices each engine stands for, each with `init`, scripts that its pages run at document
// start after the probes, `sheet` where it has a share sheet that takes files, and `storage`, what
// the browser's origin-private storage does: 'kept' (copies stay), 'UnknownError' (it refuses, as
// in Safari's private browsing) or 'none' (the browser has none). Safari on the iPhone is the
// first target, and WebKit is its engine; Gecko is Firefox on Android, whose engine here has no
// share sheet, and Firefox on the PC; Chromium is the iPhone too, as in the other browser tests,
// so that its run is the one the others are held to. `more` holds devices that only some tests
// use.
//
// MiniBrowser under WebDriver keeps its website data in memory only, an ephemeral session: with
// Safari's storage switched on, its storage refuses as Safari's does in private browsing. With the
// switches as WebKitGTK ships them, it stands for an older Safari, without that storage.
export const DEVICES = {
  chromium: {
    phone: { ...IPHONE, storage: 'kept' },
    pc: { name: 'Windows', ua: UA.windows, width: 1280, height: 800, init: [] },
    more: [],
  },
  firefox: {
    phone: { name: 'Android', ua: UA.androidFirefox, width: 412, height: 915, storage: 'kept', init: [] },
    pc: { name: 'Windows', ua: UA.windowsFirefox, width: 1280, height: 800, init: [] },
    more: [],
  },
  webkit: {
    phone: { ...IPHONE, name: 'iPhone, private browsing', storage: 'UnknownError', features: SAFARI_STORAGE },
    pc: { name: 'Mac', ua: UA.mac, width: 1280, height: 800, features: SAFARI_STORAGE, init: [] },
    more: [{ ...IPHONE, name: 'iPhone, older Safari', storage: 'none' }],
  },
};

// What every page runs before its own scripts. window.__zuvo holds:
//   errors       what went wrong in the page, as texts
//   seen         each status text and bar width of the newest upload row, in order
//                ("<meta> | <bar>")
//   hold         set by a test to { offset, ms }: the next chunk request for that offset waits
//                until release() (or fails as a cancelled fetch when the page cancels it), or with
//                ms, that long; held turns true when it waits
//   chunks()     the offsets of every chunk request answered, by upload id, from resource timing
//   holdList     set by a test: the next reply to a list request is kept from the page (listHeld
//                turns true then) until releaseList()
//   listRenders  the number of rows after each rebuild of the offered list; listRenderedAt the
//                page's time of the last one
export const PAGE_PROBES = `(() => {
  if (window.__zuvo) return;
  const zuvo = {
    errors: [], seen: [], hold: null, held: false, release: () => {},
    holdList: false, listHeld: false, releaseList: () => {}, listRenders: [], listRenderedAt: 0,
  };
  window.__zuvo = zuvo;
  const describe = (v) => (v && v.stack) ? String(v.stack) : (v && v.message) ? v.name + ': ' + v.message : String(v);
  window.addEventListener('error', (e) => zuvo.errors.push('uncaught: ' + (e.error ? describe(e.error) : e.message)));
  window.addEventListener('unhandledrejection', (e) => zuvo.errors.push('unhandled rejection: ' + describe(e.reason)));
  const consoleError = console.error;
  console.error = function (...args) {
    zuvo.errors.push('console.error: ' + args.map(describe).join(' '));
    return consoleError.apply(this, args);
  };
  try { performance.setResourceTimingBufferSize(1000000); } catch (e) {}
  zuvo.chunks = () => {
    const byId = {};
    for (const entry of performance.getEntriesByType('resource')) {
      const url = new URL(entry.name);
      if (url.pathname !== '/api/upload/chunk') continue;
      const id = url.searchParams.get('id');
      (byId[id] = byId[id] || []).push(Number(url.searchParams.get('offset')));
    }
    return byId;
  };
  const realFetch = window.fetch;
  const heldChunk = (hold, input, init) => {
    zuvo.hold = null;
    const signal = init && init.signal;
    return new Promise((resolve, reject) => {
      const cancelled = () => reject(new DOMException('The operation was aborted.', 'AbortError'));
      if (signal) signal.addEventListener('abort', cancelled, { once: true });
      zuvo.release = () => {
        if (signal) signal.removeEventListener('abort', cancelled);
        resolve(realFetch.call(window, input, init));
      };
      zuvo.held = true;
      if (hold.ms) setTimeout(zuvo.release, hold.ms);
    });
  };
  const heldList = async (input, init) => {
    zuvo.holdList = false;
    const response = await realFetch.call(window, input, init);
    const body = await response.text();
    zuvo.listHeld = true;
    await new Promise((ok) => { zuvo.releaseList = ok; });
    return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
  };
  window.fetch = function (input, init) {
    const url = new URL(typeof input === 'string' ? input : input.url, location.href);
    const hold = zuvo.hold;
    if (hold && url.pathname === '/api/upload/chunk' && Number(url.searchParams.get('offset')) === hold.offset) {
      return heldChunk(hold, input, init);
    }
    if (zuvo.holdList && url.pathname === '/api/files') return heldList(input, init);
    return realFetch.apply(window, arguments);
  };
  document.addEventListener('DOMContentLoaded', () => {
    const uploads = document.getElementById('uploadList');
    const offered = document.getElementById('sendList');
    if (!uploads || !offered) return;
    new MutationObserver(() => {
      const row = uploads.querySelector('.file-row');
      if (!row) return;
      const now = row.querySelector('.file-meta').textContent + ' | ' + row.querySelector('.progress b').style.width;
      if (zuvo.seen[zuvo.seen.length - 1] !== now) zuvo.seen.push(now);
    }).observe(uploads, { subtree: true, childList: true, characterData: true, attributes: true });
    new MutationObserver(() => {
      zuvo.listRenders.push(offered.querySelectorAll('.file-row').length);
      zuvo.listRenderedAt = performance.now();
    }).observe(offered, { childList: true });
  });
})();`;

const WAIT_LIMIT_MS = 30000;
// The offered list is rebuilt every 1800 ms: this soon after a rebuild, a tap has over a second
// before the next.
const LIST_QUIET_MS = 600;
// One in-page wait lasts at most this long, so that a page that navigates meanwhile costs little.
const WAIT_SLICE_MS = 5000;
const DOWNLOAD_LIMIT_MS = 60000;
// Names under which the engines keep a download while it is still running.
const UNFINISHED = /\.part$|\.wkdownload$|\.crdownload$|^\.zuvo-/;

// Wraps an engine's page driver (chromium.mjs, firefox.mjs, webkit.mjs) in the calls above. The
// driver gives run(expression), clickAt(x, y, navigates) (a mouse click at a point of the viewport,
// with navigates: and the load of the document it leads to),
// setFiles(selector, paths), screenshot() (a PNG of the viewport), goto(url), reload(), close()
// and downloadDir.
export class Page {
  constructor(driver, device) {
    this.driver = driver;
    this.device = device;
    this.seen = [];
    // Nothing to ask a page that has loaded no document yet (Firefox runs no probes in its first,
    // empty one).
    this.loaded = false;
  }

  eval(fn, arg) {
    return this.driver.run(`(${fn})(${JSON.stringify(arg === undefined ? null : arg)})`);
  }

  async waitFor(fn, arg, what = String(fn), limitMs = WAIT_LIMIT_MS) {
    const poll = `async ({ arg, ms }) => {
      const fn = (${fn});
      for (const end = Date.now() + ms; ;) {
        const value = await fn(arg);
        if (value || Date.now() > end) return value || null;
        await new Promise((ok) => setTimeout(ok, 10));
      }
    }`;
    let last = null;
    for (const deadline = Date.now() + limitMs; Date.now() < deadline;) {
      try {
        const value = await this.eval(poll, { arg, ms: Math.min(WAIT_SLICE_MS, deadline - Date.now()) });
        if (value) return value;
      } catch (err) {
        // A page on its way to another document has no scripts for a moment.
        last = err;
        await sleep(20);
      }
    }
    throw new Error(`timed out waiting for ${what}${last ? ` (last error: ${last.message})` : ''}`);
  }

  // Collects the page's errors so far; a page that has gone away has nothing more to give.
  async collect() {
    if (!this.loaded) return;
    try {
      const errors = await this.driver.run(`window.__zuvo ? window.__zuvo.errors.splice(0) : ['the page ran without its probes']`);
      this.seen.push(...errors);
    } catch (err) {
      // Closed, or between documents: what it had was taken at the last call.
    }
  }

  async errors() {
    await this.collect();
    return this.seen.splice(0);
  }

  // Clicks the first visible match of the selector where a user would tap it, in its middle; with
  // `text`, the first whose text is that; with `row`, the first inside the list row of the file of
  // that name. With `navigates` (a link), it resolves once the new document has loaded.
  //
  // The page rebuilds the offered list at every poll, and a press and its release on two
  // different buttons make no click in any engine: a tap on a row just before a rebuild is lost.
  // A tap there therefore waits for a rebuild, when the next one is a poll away.
  async click(selector, { text = null, row = null, navigates = false } = {}) {
    await this.collect();
    const at = await this.eval(async ({ selector, text, row, quietMs }) => {
      const find = () => [...document.querySelectorAll(selector)].find((e) => {
        if (e.getClientRects().length === 0) return false;
        if (text !== null && e.textContent.trim() !== text) return false;
        return row === null || e.closest('.file-row')?.querySelector('.file-name')?.textContent === row;
      });
      let match = find();
      const zuvo = window.__zuvo;
      if (match && match.closest('#sendList') && zuvo && performance.now() - zuvo.listRenderedAt > quietMs) {
        const rebuilds = zuvo.listRenders.length;
        for (const end = performance.now() + 5000; zuvo.listRenders.length === rebuilds && performance.now() < end;) {
          await new Promise((ok) => setTimeout(ok, 5));
        }
        match = find();
      }
      if (!match) return null;
      const before = match.getBoundingClientRect();
      if (before.top < 0 || before.bottom > innerHeight || before.left < 0 || before.right > innerWidth) {
        match.scrollIntoView({ block: 'center' });
        await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
      }
      const r = match.getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
    }, { selector, text, row, quietMs: LIST_QUIET_MS });
    if (!at) throw new Error(`nothing to click: ${selector}${text === null ? '' : ` "${text}"`}${row === null ? '' : ` in the row of ${row}`}`);
    await this.driver.clickAt(at[0], at[1], navigates);
  }

  setFiles(selector, paths) {
    return this.driver.setFiles(selector, paths);
  }

  async goto(url) {
    await this.collect();
    await this.driver.goto(url);
    this.loaded = true;
    // A page behind another gets its timers slowed and no frames: not what a user looks at.
    const visibility = await this.driver.run('document.visibilityState');
    if (visibility !== 'visible') throw new Error(`the ${this.device.name} page is ${visibility}`);
  }

  async reload() {
    await this.collect();
    await this.driver.reload();
  }

  // Cut from a screenshot of the viewport, in the page, with its own image decoder: WebKitGTK's
  // WebDriver gives element screenshots black, and one way for all engines keeps them comparable.
  async pixels(selector, { keep = null } = {}) {
    const box = await this.eval(async (sel) => {
      const element = document.querySelector(sel);
      element.scrollIntoView({ block: 'center' });
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
      const r = element.getBoundingClientRect();
      const scale = devicePixelRatio;
      return [r.x, r.y, r.width, r.height].map((v) => Math.round(v * scale));
    }, selector);
    const png = await this.driver.screenshot();
    if (keep) writeFileSync(keep, png);
    const got = await this.eval(async ({ b64, box: [x, y, width, height] }) => {
      const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(bitmap, x, y, width, height, 0, 0, width, height);
      const { data } = ctx.getImageData(0, 0, width, height);
      let binary = '';
      for (let i = 0; i < data.length; i += 0x8000) binary += String.fromCharCode(...data.subarray(i, i + 0x8000));
      return btoa(binary);
    }, { b64: png.toString('base64'), box });
    return { width: box[2], height: box[3], data: new Uint8ClampedArray(Buffer.from(got, 'base64')) };
  }

  async shot(path) {
    writeFileSync(path, await this.driver.screenshot());
  }

  async downloaded(name, size) {
    const dir = this.driver.downloadDir;
    const path = join(dir, name);
    for (const deadline = Date.now() + DOWNLOAD_LIMIT_MS; Date.now() < deadline;) {
      const done = existsSync(path) && statSync(path).size === size &&
        !readdirSync(dir).some((n) => UNFINISHED.test(n));
      if (done) return path;
      await sleep(20);
    }
    throw new Error(`no download of ${name} (${size} bytes) in ${dir}: ${readdirSync(dir).join(', ')}`);
  }

  async close() {
    await this.collect();
    await this.driver.close();
  }
}

// Starts the engine's browser (or, for WebKit, what each device needs) for the agent. `scratch` is
// a folder for profiles and downloads, removed by the caller; `chromiumArgs`, switches for
// Chromium only. An engine's open(device, init) gives a page driver whose documents run the
// script init at their start.
export async function launchEngine(name, { agent, scratch, chromiumArgs = [] }) {
  const engines = {
    chromium: () => import('./chromium.mjs'),
    firefox: () => import('./firefox.mjs'),
    webkit: () => import('./webkit.mjs'),
  };
  if (!engines[name]) throw new Error(`no engine named ${name}`);
  const { launch } = await engines[name]();
  const engine = await launch({ agent, scratch, args: chromiumArgs });
  return {
    async open(device) {
      const init = [PAGE_PROBES, ...(device.init || [])].join('\n;\n');
      return new Page(await engine.open(device, init), device);
    },
    close: () => engine.close(),
  };
}
