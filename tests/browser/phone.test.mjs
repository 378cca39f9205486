// The page script as phones meet it, in a real Chromium against the node stand-in of the agent:
// Safari's rule that a share or a wake lock needs a tap of the last 5 seconds (held by the
// stand-ins of support.mjs, on the page's own clock), shares that fail or are refused, the copies
// kept in the browser's storage, a lost agent, cancelling uploads and share copies, and hundreds
// of files chosen at once.
import assert from 'node:assert/strict';
import { appendFileSync, mkdtempSync, readdirSync, readFileSync, rmSync, truncateSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';
import {
  apiCalls, chunkOffsets, closeApp, fileMaker, offer, clearOffers, openApp, opfsDigest, opfsNames, opfsWrite, received,
  RECORD_ROWS, rowsOf, uploadID,
} from './app_pages.mjs';
import { startMockAgent } from './mock_agent.mjs';
import {
  launchChromium, MiB, MTIME, NO_COPY, phoneStandIns, sha256, text, UA, until, withoutRate,
} from './support.mjs';
import { T } from '../../web/assets/texts.js';

// Every fetch of the page with the page's time, in window.__fetches as [ms, url] when it is
// sent and [ms, 'failed ' + url] when it fails.
const RECORD_FETCHES = `window.__fetches = [];
{
  const original = window.fetch;
  window.fetch = function (input, init) {
    const url = String(input instanceof Request ? input.url : input);
    window.__fetches.push([performance.now(), url]);
    const sent = original.apply(this, arguments);
    sent.catch(() => window.__fetches.push([performance.now(), 'failed ' + url]));
    return sent;
  };
}`;

// The page's times of the fetches whose url holds `part`, sent or (with failed) failed.
const timesOf = (fetches, part, failed = false) => fetches
  .filter(([, url]) => url.includes(part) && url.startsWith('failed ') === failed).map(([t]) => t);

const shareRow = (page, name) => page.locator('#sendList .file-row', { has: page.locator('.file-name', { hasText: name }) });
const toastSays = (page, message) => until(page, (m) => document.getElementById('toast').textContent === m, message);
const metaOf = (page, name) => shareRow(page, name).locator('.file-meta').textContent();

describe('the page on phones', () => {
  let agent;
  let fixtureDir;
  let makeFile;
  let phone; // an iPhone whose clock is paused: time moves only when a test says so
  let live; // an iPhone whose clock runs

  before(async () => {
    fixtureDir = mkdtempSync(join(tmpdir(), 'zuvo-phone-files-'));
    makeFile = fileMaker(fixtureDir);
    agent = await startMockAgent();
    const iPhone = { userAgent: UA.iphone, viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true };
    phone = await launchChromium(iPhone);
    await phone.context.clock.install({ time: MTIME * 1000 });
    await phone.context.clock.pauseAt(MTIME * 1000 + 1000);
    live = await launchChromium(iPhone);
  });

  after(async () => {
    await phone?.close();
    await live?.close();
    await agent?.close();
    rmSync(fixtureDir, { recursive: true, force: true });
  });

  describe('sharing when the tap has run out', () => {
    it('shares a copy that took longer than 5 s at the next tap, with no second download', async () => {
      await clearOffers(agent);
      const file = makeFile('video largo.mov', 6 * MiB);
      const [entry] = await offer(agent, [file.path]);
      const page = await openApp(live, agent, { init: [phoneStandIns()] });
      await shareRow(page, file.name).waitFor();
      agent.throttle(MiB); // about 6 s for the copy
      try {
        await shareRow(page, file.name).getByText('Compartir').click();
        for (const deadline = Date.now() + 60000; !(await page.evaluate(() => window.__refused.length)) && Date.now() < deadline;) await sleep(100);
      } finally {
        agent.throttle(0);
      }
      // Safari refused the sheet: the tap was used up by the time the copy was complete.
      assert.deepEqual(await page.evaluate(() => window.__refused), ['share']);
      await toastSays(page, T.tapAgain);
      assert.equal(await metaOf(page, file.name), '6.00 MB · Listo');
      // The wake lock was asked for in the tap itself, so it was granted.
      assert.deepEqual(await page.evaluate(() => window.__wake), ['request:screen', 'release']);
      const stored = `${entry.id}-video largo.mov`;
      assert.deepEqual(await opfsNames(page), [stored]);

      await shareRow(page, file.name).getByText('Compartir').click();
      await until(page, () => window.__shared.length === 1);
      const [shared] = await page.evaluate(() => window.__shared);
      assert.deepEqual(shared, {
        title: file.name,
        files: [{ name: file.name, type: 'video/quicktime', lastModified: file.mtimeMs, size: file.size, sha: sha256(file.bytes) }],
      });
      assert.equal(apiCalls(page, `/file/${entry.id}`).length, 1, 'one download for both taps');
      assert.equal(await metaOf(page, file.name), '6.00 MB · Listo');
      assert.equal(await opfsDigest(page, stored), sha256(file.bytes));
      await closeApp(page, agent);
    });

    it('copies again once the listed file has changed', async () => {
      await clearOffers(agent);
      const file = makeFile('informe.pdf', MiB);
      const [entry] = await offer(agent, [file.path]);
      const page = await openApp(phone, agent, { init: [phoneStandIns()] });
      await shareRow(page, file.name).waitFor();
      let release;
      const held = new Promise((ok) => { release = ok; });
      let reached;
      const atDownload = new Promise((ok) => { reached = ok; });
      await page.route(`**/file/${entry.id}**`, async (route) => {
        reached();
        await held;
        await route.continue();
      }, { times: 1 });
      await shareRow(page, file.name).getByText('Compartir').click();
      await atDownload;
      await page.clock.runFor(6000); // a slow copy
      release();
      await until(page, () => window.__refused.length === 1);
      await toastSays(page, T.tapAgain);

      // The PC's file grows; the next poll lists it with its new size and time.
      appendFileSync(file.path, 'más');
      utimesSync(file.path, MTIME + 50, MTIME + 50);
      await page.clock.runFor(1800);
      await until(page, (name) => [...document.querySelectorAll('#sendList .file-row')]
        .some((r) => r.querySelector('.file-name').textContent === name && r.querySelector('.file-meta').textContent === '1.00 MB · Listo'), file.name);
      await shareRow(page, file.name).getByText('Compartir').click();
      await until(page, () => window.__shared.length === 1);
      const [shared] = await page.evaluate(() => window.__shared);
      const grown = readFileSync(file.path);
      assert.deepEqual([shared.files[0].size, shared.files[0].sha], [grown.length, sha256(grown)]);
      assert.equal(apiCalls(page, `/file/${entry.id}`).length, 2);
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      await closeApp(page, agent);
    });
  });

  describe('sharing from memory where the browser keeps no copy', () => {
    it('shares a copy that took longer than 5 s at the next tap, with no second download', async () => {
      await clearOffers(agent);
      const file = makeFile('video privado.mov', 6 * MiB);
      const [entry] = await offer(agent, [file.path]);
      const safariPrivate = NO_COPY.find((c) => c.name === 'Safari\'s private browsing');
      const page = await openApp(live, agent, { init: [phoneStandIns(), safariPrivate.init] });
      await shareRow(page, file.name).waitFor();
      agent.throttle(MiB); // about 6 s for the copy
      try {
        await shareRow(page, file.name).getByText('Compartir').click();
        for (const deadline = Date.now() + 60000; !(await page.evaluate(() => window.__refused.length)) && Date.now() < deadline;) await sleep(100);
      } finally {
        agent.throttle(0);
      }
      assert.deepEqual(await page.evaluate(() => window.__refused), ['share']);
      await toastSays(page, T.tapAgain);
      assert.equal(await metaOf(page, file.name), '6.00 MB · Listo');

      await shareRow(page, file.name).getByText('Compartir').click();
      await until(page, () => window.__shared.length === 1);
      const [shared] = await page.evaluate(() => window.__shared);
      assert.deepEqual(shared.files, [{ name: file.name, type: 'video/quicktime', lastModified: file.mtimeMs, size: file.size, sha: sha256(file.bytes) }]);
      assert.equal(apiCalls(page, `/file/${entry.id}`).length, 1, 'one download for both taps');
      await closeApp(page, agent);
    });
  });

  describe('a share sheet that never reports back', () => {
    it('leaves "Compartir" working: a later tap shares again, a tap on its heels does not', async () => {
      await clearOffers(agent);
      const file = makeFile('contrato.pdf', 200 * 1024);
      const [entry] = await offer(agent, [file.path]);
      const page = await openApp(phone, agent, { init: [phoneStandIns({ sheet: 'hang' })] });
      await shareRow(page, file.name).waitFor();
      await shareRow(page, file.name).getByText('Compartir').click();
      await until(page, () => window.__shared.length === 1);
      await until(page, (name) => [...document.querySelectorAll('#sendList .file-row')]
        .some((r) => r.querySelector('.file-name').textContent === name && r.querySelector('.file-meta').textContent === '200 KB · Listo'), file.name);
      // The copy is done, so the screen may sleep, whatever the sheet does.
      assert.deepEqual(await page.evaluate(() => window.__wake), ['request:screen', 'release']);
      await page.clock.runFor(100);
      await shareRow(page, file.name).getByText('Compartir').click();
      await page.clock.runFor(1000);
      assert.equal(await page.evaluate(() => window.__shared.length), 1, 'a tap right after the sheet was asked for is the same tap');
      await shareRow(page, file.name).getByText('Compartir').click();
      await until(page, () => window.__shared.length === 2);
      const shared = await page.evaluate(() => window.__shared.map((s) => s.files[0].sha));
      assert.deepEqual(shared, [sha256(file.bytes), sha256(file.bytes)]);
      assert.equal(apiCalls(page, `/file/${entry.id}`).length, 1, 'the copy is shared again without a download');
      assert.equal(await metaOf(page, file.name), '200 KB · Listo');
      await closeApp(page, agent);
    });
  });

  describe('shares that do not end in a sheet', () => {
    // Only a sheet that was shown and then closed is a dismissal; the copy stays for the next tap.
    // A failure says so in Spanish, points to "Guardar" and frees the storage.
    const cases = [
      { name: 'the user closes the sheet', sheet: 'dismiss', sheetMs: 1500, listo: true, toast: '', kept: true },
      { name: 'WebKit cannot read the file into memory', sheet: 'readError', listo: false, toast: T.shareTooLarge, kept: false },
      { name: 'an AbortError before any sheet was shown', sheet: 'dismiss', sheetMs: 0, listo: false, toast: T.shareFailed, kept: false },
    ];
    for (const c of cases) {
      it(`tells apart ${c.name}`, async () => {
        await clearOffers(agent);
        const file = makeFile('presentación.key', 300 * 1024);
        const [entry] = await offer(agent, [file.path]);
        const page = await openApp(phone, agent, { init: [phoneStandIns({ sheet: c.sheet, sheetMs: c.sheetMs })] });
        await shareRow(page, file.name).waitFor();
        await shareRow(page, file.name).getByText('Compartir').click();
        if (c.sheet === 'dismiss') {
          await until(page, () => window.__shared.length === 1);
          await page.clock.runFor(c.sheetMs);
        }
        if (c.toast) await toastSays(page, c.toast);
        await until(page, (want) => document.querySelector('#sendList .file-meta').textContent === want,
          c.listo ? '300 KB · Listo' : '300 KB');
        assert.equal(await text(page, '#toast'), c.toast);
        // A failed share leaves no empty progress track under the size.
        assert.equal((await rowsOf(page, 'sendList'))[0].progress, c.listo);
        await until(page, async (want) => {
          const names = [];
          for await (const name of (await navigator.storage.getDirectory()).keys()) names.push(name);
          return names.length === want;
        }, c.kept ? 1 : 0);
        if (c.kept) assert.deepEqual(await opfsNames(page), [`${entry.id}-presentación.key`]);
        await closeApp(page, agent);
      });
    }
  });

  describe('Spanish where browsers speak English', () => {
    const cases = [
      {
        name: 'storage full',
        init: `FileSystemWritableFileStream.prototype.write = async function () {
          throw new DOMException('The operation failed because it would cause the application to exceed its storage quota.', 'QuotaExceededError');
        };`,
        toast: T.storageFull,
      },
      { name: 'network lost', route: (route) => route.abort('internetdisconnected'), toast: T.lost },
    ];
    for (const c of cases) {
      it(`says "${c.toast}" for ${c.name} while copying`, async () => {
        await clearOffers(agent);
        const file = makeFile('copia.zip', 200 * 1024);
        const [entry] = await offer(agent, [file.path]);
        const page = await openApp(phone, agent, { init: [phoneStandIns(), ...(c.init ? [c.init] : [])] });
        if (c.route) await page.route(`**/file/${entry.id}**`, c.route);
        await shareRow(page, file.name).waitFor();
        await shareRow(page, file.name).getByText('Compartir').click();
        await toastSays(page, c.toast);
        await until(page, () => document.querySelector('#sendList .file-meta').textContent === '200 KB');
        assert.deepEqual(await page.evaluate(() => window.__shared), []);
        await page.unrouteAll({ behavior: 'ignoreErrors' });
        await closeApp(page, agent);
      });
    }

    it('says "No pude leer el archivo" on the row of a file that vanished from the phone', async () => {
      const gone = makeFile('borrada.jpg', 50 * 1024);
      const next = makeFile('siguiente.txt', 'sigue');
      const page = await openApp(phone, agent);
      // The file goes once the upload has started, as a photo deleted in the meantime would.
      await page.route('**/api/upload/start', async (route) => {
        if (JSON.parse(route.request().postData()).name === gone.name) rmSync(gone.path);
        await route.continue();
      });
      await page.setInputFiles('#uploadInput', [gone.path, next.path]);
      await toastSays(page, 'siguiente.txt recibido.');
      assert.deepEqual((await rowsOf(page, 'uploadList')).map((r) => [r.name, r.meta]), [
        ['siguiente.txt', '5 B · Recibido en Windows'],
        ['borrada.jpg', `Error · ${T.unreadable}`],
      ]);
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      await closeApp(page, agent);
    });
  });

  describe('copies in the browser\'s storage', () => {
    it('keeps only the copies in use, one storage file per listed file, and none left when the page loads', async () => {
      await clearOffers(agent);
      let page = await openApp(phone, agent, { init: [phoneStandIns()] });
      await opfsWrite(page, 'viejo.mov', 'x'.repeat(1000));
      await opfsWrite(page, '0123-foto.jpg', 'y'.repeat(1000));
      await page.reload();
      await until(page, async () => {
        const names = [];
        for await (const name of (await navigator.storage.getDirectory()).keys()) names.push(name);
        return names.length === 0;
      });
      await page.close();

      // Two files of the same name, shared at the same time.
      const first = makeFile('foto.jpg', 700 * 1024, MTIME - 20);
      const second = makeFile('foto.jpg', 900 * 1024, MTIME - 10);
      const third = makeFile('otra.png', 100 * 1024, MTIME - 30);
      const entries = await offer(agent, [first.path, second.path, third.path]);
      const idOf = (f) => entries.find((e) => e.size === f.size).id;
      page = await openApp(phone, agent, { init: [phoneStandIns()] });
      await until(page, () => document.querySelectorAll('#sendList .file-row').length === 3);
      let release;
      const held = new Promise((ok) => { release = ok; });
      let downloads = 0;
      await page.route('**/file/**', async (route) => {
        downloads += 1;
        await held;
        await route.continue();
      });
      const rowOf = (f) => page.locator(`#sendList .file-row[data-id="${idOf(f)}"]`);
      await rowOf(first).getByText('Compartir').click();
      await rowOf(second).getByText('Compartir').click();
      for (const deadline = Date.now() + 30000; downloads < 2 && Date.now() < deadline;) await sleep(20);
      release();
      // The first share to finish takes the last tap; the other waits for one of its own.
      await until(page, () => window.__shared.length === 1 && window.__refused.length === 1);
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      const waiting = (await page.evaluate(() => window.__shared[0].files[0].size)) === first.size ? second : first;
      await rowOf(waiting).getByText('Compartir').click();
      await until(page, () => window.__shared.length === 2);
      const shared = await page.evaluate(() => window.__shared.map((s) => s.files[0]));
      assert.deepEqual(shared.map((f) => [f.name, f.sha]).sort(), [first, second].map((f) => ['foto.jpg', sha256(f.bytes)]).sort());
      const names = [first, second].map((f) => `${idOf(f)}-foto.jpg`);
      assert.deepEqual(await opfsNames(page), [...names].sort());
      assert.equal(await opfsDigest(page, names[0]), sha256(first.bytes));
      assert.equal(await opfsDigest(page, names[1]), sha256(second.bytes));

      // A new share removes the earlier copies.
      await rowOf(third).getByText('Compartir').click();
      await until(page, () => window.__shared.length === 3);
      assert.deepEqual(await opfsNames(page), [`${idOf(third)}-otra.png`]);
      await closeApp(page, agent);
    });
  });

  describe('a lost agent', () => {
    it('tries the status again every few seconds until the agent answers', async () => {
      await clearOffers(agent);
      let statuses = 0;
      const page = await phone.context.newPage();
      await page.route('**/api/status', async (route) => {
        statuses += 1;
        if (statuses <= 2) await route.abort('connectionrefused');
        else await route.continue();
      });
      await page.goto(`${agent.origin}/?token=${agent.token}`);
      await until(page, () => document.getElementById('statusText').textContent === 'Sin conexión');
      assert.equal(await text(page, '#toast'), T.unreachable);
      await page.clock.runFor(3000);
      for (const deadline = Date.now() + 10000; statuses < 2 && Date.now() < deadline;) await sleep(20);
      assert.equal(await text(page, '#statusText'), 'Sin conexión');
      await page.clock.runFor(3000);
      await until(page, () => document.getElementById('statusText').textContent === 'LAN directo');
      await until(page, () => document.getElementById('sendList').textContent === 'No hay archivos seleccionados.');
      assert.equal(statuses, 3);
      await page.close();
    });

    it('shows "Sin conexión" after two failed polls in a row and "LAN directo" after the next good one', async () => {
      const page = await openApp(phone, agent);
      assert.equal(await text(page, '#statusText'), 'LAN directo');
      await page.route('**/api/files', (route) => route.abort('connectionrefused'));
      const polls = () => apiCalls(page, '/api/files').length;
      const poll = async () => {
        const before = polls();
        await page.clock.runFor(1800);
        for (const deadline = Date.now() + 10000; polls() === before && Date.now() < deadline;) await sleep(20);
        await sleep(200);
      };
      await poll();
      assert.equal(await text(page, '#statusText'), 'LAN directo');
      await poll();
      await until(page, () => document.getElementById('statusText').textContent === 'Sin conexión');
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      await page.clock.runFor(1800);
      await until(page, () => document.getElementById('statusText').textContent === 'LAN directo');
      await page.close();
    });

    it('sends a chunk lost on the network again from the agent\'s offset, after growing pauses', async () => {
      const file = makeFile('clip.mov', 12 * MiB);
      const id = uploadID(file.name, file.size, file.mtimeMs);
      const page = await openApp(phone, agent, { init: [RECORD_ROWS, RECORD_FETCHES] });
      let chunks = 0;
      await page.route('**/api/upload/chunk**', async (route) => {
        chunks += 1;
        if (chunks === 2) {
          // The Wi-Fi drops during the second chunk; the agent kept less than the page sent.
          truncateSync(join(agent.partialDir, `${id}.part`), 2 * MiB);
          await route.abort('internetdisconnected');
          return;
        }
        await route.continue();
      });
      let statuses = 0;
      await page.route('**/api/upload/status**', async (route) => {
        statuses += 1;
        if (statuses <= 2) await route.abort('internetdisconnected');
        else await route.continue();
      });
      await page.setInputFiles('#uploadInput', file.path);
      for (const deadline = Date.now() + 60000; Date.now() < deadline;) {
        if (await page.evaluate(() => document.getElementById('toast').textContent === 'clip.mov recibido.')) break;
        await page.clock.runFor(250);
      }
      await toastSays(page, 'clip.mov recibido.');
      assert.deepEqual(chunkOffsets(page), [0, 4, 2, 6, 10].map((m) => m * MiB));
      // The first status request comes 1 s after the loss, the next ones 2 s and 4 s after the one
      // before failed.
      const fetches = await page.evaluate(() => window.__fetches);
      const [lostAt] = timesOf(fetches, '/api/upload/chunk', true);
      const asked = timesOf(fetches, '/api/upload/status');
      const failedAt = timesOf(fetches, '/api/upload/status', true);
      assert.equal(asked.length, 3);
      const pauses = [asked[0] - lostAt, asked[1] - failedAt[0], asked[2] - failedAt[1]];
      [1000, 2000, 4000].forEach((want, i) => assert.ok(pauses[i] >= want && pauses[i] <= want + 250, pauses.join()));
      const seen = (await page.evaluate(() => window.__seen.uploadList)).map(withoutRate);
      assert.ok(seen.includes(`${T.retrying} | 33.3%`), seen.join('\n'));
      const rates = (await page.evaluate(() => window.__seen.uploadList)).filter((s) => s.includes('/s ·'));
      assert.ok(rates.length > 0 && rates.every((s) => !/· -/.test(s)), rates.join('\n'));
      assert.equal(sha256(received(agent, 'clip.mov')), sha256(file.bytes));
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      await closeApp(page, agent);
    });

    it('gives up about two minutes after the loss, and sends the next file', async () => {
      const lost = makeFile('perdido.bin', 5 * MiB);
      const next = makeFile('despues.txt', 'después');
      const lostID = uploadID(lost.name, lost.size, lost.mtimeMs);
      const page = await openApp(phone, agent, { init: [RECORD_FETCHES] });
      const unreachable = (route) => (new URL(route.request().url()).searchParams.get('id') === lostID
        && new URL(route.request().url()).searchParams.get('offset') !== '0'
        ? route.abort('internetdisconnected') : route.continue());
      await page.route('**/api/upload/chunk**', unreachable);
      await page.route('**/api/upload/status**', (route) => route.abort('internetdisconnected'));
      await page.setInputFiles('#uploadInput', [lost.path, next.path]);
      for (const deadline = Date.now() + 90000; Date.now() < deadline;) {
        if (await page.evaluate(() => document.getElementById('toast').textContent === 'despues.txt recibido.')) break;
        await page.clock.runFor(1000);
      }
      await toastSays(page, 'despues.txt recibido.');
      assert.deepEqual((await rowsOf(page, 'uploadList')).map((r) => [r.name, r.meta]), [
        ['despues.txt', '8 B · Recibido en Windows'],
        ['perdido.bin', `Error · ${T.lost}`],
      ]);
      // The last status request goes out two minutes after the loss, and once it has failed too
      // the next file starts.
      const fetches = await page.evaluate(() => window.__fetches);
      const [lostAt] = timesOf(fetches, `id=${lostID}&offset=${4 * MiB}`, true);
      const lastAsked = timesOf(fetches, `/api/upload/status?id=${lostID}`).at(-1);
      const lastFailed = timesOf(fetches, `/api/upload/status?id=${lostID}`, true).at(-1);
      const nextStart = timesOf(fetches, '/api/upload/start').at(-1);
      assert.ok(lastAsked - lostAt >= 120000 && lastAsked - lostAt <= 120250, `${lastAsked - lostAt} ms`);
      assert.ok(nextStart >= lastFailed, `${nextStart} < ${lastFailed}`);
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      await closeApp(page, agent);
    });
  });

  describe('cancel', () => {
    it('stops an upload at once, sends the next file, and resumes the cancelled one when chosen again', async () => {
      const big = makeFile('grande.mov', 12 * MiB);
      const small = makeFile('pequeño.txt', 'pequeño');
      const id = uploadID(big.name, big.size, big.mtimeMs);
      const page = await openApp(live, agent);
      let chunks = 0;
      let reached;
      const atSecond = new Promise((ok) => { reached = ok; });
      await page.route('**/api/upload/chunk**', async (route) => {
        chunks += 1;
        if (chunks === 2) {
          reached(); // held until the page gives it up
          return;
        }
        await route.continue();
      });
      const failed = [];
      page.on('requestfailed', (r) => failed.push([new URL(r.url()).pathname, r.failure().errorText]));
      await page.setInputFiles('#uploadInput', [big.path, small.path]);
      await atSecond;
      const row = page.locator('#uploadList .file-row', { hasText: big.name });
      assert.deepEqual(await row.locator('button').allTextContents(), ['Cancelar']);
      await row.getByText('Cancelar').click();
      await toastSays(page, 'pequeño.txt recibido.');
      assert.deepEqual((await rowsOf(page, 'uploadList')).map((r) => [r.name, r.meta, r.buttons]), [
        ['pequeño.txt', '8 B · Recibido en Windows', []],
        ['grande.mov', 'Cancelado', []],
      ]);
      assert.deepEqual(failed, [['/api/upload/chunk', 'net::ERR_ABORTED']]);
      assert.equal(readFileSync(join(agent.partialDir, `${id}.part`)).length, 4 * MiB);
      await page.unrouteAll({ behavior: 'ignoreErrors' });

      await page.setInputFiles('#uploadInput', big.path);
      await toastSays(page, 'grande.mov recibido.');
      const offsets = apiCalls(page, '/api/upload/chunk').map((r) => new URL(r.url()).searchParams)
        .filter((q) => q.get('id') === id).map((q) => Number(q.get('offset')));
      assert.deepEqual(offsets, [0, 4, 4, 8].map((m) => m * MiB));
      assert.equal(sha256(received(agent, 'grande.mov')), sha256(big.bytes));
      await closeApp(page, agent);
    });

    // Through createWritable, and through the worker of browsers without it.
    for (const [how, init] of [['createWritable', []], ['the worker', ['delete FileSystemFileHandle.prototype.createWritable']]]) {
      it(`stops a share copy at once and continues it at the next tap, through ${how}`, async () => {
        await clearOffers(agent);
        const file = makeFile('serie.mkv', 4 * MiB + 5);
        const [entry] = await offer(agent, [file.path]);
        const stored = `${entry.id}-serie.mkv`;
        const page = await openApp(phone, agent, { init: [phoneStandIns(), ...init] });
        await shareRow(page, file.name).waitFor();
        agent.throttle(256 * 1024);
        let held;
        try {
          await shareRow(page, file.name).getByText('Compartir').click();
          await until(page, () => / \/ 4\.00 MB/.test(document.querySelector('#sendList .file-meta').textContent));
          assert.deepEqual(await shareRow(page, file.name).locator('button:visible').allTextContents(), ['Compartir', 'Cancelar']);
          await shareRow(page, file.name).getByText('Cancelar').click();
          await until(page, () => document.querySelector('#sendList .file-meta').textContent === '4.00 MB · Cancelado');
          assert.deepEqual(await shareRow(page, file.name).locator('button:visible').allTextContents(), ['Compartir', 'Guardar']);
          held = await page.evaluate(async (n) => (await (await (await navigator.storage.getDirectory()).getFileHandle(n)).getFile()).size, stored);
        } finally {
          agent.throttle(0);
        }
        assert.ok(held > 0 && held < file.size, `${held} bytes kept`);
        assert.deepEqual(await page.evaluate(() => window.__shared), []);

        await shareRow(page, file.name).getByText('Compartir').click();
        await until(page, () => window.__shared.length === 1);
        const downloads = apiCalls(page, `/file/${entry.id}`);
        assert.equal(downloads.length, 2);
        assert.equal(downloads[1].headers().range, `bytes=${held}-`);
        assert.equal(downloads[1].headers()['if-range'], new Date(file.mtimeMs).toUTCString());
        assert.equal((await downloads[1].response()).status(), 206);
        const [shared] = await page.evaluate(() => window.__shared);
        assert.deepEqual([shared.files[0].size, shared.files[0].sha], [file.size, sha256(file.bytes)]);
        assert.equal(await opfsDigest(page, stored), sha256(file.bytes));
        await closeApp(page, agent);
      });
    }
  });

  describe('hundreds of photos', () => {
    it('sends 300 files chosen at once, one request at a time', async () => {
      const photos = [];
      for (let i = 0; i < 300; i += 1) photos.push(makeFile(`IMG_${String(4000 + i)}.HEIC`, 2048 + i * 37));
      const page = await openApp(live, agent);
      let inFlight = 0;
      let most = 0;
      const uploads = (r) => new URL(r.url()).pathname.startsWith('/api/upload/');
      page.on('request', (r) => {
        if (!uploads(r)) return;
        inFlight += 1;
        most = Math.max(most, inFlight);
      });
      for (const event of ['requestfinished', 'requestfailed']) {
        page.on(event, (r) => {
          if (uploads(r)) inFlight -= 1;
        });
      }
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#uploadZone')]);
      await chooser.setFiles(photos.map((p) => p.path));
      for (const deadline = Date.now() + 240000; Date.now() < deadline;) {
        if (await page.evaluate(() => document.getElementById('toast').textContent === 'IMG_4299.HEIC recibido.')) break;
        await sleep(250);
      }
      await toastSays(page, 'IMG_4299.HEIC recibido.');
      const rows = await rowsOf(page, 'uploadList');
      assert.equal(rows.length, 300);
      assert.ok(rows.every((r) => r.meta.endsWith(' · Recibido en Windows') && r.buttons.length === 0));
      assert.equal(most, 1, 'one upload request at a time');
      assert.equal(apiCalls(page, '/api/upload/chunk').length, 300);
      for (const p of photos) assert.equal(sha256(received(agent, p.name)), sha256(p.bytes), p.name);
      const left = new Set(readdirSync(agent.partialDir));
      assert.ok(photos.every((p) => !left.has(`${uploadID(p.name, p.size, p.mtimeMs)}.json`)));
      await closeApp(page, agent);
    });
  });
});
