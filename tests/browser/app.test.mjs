// The page script in a real Chromium against an agent: start-up and the token, the offered-file
// list and its buttons, the toast, the size texts, uploads with resume, and saving and sharing
// on the iPhone. The agent is the node stand-in of mock_agent.mjs; everything the tests do to it
// goes through its HTTP API or its folders on disk, so the real agent can take its place.
// Screenshots go to ZUVO_SHOTS (default /tmp/zuvo-shots), outside the repository.
import assert from 'node:assert/strict';
import {
  mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, truncateSync, utimesSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';
import {
  apiCalls, asDevice, call, chunkOffsets, clearOffers, closeApp, fileMaker, offer, openApp, opfsDigest, opfsNames, opfsWrite,
  received, RECORD_ROWS, rowsOf, seedUpload, uploadID,
} from './app_pages.mjs';
import { startMockAgent } from './mock_agent.mjs';
import {
  HOLD_A_LIST_REPLY, launchChromium, MiB, MTIME, NO_COPY, phoneStandIns, PROGRESS_20_MIB_IN_4, sha256, text, UA, until,
  withoutRate,
} from './support.mjs';
import { T } from '../../web/assets/texts.js';

const shots = process.env.ZUVO_SHOTS || join(tmpdir(), 'zuvo-shots');

const PICK_TEXT = 'Arrastra o selecciona archivos para enviar al PC';

let fixtureDir;
let makeFile;

describe('page script', () => {
  let agent;
  let desktop; // Chromium on Linux: neither iOS nor Windows
  let windows;
  let iphone; // its clock is paused: time moves only when a test says so

  before(async () => {
    fixtureDir = mkdtempSync(join(tmpdir(), 'zuvo-app-files-'));
    makeFile = fileMaker(fixtureDir);
    mkdirSync(shots, { recursive: true });
    agent = await startMockAgent();
    desktop = await launchChromium();
    windows = await launchChromium({ userAgent: UA.windows });
    iphone = await launchChromium({
      userAgent: UA.iphone, viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true,
    });
    await iphone.context.clock.install({ time: MTIME * 1000 });
    await iphone.context.clock.pauseAt(MTIME * 1000 + 1000);
  });

  after(async () => {
    await desktop?.close();
    await windows?.close();
    await iphone?.close();
    await agent?.close();
    rmSync(fixtureDir, { recursive: true, force: true });
  });

  describe('start-up', () => {
    it('asks for pairing without a token, keeps the token of the app link, and works without it later', async () => {
      // A fresh agent is a fresh origin, so nothing is stored yet.
      const fresh = await startMockAgent();
      try {
        let page = await openApp(desktop, fresh, { token: null });
        assert.equal(await text(page, '#statusText'), 'Falta emparejar');
        // Only the text: this browser's clock runs, and on a busy machine the toast may be gone.
        assert.equal(await text(page, '#toast'), 'Abre Zuvo desde el QR del agente.');
        assert.deepEqual(page.watch.requests.map((r) => new URL(r.url()).pathname).filter((p) => p.startsWith('/api/')), []);
        await closeApp(page, fresh);

        page = await openApp(desktop, fresh);
        assert.equal(await text(page, '#statusText'), 'LAN directo');
        assert.equal(await page.evaluate(() => localStorage.getItem('zuvo_token')), fresh.token);
        await closeApp(page, fresh);

        page = await openApp(desktop, fresh, { token: null });
        assert.equal(await text(page, '#statusText'), 'LAN directo');
        await until(page, () => document.getElementById('sendList').textContent === 'No hay archivos seleccionados.');
        const status = apiCalls(page, '/api/status')[0];
        assert.equal(status.headers()['x-zuvo-token'], fresh.token);
        assert.equal(new URL(status.url()).search, '');
        await closeApp(page, fresh);
      } finally {
        await fresh.close();
      }
    });

    it('shows "Sin conexión" and the gate\'s message for a wrong token, and keeps that token', async () => {
      const page = await openApp(desktop, agent, { token: 'f'.repeat(36) });
      assert.equal(await text(page, '#statusText'), 'Sin conexión');
      assert.equal(await text(page, '#toast'), 'Sesión no válida');
      assert.equal(await page.evaluate(() => localStorage.getItem('zuvo_token')), 'f'.repeat(36));
      assert.equal(apiCalls(page, '/api/files').length, 0);
      await page.close();
    });

    it('shows the device name, "Windows" for an empty one, and the address', async () => {
      const unnamed = await startMockAgent({ name: '', ip: '10.0.0.7' });
      try {
        for (const [a, name, ip] of [[agent, 'PC-OFICINA', '192.168.77.2'], [unnamed, 'Windows', '10.0.0.7']]) {
          const page = await openApp(desktop, a);
          assert.equal(await text(page, '#deviceName'), name);
          assert.equal(await text(page, '#ipText'), ip);
          await closeApp(page, a);
        }
      } finally {
        await unnamed.close();
      }
    });

    it('adds nothing to the window', async () => {
      const page = await openApp(desktop, agent, {
        init: ['Object.defineProperty(window, "__names", { value: Object.getOwnPropertyNames(window) })'],
      });
      const added = await page.evaluate(() => Object.getOwnPropertyNames(window).filter((n) => !window.__names.includes(n) && n !== '__names'));
      assert.deepEqual(added, []);
      await closeApp(page, agent);
    });

    // Buttons, help note and the zone's bold line per platform; each with one offered file. The
    // iPad presents itself as a Mac and is told apart by its touch screen. A phone offers
    // "Compartir" only where its share sheet takes files (navigator.share and canShare, stood in
    // for by support.mjs: this Chromium has neither).
    const PHONE = { hiddenButtons: true, zone: 'Seleccionar fotos o archivos' };
    const PC = { hiddenButtons: false, help: false, buttons: ['action danger:Quitar'] };
    const platforms = [
      {
        name: 'iPhone', browser: () => iphone, init: [phoneStandIns()], ...PHONE, help: true,
        buttons: ['action share:Compartir', 'action save:Guardar'],
      },
      {
        name: 'an iPhone whose browser shares no files', browser: () => iphone, init: [phoneStandIns({ canShareFiles: false })],
        ...PHONE, help: true, buttons: ['action save:Guardar'],
      },
      {
        name: 'iPad', browser: () => desktop, init: [asDevice(UA.ipad, true), phoneStandIns()], ...PHONE, help: true,
        buttons: ['action share:Compartir', 'action save:Guardar'],
      },
      {
        name: 'Android', browser: () => desktop, init: [asDevice(UA.android), phoneStandIns()], ...PHONE, help: false,
        buttons: ['action share:Compartir', 'action save:Guardar'],
      },
      {
        name: 'Android without file sharing', browser: () => desktop, init: [asDevice(UA.android), phoneStandIns({ canShareFiles: false })],
        ...PHONE, help: false, buttons: ['action save:Guardar'],
      },
      { name: 'Windows', browser: () => windows, init: [], ...PC, zone: PICK_TEXT },
      { name: 'a Mac without a touch screen', browser: () => desktop, init: [asDevice(UA.mac)], ...PC, zone: 'Seleccionar fotos o archivos' },
      { name: 'another platform', browser: () => desktop, init: [], ...PC, zone: 'Seleccionar fotos o archivos' },
    ];
    for (const p of platforms) {
      it(`fits the page to ${p.name}`, async () => {
        await clearOffers(agent);
        await offer(agent, [makeFile('nota.txt', 'hola').path]);
        const page = await openApp(p.browser(), agent, { init: p.init });
        await until(page, () => document.querySelector('#sendList .file-row'));
        const facts = await page.evaluate(() => ({
          pick: document.getElementById('pickBtn').hidden,
          open: document.getElementById('openReceivedBtn').hidden,
          help: !document.getElementById('iosHelp').hidden,
          zone: document.querySelector('#uploadZone strong').textContent,
        }));
        assert.deepEqual(facts, { pick: p.hiddenButtons, open: p.hiddenButtons, help: p.help, zone: p.zone });
        assert.deepEqual((await rowsOf(page, 'sendList')).map((r) => r.buttons), [p.buttons]);
        await closeApp(page, agent);
      });
    }
  });

  describe('offered files', () => {
    it('lists the files newest first, names as text, sizes in their units', async () => {
      await clearOffers(agent);
      const files = [
        ['<b>negrita & "comillas".txt', 0, MTIME - 300],
        ['informe.pdf', 1536, MTIME - 100],
        ["l'été.jpg", 150 * 1024, MTIME - 200],
        ['casi.bin', MiB - 1, MTIME - 400],
        ['mega.bin', MiB, MTIME - 500],
        ['kilo.bin', 1023, MTIME - 600],
      ];
      await offer(agent, files.map(([name, size, mtime]) => makeFile(name, size, mtime).path));
      const page = await openApp(desktop, agent);
      await until(page, () => document.querySelectorAll('#sendList .file-row').length === 6);
      const rows = await rowsOf(page, 'sendList');
      assert.deepEqual(rows.map((r) => [r.name, r.meta, r.progress]), [
        ['informe.pdf', '1.50 KB', false],
        ["l'été.jpg", '150 KB', false],
        ['<b>negrita & "comillas".txt', '0 B', false],
        ['casi.bin', '1024 KB', false],
        ['mega.bin', '1.00 MB', false],
        ['kilo.bin', '1023 B', false],
      ]);
      assert.equal(await page.locator('#sendList b').count(), 6, 'only the progress bars are b elements');
      assert.equal(await page.locator('#sendList').evaluate((e) => e.className), 'list');
      await closeApp(page, agent);
    });

    it('picks on the PC, stays busy while the dialog is open, removes, and shows the empty text', async () => {
      await clearOffers(agent);
      const page = await openApp(desktop, agent);
      const chosen = [makeFile('uno.txt', 'uno', MTIME - 10), makeFile('dos.txt', 'dos', MTIME - 20)];
      agent.choose(chosen.map((f) => f.path));
      const release = agent.holdPicker();
      await page.click('#pickBtn');
      assert.deepEqual(await page.locator('#pickBtn').evaluate((b) => [b.disabled, b.textContent]), [true, 'Abriendo…']);
      // The list keeps polling while the dialog is open.
      const polls = apiCalls(page, '/api/files').length;
      for (const deadline = Date.now() + 10000; apiCalls(page, '/api/files').length <= polls && Date.now() < deadline;) await sleep(50);
      assert.ok(apiCalls(page, '/api/files').length > polls, 'a poll ran while the dialog was open');
      assert.deepEqual(await page.locator('#pickBtn').evaluate((b) => [b.disabled, b.textContent]), [true, 'Abriendo…']);
      release();
      await until(page, () => !document.getElementById('pickBtn').disabled);
      assert.equal(await text(page, '#pickBtn'), 'Elegir archivos');
      assert.deepEqual((await rowsOf(page, 'sendList')).map((r) => r.name), ['uno.txt', 'dos.txt']);
      assert.equal(apiCalls(page, '/api/pick')[0].method(), 'POST');

      // A dialog that cannot be shown: the agent's message in the toast, the button back.
      agent.failPicker();
      await page.click('#pickBtn');
      await until(page, () => document.getElementById('toast').textContent === 'No pude abrir el selector');
      await until(page, () => !document.getElementById('pickBtn').disabled);
      agent.choose(null);

      await page.click('#openReceivedBtn');
      for (const deadline = Date.now() + 10000; agent.openedCount() === 0 && Date.now() < deadline;) await sleep(20);
      assert.equal(agent.openedCount(), 1);

      await page.locator('#sendList .file-row', { hasText: 'uno.txt' }).locator('.action.danger').click();
      await until(page, () => document.querySelectorAll('#sendList .file-row').length === 1);
      await page.locator('#sendList .action.danger').click();
      await until(page, () => document.getElementById('sendList').className === 'list empty');
      assert.equal(await text(page, '#sendList'), 'No hay archivos seleccionados.');
      const removes = apiCalls(page, '/api/remove');
      assert.deepEqual(removes.map((r) => r.method()), ['POST', 'POST']);
      const [, reply] = await call(agent, '/api/files');
      assert.equal(reply.files, null);
      await closeApp(page, agent);
    });

    it('applies only the newest list reply, not an older one that arrives later', async () => {
      await clearOffers(agent);
      await offer(agent, [makeFile('viejo.txt', 'v', MTIME - 10).path, makeFile('queda.txt', 'q', MTIME - 20).path]);
      const page = await openApp(desktop, agent, { init: [HOLD_A_LIST_REPLY] });
      await until(page, () => document.querySelectorAll('#sendList .file-row').length === 2);
      // A poll answered with both files reaches the page only after the removal's refresh.
      await page.evaluate(() => window.__holdList());
      await until(page, () => window.__listHeld);
      await page.locator('#sendList .file-row', { hasText: 'viejo.txt' }).locator('.action.danger').click();
      await until(page, () => document.querySelectorAll('#sendList .file-row').length === 1);
      await page.evaluate(() => window.__releaseList());
      await until(page, () => window.__heldApplied);
      const lists = await page.evaluate(() => window.__lists);
      assert.deepEqual(lists.slice(lists.indexOf('queda.txt')), ['queda.txt']);
      assert.deepEqual((await rowsOf(page, 'sendList')).map((r) => r.name), ['queda.txt']);
      await closeApp(page, agent);
    });
  });

  describe('sizes and the toast', () => {
    it('writes sizes and rates as the table says', async () => {
      // The page's own module, as the page loads it from the agent.
      const page = await openApp(desktop, agent, { token: null });
      const results = await page.evaluate(async () => {
        const { esc, fmt, rateFmt } = await import('/assets/format.js');
        const sizes = [0, 1023, 0.5, 1023.6, 1024, 1536, 15 * 1024, 150 * 1024, 1024 * 1024 - 1, 1024 * 1024, 1024 ** 5];
        return {
          sizes: sizes.map((n) => fmt(n)),
          rates: [0, NaN, 2048, 269.7368421052632].map((r) => rateFmt(r)),
          esc: esc(`<a href="x">'&'</a>`),
        };
      });
      assert.deepEqual(results.sizes, [
        '0 B', '1023 B', '1 B', '1.00 KB', '1.00 KB', '1.50 KB', '15.0 KB', '150 KB', '1024 KB', '1.00 MB', '1024 TB',
      ]);
      assert.deepEqual(results.rates, ['—', '—', '2.00 KB/s', '270 B/s']);
      assert.equal(results.esc, '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;');
      await page.close();
    });

    it('replaces a toast by the next and hides it 2300 ms after the first', async () => {
      await clearOffers(agent);
      const gone = makeFile('borrado.txt', 'x');
      await offer(agent, [gone.path]);
      const page = await openApp(iphone, agent, { init: [phoneStandIns()] });
      await until(page, () => document.querySelector('#sendList .action.share'));
      rmSync(gone.path);
      const shown = () => page.evaluate(() => [document.getElementById('toast').textContent,
        document.getElementById('toast').classList.contains('show')]);

      await page.evaluate(() => document.querySelector('#sendList .action.share').click());
      await until(page, () => document.getElementById('toast').textContent === 'No pude leer el archivo');
      await page.clock.runFor(1000);
      await page.setInputFiles('#uploadInput', makeFile('nada.txt', '').path);
      await until(page, () => document.getElementById('toast').textContent === 'nada.txt recibido.');
      assert.deepEqual(await shown(), ['nada.txt recibido.', true]);
      await page.clock.runFor(1299);
      assert.deepEqual(await shown(), ['nada.txt recibido.', true]);
      await page.clock.runFor(1);
      assert.deepEqual(await shown(), ['nada.txt recibido.', false]);
      await closeApp(page, agent);
    });
  });

  describe('uploads', () => {
    it('sends a 0-byte file with a start and a finish only', async () => {
      const file = makeFile('vacío.txt', '');
      const page = await openApp(desktop, agent);
      assert.equal(await text(page, '#uploadList'), 'Nada enviándose.');
      await page.setInputFiles('#uploadInput', file.path);
      await until(page, () => document.getElementById('toast').textContent === 'vacío.txt recibido.');
      assert.deepEqual(await rowsOf(page, 'uploadList'), [
        { name: 'vacío.txt', meta: '0 B · Recibido en Windows', progress: true, bar: '100%', buttons: [] },
      ]);
      assert.equal(await page.locator('#uploadList').evaluate((e) => e.className), 'list');
      assert.deepEqual(chunkOffsets(page), []);
      const [start] = apiCalls(page, '/api/upload/start');
      assert.equal(start.method(), 'POST');
      assert.equal(start.headers()['content-type'], 'application/json');
      assert.equal(start.headers()['x-zuvo-token'], agent.token);
      assert.deepEqual(Object.entries(JSON.parse(start.postData())), [
        ['id', uploadID('vacío.txt', 0, file.mtimeMs)],
        ['name', 'vacío.txt'],
        ['size', 0],
        ['type', 'text/plain'],
        ['modified', file.mtimeMs],
      ]);
      const [finish] = apiCalls(page, '/api/upload/finish');
      assert.deepEqual(JSON.parse(finish.postData()), { id: uploadID('vacío.txt', 0, file.mtimeMs) });
      assert.equal(received(agent, 'vacío.txt').length, 0);
      assert.equal(await page.locator('#uploadInput').evaluate((i) => i.value), '');
      await closeApp(page, agent);
    });

    it('sends 20 MiB in 4 MiB chunks with progress, and the agent holds the same bytes', async () => {
      const file = makeFile('video.mov', 20 * MiB);
      const page = await openApp(desktop, agent, { init: [RECORD_ROWS] });
      await page.setInputFiles('#uploadInput', file.path);
      await until(page, () => document.getElementById('toast').textContent === 'video.mov recibido.');
      const seen = (await page.evaluate(() => window.__seen.uploadList)).map(withoutRate);
      assert.deepEqual(seen, PROGRESS_20_MIB_IN_4);
      assert.deepEqual(chunkOffsets(page), [0, 4, 8, 12, 16].map((m) => m * MiB));
      const chunk = apiCalls(page, '/api/upload/chunk')[0];
      assert.equal(chunk.method(), 'POST');
      assert.equal(chunk.headers()['x-zuvo-token'], agent.token);
      assert.equal(chunk.headers()['content-type'], 'application/octet-stream');
      assert.equal(new URL(chunk.url()).searchParams.get('id'), uploadID('video.mov', 20 * MiB, file.mtimeMs));
      assert.equal(sha256(received(agent, 'video.mov')), sha256(file.bytes));
      await closeApp(page, agent);
    });

    it('shows the rate of a tiny upload rounded', async () => {
      const page = await openApp(desktop, agent, { init: [RECORD_ROWS] });
      await page.setInputFiles('#uploadInput', makeFile('diminuto.txt', 'hola').path);
      await until(page, () => document.getElementById('toast').textContent === 'diminuto.txt recibido.');
      const seen = await page.evaluate(() => window.__seen.uploadList);
      assert.equal(seen.length, 3, seen.join('\n'));
      assert.match(seen[1], /^4 B \/ 4 B · (\d+ B|\d+(\.\d\d?)? [KMGT]B)\/s · 100% \| 100%$/);
      await closeApp(page, agent);
    });

    it('sends no chunk for a file the agent already holds whole', async () => {
      const file = makeFile('entero.bin', 3 * MiB);
      seedUpload(agent, file, file.size);
      const page = await openApp(desktop, agent);
      await page.setInputFiles('#uploadInput', file.path);
      await until(page, () => document.getElementById('toast').textContent === 'entero.bin recibido.');
      assert.deepEqual(chunkOffsets(page), []);
      assert.equal((await rowsOf(page, 'uploadList'))[0].meta, '3.00 MB · Recibido en Windows');
      assert.equal(sha256(received(agent, 'entero.bin')), sha256(file.bytes));
      await closeApp(page, agent);
    });

    it('follows a 409 to the offset the agent holds, backwards and forwards, without showing it', async () => {
      const file = makeFile('salto.bin', 12 * MiB);
      const id = seedUpload(agent, file, 6 * MiB);
      const part = join(agent.partialDir, `${id}.part`);
      const page = await openApp(desktop, agent, { init: [RECORD_ROWS] });
      let calls = 0;
      await page.route('**/api/upload/chunk**', async (route) => {
        calls += 1;
        // Between the page's idea of the offset and the request, the partial file changes.
        if (calls === 1) truncateSync(part, 2 * MiB);
        if (calls === 2) writeFileSync(part, file.bytes.subarray(0, 10 * MiB));
        await route.continue();
      });
      await page.setInputFiles('#uploadInput', file.path);
      await until(page, () => document.getElementById('toast').textContent === 'salto.bin recibido.');
      assert.deepEqual(chunkOffsets(page), [6, 2, 10].map((m) => m * MiB));
      const seen = (await page.evaluate(() => window.__seen.uploadList)).map(withoutRate);
      assert.deepEqual(seen, [
        'Preparando… | ',
        '12.0 MB / 12.0 MB · R · 100% | 100%',
        '12.0 MB · Recibido en Windows | 100%',
      ]);
      assert.equal(sha256(received(agent, 'salto.bin')), sha256(file.bytes));
      await closeApp(page, agent);
    });

    it('starts again from 0 when a 409 says the agent holds nothing', async () => {
      const file = makeFile('vaciado.bin', 6 * MiB);
      const id = seedUpload(agent, file, 2 * MiB);
      const part = join(agent.partialDir, `${id}.part`);
      const page = await openApp(desktop, agent);
      let calls = 0;
      await page.route('**/api/upload/chunk**', async (route) => {
        calls += 1;
        // The partial file is emptied under the upload, as a cleaner on the PC would leave it.
        if (calls === 1) truncateSync(part, 0);
        await route.continue();
      });
      await page.setInputFiles('#uploadInput', file.path);
      await until(page, () => document.getElementById('toast').textContent === 'vaciado.bin recibido.');
      assert.deepEqual(chunkOffsets(page), [2, 0, 4].map((m) => m * MiB));
      assert.equal(sha256(received(agent, 'vaciado.bin')), sha256(file.bytes));
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      await closeApp(page, agent);
    });

    it('resumes after the page is reloaded in the middle of an upload', async () => {
      const file = makeFile('largo.mov', 20 * MiB);
      const id = uploadID(file.name, file.size, file.mtimeMs);
      const page = await openApp(desktop, agent);
      let calls = 0;
      let inFlight;
      const third = new Promise((ok) => { inFlight = ok; });
      await page.route('**/api/upload/chunk**', async (route) => {
        calls += 1;
        if (calls === 3) inFlight(); // never answered: the reload cuts it off
        else await route.continue();
      });
      await page.setInputFiles('#uploadInput', file.path);
      await third;
      await page.reload();
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      await until(page, () => document.getElementById('statusText').textContent === 'LAN directo');
      assert.equal(await text(page, '#uploadList'), 'Nada enviándose.');
      // The agent holds the first two chunks and whatever of the third arrived before the reload.
      const held = statSync(join(agent.partialDir, `${id}.part`)).size;
      assert.ok(held >= 8 * MiB && held < 12 * MiB, `${held} bytes held`);

      const before = page.watch.requests.length;
      await page.setInputFiles('#uploadInput', file.path);
      await until(page, () => document.getElementById('toast').textContent === 'largo.mov recibido.');
      const resumed = page.watch.requests.slice(before).filter((r) => r.url().includes('/api/upload/chunk'));
      const expected = [];
      for (let offset = held; offset < file.size; offset += 4 * MiB) expected.push(offset);
      assert.deepEqual(resumed.map((r) => Number(new URL(r.url()).searchParams.get('offset'))), expected);
      assert.equal(sha256(received(agent, 'largo.mov')), sha256(file.bytes));
      await closeApp(page, agent);
    });

    // The chunk size by file size, read from where the second chunk starts; the page is closed
    // then, so that no more than two chunks are read from the (sparse) files.
    const chunkSizes = [
      [100 * MiB - 1, 4 * MiB],
      [100 * MiB, 8 * MiB],
      [1024 * MiB, 16 * MiB],
    ];
    for (const [size, chunk] of chunkSizes) {
      it(`sends a file of ${size} bytes in chunks of ${chunk / MiB} MiB`, async () => {
        const path = join(mkdtempSync(join(fixtureDir, 'f-')), 'grande.bin');
        writeFileSync(path, '');
        truncateSync(path, size);
        utimesSync(path, MTIME, MTIME);
        const page = await openApp(desktop, agent);
        await page.setInputFiles('#uploadInput', path);
        for (const deadline = Date.now() + 20000; chunkOffsets(page).length < 2 && Date.now() < deadline;) await sleep(20);
        assert.deepEqual(chunkOffsets(page).slice(0, 2), [0, chunk]);
        await closeApp(page, agent);
      });
    }

    it('marks a failed upload and goes on with the next file', async () => {
      const page = await openApp(desktop, agent);
      await page.route('**/api/upload/chunk**', (route) => route.fulfill({ status: 500, body: '{"ok":false}' }));
      const bad = makeFile('malo.bin', 10);
      const good = makeFile('bueno.txt', '');
      await page.setInputFiles('#uploadInput', [bad.path, good.path]);
      await until(page, () => document.getElementById('toast').textContent === 'bueno.txt recibido.');
      assert.deepEqual((await rowsOf(page, 'uploadList')).map((r) => [r.name, r.meta]), [
        ['bueno.txt', '0 B · Recibido en Windows'],
        ['malo.bin', 'Error · Se interrumpió la transferencia'],
      ]);
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      await closeApp(page, agent);
    });

    it('takes files dropped on the zone, and one click on the zone opens one chooser', async () => {
      const page = await openApp(desktop, agent);
      const prevented = await page.evaluate(() => ['dragenter', 'dragover'].map((type) => {
        const event = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
        document.getElementById('uploadZone').dispatchEvent(event);
        return event.defaultPrevented;
      }));
      assert.deepEqual(prevented, [true, true]);

      const dropped = await page.evaluateHandle((mtime) => {
        const data = new DataTransfer();
        data.items.add(new File(['primero'], 'primero.txt', { type: 'text/plain', lastModified: mtime }));
        data.items.add(new File([new Uint8Array(5 * 1024 * 1024).fill(7)], 'segundo.bin', { lastModified: mtime }));
        return data;
      }, MTIME * 1000);
      await page.dispatchEvent('#uploadZone', 'drop', { dataTransfer: dropped });
      await until(page, () => document.getElementById('toast').textContent === 'segundo.bin recibido.');
      assert.deepEqual((await rowsOf(page, 'uploadList')).map((r) => [r.name, r.meta]), [
        ['segundo.bin', '5.00 MB · Recibido en Windows'],
        ['primero.txt', '7 B · Recibido en Windows'],
      ]);
      assert.equal(received(agent, 'primero.txt').toString(), 'primero');
      assert.equal(sha256(received(agent, 'segundo.bin')), sha256(Buffer.alloc(5 * MiB, 7)));
      const segundo = JSON.parse(apiCalls(page, '/api/upload/start')[1].postData());
      assert.equal(segundo.type, 'application/octet-stream');

      const opened = await page.evaluate(() => {
        let clicks = 0;
        const input = document.getElementById('uploadInput');
        input.addEventListener('click', (event) => {
          clicks += 1;
          event.preventDefault(); // no chooser in the test
        });
        document.querySelector('#uploadZone strong').click();
        document.getElementById('uploadZone').click();
        return clicks;
      });
      assert.equal(opened, 2, 'one input click per click on the zone');
      await closeApp(page, agent);
    });

    it('asks for the wake lock in the tap on the zone, again when the page is back or tapped, and lets go at the end', async () => {
      const page = await openApp(iphone, agent, { init: [phoneStandIns()] });
      let release;
      const held = new Promise((ok) => { release = ok; });
      let reached;
      const atChunk = new Promise((ok) => { reached = ok; });
      await page.route('**/api/upload/chunk**', async (route) => {
        reached();
        await held;
        await route.continue();
      });
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#uploadZone')]);
      assert.deepEqual(await page.evaluate(() => window.__wake), ['request:screen']);
      // Choosing photos takes a while: the files arrive long after the tap, when Safari would no
      // longer grant the lock.
      await page.clock.runFor(8000);
      await chooser.setFiles([makeFile('a.bin', 1000).path, makeFile('b.bin', 1000).path]);
      await atChunk;
      assert.deepEqual(await page.evaluate(() => [window.__wake, window.__refused]), [['request:screen'], []]);
      // The browser drops the lock when the page is hidden; on coming back it is asked again,
      // which without a fresh tap Safari refuses; the next tap on the page gets it.
      await page.evaluate(() => {
        window.__sentinel.released = true;
        window.__sentinel.dispatchEvent(new Event('release'));
        document.dispatchEvent(new Event('visibilitychange'));
      });
      await until(page, () => window.__refused.length === 1);
      assert.deepEqual(await page.evaluate(() => window.__refused), ['wakeLock']);
      await page.click('#heroText');
      await until(page, () => window.__wake.length === 2);
      release();
      await until(page, () => document.getElementById('toast').textContent === 'b.bin recibido.');
      await until(page, () => window.__wake.length === 3);
      assert.deepEqual(await page.evaluate(() => window.__wake), ['request:screen', 'request:screen', 'release']);
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      await closeApp(page, agent);
    });
  });

  describe('saving and sharing on the iPhone', () => {
    it('saves through a plain download of the file', async () => {
      await clearOffers(agent);
      const file = makeFile('Café menú (1).pdf', 300 * 1024);
      const [entry] = await offer(agent, [file.path]);
      const page = await openApp(iphone, agent);
      await until(page, () => document.querySelector('#sendList .action.save'));
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#sendList .action.save')]);
      assert.equal(download.url(), `${agent.origin}/file/${entry.id}?token=${agent.token}`);
      assert.equal(download.suggestedFilename(), 'Café menú (1).pdf');
      assert.equal(sha256(readFileSync(await download.path())), sha256(file.bytes));
      await closeApp(page, agent);
    });

    it('copies into the origin-private storage and shares the copy under the listed name, type and time', async () => {
      await clearOffers(agent);
      const name = 'acta: "final"?.txt';
      const file = makeFile(name, 3 * MiB, MTIME - 3600);
      const [entry] = await offer(agent, [file.path]);
      const page = await openApp(iphone, agent, { init: [phoneStandIns(), RECORD_ROWS] });
      // A copy that an earlier share left is removed when this one starts.
      await opfsWrite(page, 'acta_ _final__.txt', 'x'.repeat(4 * MiB));
      await until(page, () => document.querySelector('#sendList .action.share'));
      await page.click('#sendList .action.share');
      await until(page, () => window.__shared.length === 1);
      const [shared] = await page.evaluate(() => window.__shared);
      assert.deepEqual(shared, {
        title: name,
        files: [{ name, type: 'text/plain; charset=utf-8', lastModified: (MTIME - 3600) * 1000, size: 3 * MiB, sha: sha256(file.bytes) }],
      });
      // The copy is named by the file's id and its safe name.
      assert.deepEqual(await opfsNames(page), [`${entry.id}-acta_ _final__.txt`]);
      assert.equal(await opfsDigest(page, `${entry.id}-acta_ _final__.txt`), sha256(file.bytes));
      const [row] = await rowsOf(page, 'sendList');
      assert.deepEqual([row.meta, row.progress, row.bar], ['3.00 MB · Listo', true, '100%']);
      const seen = (await page.evaluate(() => window.__seen.sendList)).map(withoutRate);
      assert.ok(seen.some((s) => /^[\d.]+ (B|KB|MB) \/ 3\.00 MB · R · \d+% \| [\d.]+%$/.test(s)), seen.join('\n'));
      const fetches = apiCalls(page, `/file/${entry.id}`);
      assert.equal(fetches.length, 1);
      assert.equal(new URL(fetches[0].url()).searchParams.get('token'), agent.token);
      await until(page, () => window.__wake.length === 2);
      assert.deepEqual(await page.evaluate(() => window.__wake), ['request:screen', 'release']);
      await closeApp(page, agent);
    });

    it('writes the copy through a worker where createWritable is missing', async () => {
      await clearOffers(agent);
      const file = makeFile('foto.heic', 2 * MiB + 17);
      const [entry] = await offer(agent, [file.path]);
      const stored = `${entry.id}-foto.heic`;
      const page = await openApp(iphone, agent, {
        init: [phoneStandIns(), RECORD_ROWS, 'delete FileSystemFileHandle.prototype.createWritable'],
      });
      const workers = [];
      page.on('worker', (w) => workers.push(new URL(w.url()).pathname));
      assert.equal(await page.evaluate(() => 'createWritable' in FileSystemFileHandle.prototype), false);
      // Left by an earlier share: longer than the new copy, which must not keep its tail. The page
      // has no createWritable now, so a worker of the test's own writes it.
      await page.evaluate((name) => new Promise((ok, fail) => {
        const src = `onmessage = async () => { const root = await navigator.storage.getDirectory();
          const h = await (await root.getFileHandle('${name}', { create: true })).createSyncAccessHandle();
          h.truncate(0); h.write(new Uint8Array(3 * 1024 * 1024).fill(1), { at: 0 }); h.flush(); h.close(); postMessage('ok'); };`;
        const w = new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
        w.onmessage = () => { w.terminate(); ok(); };
        w.onerror = (e) => fail(new Error(e.message));
        w.postMessage('go');
      }), stored);
      await until(page, () => document.querySelector('#sendList .action.share'));
      await page.click('#sendList .action.share');
      await until(page, () => window.__shared.length === 1);
      const [shared] = await page.evaluate(() => window.__shared);
      assert.equal(shared.title, 'foto.heic');
      assert.deepEqual([shared.files[0].name, shared.files[0].size, shared.files[0].sha], ['foto.heic', file.size, sha256(file.bytes)]);
      assert.equal(await opfsDigest(page, stored), sha256(file.bytes));
      assert.ok(workers.includes('/assets/opfs-writer.js'), workers.join());
      const seen = (await page.evaluate(() => window.__seen.sendList)).map(withoutRate);
      assert.deepEqual(seen.slice(-2), ['2.00 MB / 2.00 MB · R · 100% | 100%', '2.00 MB · Listo | 100%']);
      await closeApp(page, agent);
    });

    it('says "No se pudo compartir. Usa “Guardar”." and downloads nothing when the sheet refuses the file itself', async () => {
      await clearOffers(agent);
      const file = makeFile('tabla.csv', 40 * 1024);
      await offer(agent, [file.path]);
      const spy = `(() => {
        window.__urls = [];
        const create = URL.createObjectURL.bind(URL);
        URL.createObjectURL = (o) => { const u = create(o); window.__urls.push(u); return u; };
      })()`;
      // The sheet takes the page's probe (an empty file of that name and type), not the file.
      const page = await openApp(iphone, agent, { init: [phoneStandIns({ canShareFiles: 'empty' }), spy] });
      const downloads = [];
      page.on('download', (d) => downloads.push(d));
      await until(page, () => document.querySelector('#sendList .action.share'));
      await page.click('#sendList .action.share');
      await until(page, (m) => document.getElementById('toast').textContent === m, T.shareFailed);
      const [row] = await rowsOf(page, 'sendList');
      assert.deepEqual([row.meta, row.progress], ['40.0 KB', false]);
      assert.deepEqual(await page.evaluate(() => [window.__urls, window.__shared]), [[], []]);
      assert.deepEqual(downloads, []);
      await closeApp(page, agent);
    });

    it('gives two quick taps one copy and one share sheet', async () => {
      await clearOffers(agent);
      const file = makeFile('doble.zip', MiB);
      const [entry] = await offer(agent, [file.path]);
      const page = await openApp(iphone, agent, { init: [phoneStandIns()] });
      await until(page, () => document.querySelector('#sendList .action.share'));
      await page.locator('#sendList .action.share').click({ clickCount: 2 });
      await until(page, () => window.__shared.length === 1 && document.querySelector('#sendList .file-meta').textContent.endsWith('Listo'));
      assert.equal(apiCalls(page, `/file/${entry.id}`).length, 1);
      assert.equal(await page.evaluate(() => window.__shared.length), 1);
      await closeApp(page, agent);
    });

    it('copies a 0-byte file at once, and a dismissed share sheet shows nothing more', async () => {
      await clearOffers(agent);
      await offer(agent, [makeFile('vacio.pdf', '').path]);
      const page = await openApp(iphone, agent, { init: [phoneStandIns({ sheet: 'dismiss', sheetMs: 1500 })] });
      await until(page, () => document.querySelector('#sendList .action.share'));
      await page.click('#sendList .action.share');
      await until(page, () => window.__shared.length === 1);
      await page.clock.runFor(1500); // the sheet stays open a moment before the user closes it
      const [shared] = await page.evaluate(() => window.__shared);
      assert.deepEqual([shared.files[0].name, shared.files[0].size], ['vacio.pdf', 0]);
      const [row] = await rowsOf(page, 'sendList');
      assert.deepEqual([row.meta, row.progress, row.bar], ['0 B · Listo', true, '100%']);
      assert.equal(await page.locator('#toast').evaluate((e) => e.classList.contains('show')), false);
      await closeApp(page, agent);
    });

    it('says "No pude leer el archivo" when the file is gone on the PC', async () => {
      await clearOffers(agent);
      const file = makeFile('perdido.txt', 5000);
      await offer(agent, [file.path]);
      const page = await openApp(iphone, agent, { init: [phoneStandIns()] });
      await until(page, () => document.querySelector('#sendList .action.share'));
      rmSync(file.path);
      await page.click('#sendList .action.share');
      await until(page, () => document.getElementById('toast').textContent === 'No pude leer el archivo');
      const [row] = await rowsOf(page, 'sendList');
      assert.deepEqual([row.meta, row.progress], ['4.88 KB', false]);
      assert.deepEqual(await page.evaluate(() => window.__shared), []);
      await closeApp(page, agent);
    });

    // Where the browser keeps no copy, a file of up to 64 MiB is shared from memory, fetched with
    // the same request; a larger one is not fetched at all where there is no storage, and its row
    // points to "Guardar".
    for (const c of NO_COPY) {
      it(`shares a small file from memory and no large one in ${c.name}`, async () => {
        await clearOffers(agent);
        const small = makeFile('recibo.pdf', 300 * 1024 + 7, MTIME - 50);
        const large = join(mkdtempSync(join(fixtureDir, 'f-')), 'pelicula larga.mov');
        writeFileSync(large, '');
        truncateSync(large, 64 * MiB + 1);
        utimesSync(large, MTIME - 60, MTIME - 60);
        const entries = await offer(agent, [small.path, large]);
        const idOf = (name) => entries.find((e) => e.name === name).id;
        const page = await openApp(iphone, agent, { init: [phoneStandIns(), c.init] });
        await until(page, () => document.querySelectorAll('#sendList .action.share').length === 2);
        const row = (name) => page.locator(`#sendList .file-row[data-id="${idOf(name)}"]`);
        const rowFacts = async (name) => (await rowsOf(page, 'sendList')).find((r) => r.name === name);

        await row('recibo.pdf').locator('.action.share').click();
        await until(page, () => window.__shared.length === 1);
        const [shared] = await page.evaluate(() => window.__shared);
        assert.deepEqual(shared, {
          title: 'recibo.pdf',
          files: [{ name: 'recibo.pdf', type: 'application/pdf', lastModified: small.mtimeMs, size: small.size, sha: sha256(small.bytes) }],
        });
        const done = await rowFacts('recibo.pdf');
        assert.deepEqual([done.meta, done.progress, done.bar], ['300 KB · Listo', true, '100%']);
        assert.equal(apiCalls(page, `/file/${idOf('recibo.pdf')}`).length, 1);

        await row('pelicula larga.mov').locator('.action.share').click();
        await until(page, (m) => document.getElementById('toast').textContent === m, T.shareFailed);
        const refused = await rowFacts('pelicula larga.mov');
        assert.deepEqual([refused.meta, refused.progress], ['64.0 MB', false]);
        assert.equal(await page.evaluate(() => window.__shared.length), 1);
        // Without storage the size decides before any byte is fetched; with a storage it cannot
        // write into, the page finds that out from the download's start and stops it.
        assert.equal(apiCalls(page, `/file/${idOf('pelicula larga.mov')}`).length, c.storage ? 1 : 0);
        if (c.storage) assert.deepEqual(await opfsNames(page), []);
        await closeApp(page, agent);
      });
    }

    it('keeps a running share\'s progress on the row that each poll renders anew', async () => {
      await clearOffers(agent);
      const file = makeFile('pelicula.mp4', 4 * MiB);
      await offer(agent, [file.path]);
      // Holds the copy after its first piece, until the test lets it go on.
      const gate = `(() => {
        window.__gate = { reads: 0, open: null };
        const read = ReadableStreamDefaultReader.prototype.read;
        ReadableStreamDefaultReader.prototype.read = async function () {
          window.__gate.reads += 1;
          if (window.__gate.reads === 2) await new Promise((ok) => { window.__gate.open = ok; });
          return read.call(this);
        };
      })()`;
      const page = await openApp(iphone, agent, { init: [phoneStandIns(), gate] });
      await until(page, () => document.querySelector('#sendList .action.share'));
      await page.click('#sendList .action.share');
      await until(page, () => Boolean(window.__gate.open));
      const before = await page.evaluate(() => {
        const row = document.querySelector('#sendList .file-row');
        row.dataset.old = 'yes';
        return row.querySelector('.file-meta').textContent;
      });
      assert.match(withoutRate(before), /^[\d.]+ (KB|MB) \/ 4\.00 MB · R · \d+%$/);
      const [beforeRow] = await rowsOf(page, 'sendList');

      await page.clock.runFor(1800); // one poll: the list is built anew
      await until(page, () => !document.querySelector('#sendList .file-row').dataset.old);
      const [fresh] = await rowsOf(page, 'sendList');
      assert.deepEqual([fresh.meta, fresh.progress, fresh.bar], [before, true, beforeRow.bar]);

      await page.evaluate(() => window.__gate.open());
      await until(page, () => window.__shared.length === 1);
      await page.clock.runFor(1800);
      const [done] = await rowsOf(page, 'sendList');
      assert.deepEqual([done.meta, done.progress, done.bar], ['4.00 MB · Listo', true, '100%']);
      await closeApp(page, agent);
    });
  });

  describe('screenshots', () => {
    // A few offered files and uploads, one of them held in the middle, at phone and desktop widths.
    for (const [label, browser, width, height] of [['390', () => iphone, 390, 844], ['1280', () => windows, 1280, 900]]) {
      it(`pictures the page at ${label} pixels wide`, async () => {
        await clearOffers(agent);
        await offer(agent, [
          makeFile('Presupuesto final revisado con todos los anexos y las firmas escaneadas 2024.pdf', 180 * 1024, MTIME - 60).path,
          makeFile('IMG_2041.HEIC', 2 * MiB, MTIME - 120).path,
          makeFile('notas.txt', 912, MTIME - 180).path,
        ]);
        const page = await openApp(browser(), agent, { width, height, init: [phoneStandIns()] });
        await until(page, () => document.querySelectorAll('#sendList .file-row').length === 3);
        if (label === '390') {
          await page.locator('#sendList .file-row', { hasText: 'IMG_2041' }).locator('.action.share').click();
          await until(page, () => window.__shared.length === 1);
        }
        let calls = 0;
        let reached;
        const atThird = new Promise((ok) => { reached = ok; });
        await page.route('**/api/upload/chunk**', async (route) => {
          calls += 1;
          if (calls === 3) {
            reached(); // held in the middle for the picture
            return;
          }
          // The phone's clock stands still; let some time pass so that the speed looks real.
          if (label === '390') await page.clock.runFor(700);
          await route.continue();
        });
        await page.setInputFiles('#uploadInput', [makeFile('recibo.jpg', 1500 * 1024).path, makeFile('video_vacaciones.mov', 12 * MiB).path]);
        await atThird;
        await until(page, () => document.querySelector('#uploadList .file-meta').textContent.includes(' / '));
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.equal(overflow, 0);
        await page.screenshot({ path: join(shots, `app-${label}.png`), fullPage: true });
        await page.unrouteAll({ behavior: 'ignoreErrors' });
        await page.close();
      });
    }
  });
});
