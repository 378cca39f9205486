// The built agent in the three browser engines, with one test body for all (engines/index.mjs):
// Chromium, Firefox ESR and WebKitGTK, each with a phone and a PC (DEVICES). The main paths as a
// new user walks them: the setup page and its QR code, "Abrir Zuvo" into the app, the status,
// "Elegir archivos" on the PC, the offered list on the phone with "Guardar", uploads with Spanish
// names and of 40 MiB with their progress, "Cancelar" and a reload in the middle of an upload and
// the same file chosen again, "Abrir carpeta" and "Quitar". Then what the engines show of the
// page's edges: the setup page's icon, the rate of a tiny upload, an older list reply that comes
// last, and "Compartir" on each phone with a share sheet (a stand-in for the real one), with and
// without a copy kept in the browser's storage. No page may log an error or leave a rejection
// unhandled.
//
// ZUVO_ENGINES picks the engines (comma-separated; all three by default). Runs inside a network
// namespace of its own (tests/support/netns-run.sh) with the agent binary in ZUVO_AGENT, and for
// WebKit the GTK module of the page probes in ZUVO_WEBKIT_USER_SCRIPT_MODULE. Screenshots go to
// ZUVO_SHOTS (default /tmp/zuvo-shots), outside the repository.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import {
  existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, truncateSync, utimesSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, afterEach, before, describe, it } from 'node:test';
import jsQR from 'jsqr';
import { DEVICES, ENGINES, launchEngine } from './engines/index.mjs';
import { requestLog } from './engines/request_log.mjs';
import { agentBinary, startRealAgent } from './real_agent.mjs';
import { MiB, MTIME, sha256, withoutRate } from './support.mjs';

const shots = process.env.ZUVO_SHOTS || join(tmpdir(), 'zuvo-shots');
const engines = (process.env.ZUVO_ENGINES || ENGINES.join(',')).split(',').filter(Boolean);

// The page's upload identifier of a file: the first 16 bytes of the digest of name|size|mtime.
const uploadID = (file) => sha256(`${file.name}|${file.size}|${file.mtimeMs}`).slice(0, 32);

// What the page shows for a byte count (its own size format, for the sizes used here).
function sizeText(n) {
  if (n < 1024) return `${n} B`;
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(value >= 100 ? 0 : value >= 10 ? 1 : 2)} ${['KB', 'MB', 'GB', 'TB'][unit]}`;
}

// The platform the page takes a device for, from its user agent as the page reads it.
const platformOf = (device) => ({ iOS: /iPhone|iPad|iPod/i.test(device.ua), windows: /Windows/i.test(device.ua) });

// A rate as the page writes it: a size text (whole bytes, or two, one or no decimals of a larger
// unit) per second, or "—" for none.
const RATE = /^(\d{1,4} B|\d\.\d\d [KMGT]B|\d\d\.\d [KMGT]B|\d{3,4} [KMGT]B)\/s$|^—$/;
const rateOf = (line) => line.split(' · ')[1];

// What the browser's origin-private storage does in the page: 'kept', the name of the error it
// refuses with, or 'none'.
const storageOf = (page) => page.eval(async () => {
  if (!navigator.storage || typeof navigator.storage.getDirectory !== 'function') return 'none';
  try {
    await navigator.storage.getDirectory();
    return 'kept';
  } catch (err) {
    return err.name;
  }
});

// The rows of a list as the page shows them, newest upload first.
const rowsOf = (page, list) => page.eval((id) => [...document.querySelectorAll(`#${id} .file-row`)].map((row) => ({
  name: row.querySelector('.file-name').textContent,
  meta: row.querySelector('.file-meta').textContent,
  buttons: [...row.querySelectorAll('button')].filter((b) => b.getClientRects().length > 0).map((b) => b.textContent),
})), list);

for (const name of engines) {
  describe(`the real agent in ${name}`, { skip: agentBinary ? false : 'ZUVO_AGENT names no agent binary', timeout: 540000 }, () => {
    const devices = DEVICES[name];
    let agent;
    let engine;
    let scratch;
    let phone;
    let pc;
    // The pages of the devices that only some tests use, by device.
    const more = new Map();
    let made = 0;
    // Offered on the PC by the pick, saved and removed later.
    let doc;
    let photo;

    // A file of random bytes (or the given text, or { zeros } bytes that take no room on the disk)
    // with a modification time of its own.
    function makeFile(fileName, content) {
      const dir = mkdtempSync(join(scratch, 'file-'));
      const path = join(dir, fileName);
      let bytes = null;
      if (content.zeros !== undefined) {
        writeFileSync(path, '');
        truncateSync(path, content.zeros);
      } else {
        bytes = typeof content === 'number' ? randomBytes(content) : Buffer.from(content);
        writeFileSync(path, bytes);
      }
      const mtime = MTIME - 1000 + (made += 1);
      utimesSync(path, mtime, mtime);
      return { path, bytes, name: fileName, size: bytes ? bytes.length : content.zeros, mtimeMs: mtime * 1000 };
    }

    async function offered() {
      const reply = await agent.api('/api/files');
      assert.equal(reply.status, 200);
      return JSON.parse(reply.body).files || [];
    }

    // Offers the files as the PC's dialog picks them, and returns their entries in the list.
    async function offer(files) {
      agent.choose(files.map((f) => f.path));
      const reply = await agent.api('/api/pick', { method: 'POST' });
      agent.choose(null);
      assert.equal(reply.status, 200);
      const list = await offered();
      return files.map((f) => list.find((entry) => entry.name === f.name));
    }

    const received = (file) => sha256(readFileSync(join(agent.recvDir, file.name)));
    const partialSize = (file) => statSync(join(agent.partialDir, `${uploadID(file)}.part`)).size;
    const chunkOffsets = async (page, file) => (await page.eval(() => window.__zuvo.chunks()))[uploadID(file)] || [];

    async function openApp(page) {
      await page.goto(`${agent.origin}/?token=${agent.token}`);
      await page.waitFor(() => document.getElementById('statusText').textContent === 'LAN directo', null, '"LAN directo"');
    }

    // Holds the page's next chunk request for that offset (window.__zuvo.held turns true then).
    async function holdChunkAt(page, offset) {
      await page.eval((at) => {
        window.__zuvo.held = false;
        window.__zuvo.hold = { offset: at };
      }, offset);
    }

    before(async () => {
      scratch = mkdtempSync(join(tmpdir(), `zuvo-${name}-`));
      mkdirSync(shots, { recursive: true });
      agent = await startRealAgent();
      engine = await launchEngine(name, { agent, scratch });
      // The devices start side by side.
      const pages = await Promise.all([devices.phone, devices.pc, ...devices.more].map((device) => engine.open(device)));
      [phone, pc] = pages;
      for (const page of pages.slice(2)) more.set(page.device, page);
    });

    afterEach(async () => {
      for (const page of [phone, pc, ...more.values()]) {
        if (page) assert.deepEqual(await page.errors(), [], `errors in the ${page.device.name} page`);
      }
    });

    after(async () => {
      await engine?.close();
      const status = await agent?.stop();
      const log = agent?.log();
      await agent?.close();
      if (scratch) rmSync(scratch, { recursive: true, force: true });
      assert.equal(status, 0, log);
    });

    it('shows the setup page with the setup link as text and as a QR code that reads back', async () => {
      // The two devices side by side.
      await Promise.all([pc, phone].map(async (page) => {
        await page.goto(`${agent.setupOrigin}/`);
        const got = await page.eval(() => {
          const box = document.querySelector('#qr svg').getBoundingClientRect();
          return {
            code: document.querySelector('code').textContent,
            open: document.querySelector('.actions a.secondary').href,
            box: [box.width, box.height],
            sideways: document.documentElement.scrollWidth > innerWidth,
          };
        });
        // Asked through 127.0.0.1, the page still shows the LAN address.
        assert.deepEqual(got, { code: agent.setupLink, open: agent.appLink, box: [210, 210], sideways: false });
        const image = await page.pixels('#qr', { keep: join(shots, `${name}-setup-${page.device.width}.png`) });
        assert.equal(jsQR(image.data, image.width, image.height)?.data, agent.setupLink);
      }));
    });

    it('names the app\'s icon on the setup page, so that no browser asks for /favicon.ico', async () => {
      const log = await requestLog(agent.setupPort);
      try {
        await Promise.all([pc, phone].map(async (page) => {
          await page.goto(`${log.origin}/`);
          const href = await page.eval(() => document.querySelector('link[rel~="icon"]')?.getAttribute('href'));
          assert.equal(href, '/assets/favicon.svg');
          const icon = await fetch(`${agent.setupOrigin}${href}`);
          assert.deepEqual([icon.status, icon.headers.get('content-type')], [200, 'image/svg+xml']);
        }));
        // A browser asks for a page's icon once the page has loaded: the one the page names, or
        // else /favicon.ico. Chromium and WebKit fetch the named one, which ends the wait; Firefox
        // without a window on screen fetches no icon, and has had the time it would take.
        for (const deadline = Date.now() + 3000; !log.paths.includes('/assets/favicon.svg') && Date.now() < deadline;) await sleep(20);
        assert.equal(log.paths.includes('/favicon.ico'), false, log.paths.join(' '));
      } finally {
        await log.close();
      }
    });

    it('leads the phone through "Abrir Zuvo" into the app at the LAN address, trusted and paired', async () => {
      await phone.goto(`${agent.setupOrigin}/iphone-setup`);
      await phone.click('.actions a', { text: 'Abrir Zuvo', navigates: true });
      await phone.waitFor((link) => location.href === link && document.getElementById('statusText').textContent === 'LAN directo',
        agent.appLink, 'the app at the app link');
      const status = JSON.parse((await agent.api('/api/status')).body);
      const shown = await phone.eval(() => ({
        device: document.getElementById('deviceName').textContent,
        ip: document.getElementById('ipText').textContent,
        token: localStorage.getItem('zuvo_token'),
        help: !document.getElementById('iosHelp').hidden,
        pick: document.getElementById('pickBtn').getClientRects().length > 0,
        open: document.getElementById('openReceivedBtn').getClientRects().length > 0,
      }));
      assert.deepEqual(shown, { device: status.name, ip: agent.ip, token: agent.token, help: platformOf(phone.device).iOS, pick: false, open: false });
    });

    it('shows the agent\'s status on the PC', async () => {
      await openApp(pc);
      const status = JSON.parse((await agent.api('/api/status')).body);
      const shown = await pc.eval(() => ({
        device: document.getElementById('deviceName').textContent,
        ip: document.getElementById('ipText').textContent,
        list: document.getElementById('sendList').textContent,
        zone: document.querySelector('#uploadZone strong').textContent,
        help: !document.getElementById('iosHelp').hidden,
      }));
      assert.deepEqual(shown, {
        device: status.name,
        ip: agent.ip,
        list: 'No hay archivos seleccionados.',
        zone: platformOf(pc.device).windows ? 'Arrastra o selecciona archivos para enviar al PC' : 'Seleccionar fotos o archivos',
        help: false,
      });
    });

    it('offers the files picked in the PC\'s dialog through "Elegir archivos"', async () => {
      doc = makeFile('presupuesto de la reunión <final> & notas.pdf', 300 * 1024 + 17);
      photo = makeFile('foto de la playa de Cádiz.jpg', 2 * MiB + 5);
      agent.choose([doc.path, photo.path]);
      await pc.click('#pickBtn', { text: 'Elegir archivos' });
      await pc.waitFor(() => document.querySelectorAll('#sendList .file-row').length === 2 &&
        document.getElementById('pickBtn').textContent === 'Elegir archivos', null, 'two offered rows');
      agent.choose(null);
      assert.equal(agent.calls('zenity').length, 1);
      const rows = await rowsOf(pc, 'sendList');
      assert.deepEqual(rows.sort((a, b) => a.name.localeCompare(b.name)), [
        { name: doc.name, meta: '300 KB', buttons: ['Quitar'] },
        { name: photo.name, meta: '2.00 MB', buttons: ['Quitar'] },
      ].sort((a, b) => a.name.localeCompare(b.name)));
    });

    it('lists the offered files on the phone and saves one with "Guardar"', async () => {
      await phone.waitFor(() => document.querySelectorAll('#sendList .file-row').length === 2, null, 'two offered rows');
      // "Compartir" where the phone's share sheet takes files (the iPhone's); Firefox here has no
      // sheet, so its phone only saves.
      const buttons = phone.device.sheet ? ['Compartir', 'Guardar'] : ['Guardar'];
      const rows = await rowsOf(phone, 'sendList');
      assert.deepEqual(rows.find((r) => r.name === photo.name), { name: photo.name, meta: '2.00 MB', buttons });
      await phone.click('#sendList .action', { text: 'Guardar', row: photo.name });
      const saved = await phone.downloaded(photo.name, photo.size);
      assert.equal(sha256(readFileSync(saved)), sha256(photo.bytes));
    });

    it('sends files with Spanish names from the phone into the received folder', async () => {
      const files = [
        makeFile('canción de cumpleaños.mp3', 300 * 1024 + 1),
        makeFile('fotografía del ñandú.jpg', 1536 * 1024),
        makeFile('pingüino en Andalucía.txt', 'Hola, ¿qué tal? Año nuevo, vida nueva.'),
      ];
      await phone.setFiles('#uploadInput', files.map((f) => f.path));
      await phone.waitFor((n) => [...document.querySelectorAll('#uploadList .file-meta')]
        .filter((m) => m.textContent.endsWith(' · Recibido en Windows')).length === n, files.length, 'three received rows');
      assert.deepEqual(await rowsOf(phone, 'uploadList'),
        files.map((f) => ({ name: f.name, meta: `${sizeText(f.size)} · Recibido en Windows`, buttons: [] })).reverse());
      for (const f of files) assert.equal(received(f), sha256(f.bytes), f.name);
      assert.deepEqual(readdirSync(agent.partialDir), []);
    });

    it('sends 40 MiB in 4 MiB chunks and shows each step of its progress', async () => {
      const movie = makeFile('película de las vacaciones.mov', 40 * MiB);
      await phone.eval(() => { window.__zuvo.seen = []; });
      await phone.setFiles('#uploadInput', [movie.path]);
      await phone.waitFor((n) => document.querySelector('#uploadList .file-row .file-name').textContent === n &&
        document.querySelector('#uploadList .file-row .file-meta').textContent.endsWith(' · Recibido en Windows'), movie.name, 'the 40 MiB upload');
      const steps = Array.from({ length: 10 }, (_, i) => {
        const done = (i + 1) * 4 * MiB;
        return `${sizeText(done)} / 40.0 MB · R · ${(i + 1) * 10}% | ${(i + 1) * 10}%`;
      });
      const seen = await phone.eval(() => window.__zuvo.seen);
      assert.deepEqual(seen.map(withoutRate), ['Preparando… | ', ...steps, '40.0 MB · Recibido en Windows | 100%']);
      for (const line of seen.slice(1, -1)) assert.match(rateOf(line), RATE, line);
      assert.deepEqual(await chunkOffsets(phone, movie), Array.from({ length: 10 }, (_, i) => i * 4 * MiB));
      assert.equal(received(movie), sha256(movie.bytes));
      assert.deepEqual(readdirSync(agent.partialDir), []);
    });

    it('shows the rate of a slow, tiny upload in whole bytes per second', async () => {
      const note = makeFile('nota rápida.txt', 'Llego tarde, el tren va lento.');
      // Its one chunk takes at least 400 ms on its way: well under 1 KB/s.
      await phone.eval(() => {
        window.__zuvo.seen = [];
        window.__zuvo.hold = { offset: 0, ms: 400 };
      });
      await phone.setFiles('#uploadInput', [note.path]);
      await phone.waitFor((n) => document.querySelector('#uploadList .file-row .file-name').textContent === n &&
        document.querySelector('#uploadList .file-row .file-meta').textContent.endsWith(' · Recibido en Windows'), note.name, 'the tiny upload');
      const [preparing, progress, done] = await phone.eval(() => window.__zuvo.seen);
      assert.deepEqual([preparing, done], ['Preparando… | ', `${note.size} B · Recibido en Windows | 100%`]);
      assert.match(progress, new RegExp(`^${note.size} B / ${note.size} B · \\d+ B/s · 100% \\| 100%$`));
      assert.equal(received(note), sha256(note.bytes));
    });

    it('stops an upload with "Cancelar", and the same file chosen again continues where it stopped', async () => {
      const clip = makeFile('vídeo de la excursión.mov', 10 * MiB + 3);
      await holdChunkAt(phone, 4 * MiB);
      await phone.setFiles('#uploadInput', [clip.path]);
      await phone.waitFor(() => window.__zuvo.held, null, 'the second chunk');
      assert.equal(partialSize(clip), 4 * MiB);
      await phone.click('#uploadList .file-row .action', { text: 'Cancelar', row: clip.name });
      await phone.waitFor(() => document.querySelector('#uploadList .file-row .file-meta').textContent === 'Cancelado', null, '"Cancelado"');
      assert.deepEqual((await rowsOf(phone, 'uploadList'))[0], { name: clip.name, meta: 'Cancelado', buttons: [] });
      assert.equal(existsSync(join(agent.recvDir, clip.name)), false);
      assert.equal(partialSize(clip), 4 * MiB);

      await phone.setFiles('#uploadInput', [clip.path]);
      await phone.waitFor((n) => document.querySelector('#uploadList .file-row .file-name').textContent === n &&
        document.querySelector('#uploadList .file-row .file-meta').textContent.endsWith(' · Recibido en Windows'), clip.name, 'the upload chosen again');
      // The held chunk never left the page: the first attempt sent one chunk, the second the rest.
      assert.deepEqual(await chunkOffsets(phone, clip), [0, 4 * MiB, 8 * MiB]);
      assert.equal(received(clip), sha256(clip.bytes));
      assert.deepEqual(readdirSync(agent.partialDir), []);
    });

    it('continues an upload cut off by a reload of the page when the same file is chosen again', async () => {
      const backup = makeFile('copia de seguridad del móvil.zip', 20 * MiB + 1);
      await holdChunkAt(phone, 8 * MiB);
      await phone.setFiles('#uploadInput', [backup.path]);
      await phone.waitFor(() => window.__zuvo.held, null, 'the third chunk');
      assert.equal(partialSize(backup), 8 * MiB);

      await phone.reload();
      await phone.waitFor(() => document.getElementById('statusText').textContent === 'LAN directo', null, '"LAN directo"');
      await phone.setFiles('#uploadInput', [backup.path]);
      await phone.waitFor(() => document.querySelector('#uploadList .file-row .file-meta')?.textContent.endsWith(' · Recibido en Windows'),
        null, 'the upload after the reload');
      assert.deepEqual(await chunkOffsets(phone, backup), [8 * MiB, 12 * MiB, 16 * MiB, 20 * MiB]);
      assert.equal(received(backup), sha256(backup.bytes));
      assert.deepEqual(readdirSync(agent.partialDir), []);
      await phone.shot(join(shots, `${name}-app-${phone.device.width}.png`));
    });

    it('applies only the newest list reply: a poll answered after a removal does not bring the file back', async () => {
      const stale = makeFile('lista de la compra.txt', 'pan, leche, aceite');
      await offer([stale]);
      await pc.waitFor(() => document.querySelectorAll('#sendList .file-row').length === 3, null, 'three offered rows');
      // A poll sent before the removal is answered after it.
      await pc.eval(() => {
        window.__zuvo.listHeld = false;
        window.__zuvo.holdList = true;
      });
      await pc.waitFor(() => window.__zuvo.listHeld, null, 'a held list reply');
      await pc.click('#sendList .action', { text: 'Quitar', row: stale.name });
      await pc.waitFor(() => document.querySelectorAll('#sendList .file-row').length === 2, null, 'two offered rows');
      const rebuilds = await pc.eval(() => window.__zuvo.listRenders.length);
      await pc.eval(() => window.__zuvo.releaseList());
      await pc.waitFor((n) => window.__zuvo.listRenders.length > n, rebuilds, 'the next rebuild of the list');
      assert.deepEqual(await pc.eval((n) => window.__zuvo.listRenders.slice(n).filter((rows) => rows !== 2), rebuilds), []);
      assert.deepEqual((await rowsOf(pc, 'sendList')).map((r) => r.name).sort(), [doc.name, photo.name].sort());
    });

    it('opens the received folder on the PC with "Abrir carpeta" and takes files off the list with "Quitar"', async () => {
      await pc.shot(join(shots, `${name}-app-${pc.device.width}.png`));
      const opened = agent.calls('xdg-open').length;
      await pc.click('#openReceivedBtn', { text: 'Abrir carpeta' });
      for (const deadline = Date.now() + 10000; agent.calls('xdg-open').length === opened && Date.now() < deadline;) await sleep(20);
      assert.deepEqual(agent.calls('xdg-open').slice(opened), [[agent.recvDir]]);

      await pc.click('#sendList .action', { text: 'Quitar', row: doc.name });
      await pc.waitFor(() => document.querySelectorAll('#sendList .file-row').length === 1, null, 'one offered row');
      assert.deepEqual((await offered()).map((f) => f.name), [photo.name]);
      await pc.click('#sendList .action', { text: 'Quitar', row: photo.name });
      await pc.waitFor(() => document.getElementById('sendList').className === 'list empty', null, 'the empty list');
      assert.equal(await pc.eval(() => document.getElementById('sendList').textContent), 'No hay archivos seleccionados.');
      assert.deepEqual(await offered(), []);
      // The phone's next poll shows it too.
      await phone.waitFor(() => document.getElementById('sendList').className === 'list empty', null, 'the empty list on the phone');
    });

    for (const [index, device] of [devices.phone, ...devices.more].filter((d) => d.sheet).entries()) {
      // Each phone's files have names of their own.
      const mine = (fileName) => fileName.replace(/(\.[^.]+)$/, ` ${index + 1}$1`);
      describe(`"Compartir" on the ${device.name}`, () => {
        let page;
        // The named file's row as the page shows it now.
        const rowOf = (fileName) => page.eval((n) => {
          const row = [...document.querySelectorAll('#sendList .file-row')].find((r) => r.querySelector('.file-name').textContent === n);
          return row && { meta: row.querySelector('.file-meta').textContent, track: row.querySelector('.progress').getClientRects().length > 0 };
        }, fileName);
        const offeredRow = (fileName) => page.waitFor((n) => [...document.querySelectorAll('#sendList .file-name')]
          .some((e) => e.textContent === n), fileName, `the row of ${fileName}`);
        const toastSays = (text) => page.waitFor((t) => document.getElementById('toast').textContent === t, text, `the toast "${text}"`);

        before(async () => {
          page = device === devices.phone ? phone : more.get(device);
          await openApp(page);
        });

        it(`hands the file to the share sheet with its bytes, name, type and time (storage: ${device.storage})`, async () => {
          assert.equal(await storageOf(page), device.storage);
          const file = makeFile(mine('recibo de la luz de marzo.pdf'), 200 * 1024 + 7);
          const [entry] = await offer([file]);
          await offeredRow(file.name);
          await page.click('#sendList .action', { text: 'Compartir', row: file.name });
          const shared = await page.waitFor(() => window.__shared[0], null, 'the share sheet');
          assert.deepEqual(shared, {
            title: file.name,
            files: [{ name: file.name, type: entry.type, lastModified: file.mtimeMs, size: file.size, sha: sha256(file.bytes) }],
          });
          await page.waitFor((n) => [...document.querySelectorAll('#sendList .file-row')]
            .find((r) => r.querySelector('.file-name').textContent === n)?.querySelector('.file-meta').textContent.endsWith(' · Listo'), file.name, '"Listo"');
          assert.deepEqual(await rowOf(file.name), { meta: `${sizeText(file.size)} · Listo`, track: true });
        });

        it('starts the share again at a later tap when the sheet never reports back', async () => {
          const file = makeFile(mine('entradas del concierto.pdf'), 90 * 1024 + 3);
          await offer([file]);
          await offeredRow(file.name);
          // The sheet takes the files and then never answers.
          await page.eval(() => {
            const share = navigator.share;
            window.__sheetOf = share;
            Object.defineProperty(navigator, 'share', { configurable: true, value: async (data) => {
              await share(data);
              window.__sheetAt = performance.now();
              await new Promise(() => {});
            } });
          });
          const before = await page.eval(() => window.__shared.length);
          await page.click('#sendList .action', { text: 'Compartir', row: file.name });
          await page.waitFor((n) => window.__shared.length === n + 1, before, 'the share sheet');
          // A user taps again a second later.
          await page.waitFor(() => performance.now() - window.__sheetAt > 1000, null, 'a second');
          await page.click('#sendList .action', { text: 'Compartir', row: file.name });
          await page.waitFor((n) => window.__shared.length === n + 2, before, 'the share sheet again');
          const [first, again] = await page.eval((n) => window.__shared.slice(n), before);
          assert.deepEqual(again, first);
          assert.equal(first.files[0].sha, sha256(file.bytes));
          await page.eval(() => {
            Object.defineProperty(navigator, 'share', { configurable: true, value: window.__sheetOf });
          });
        });

        it('says "No se pudo compartir. Usa “Guardar”." for a file the sheet refuses, and hides its progress track', async () => {
          const file = makeFile(mine('presentación final.key'), 120 * 1024 + 9);
          await offer([file]);
          await offeredRow(file.name);
          // The sheet takes the page's empty probe file, but not this file.
          await page.eval(() => {
            window.__canShareOf = navigator.canShare;
            Object.defineProperty(navigator, 'canShare', { configurable: true,
              value: (data) => !!(data && data.files) && [...data.files].every((f) => f.size === 0) });
          });
          const before = await page.eval(() => window.__shared.length);
          await page.click('#sendList .action', { text: 'Compartir', row: file.name });
          await toastSays('No se pudo compartir. Usa “Guardar”.');
          await page.waitFor((n) => [...document.querySelectorAll('#sendList .file-row')]
            .find((r) => r.querySelector('.file-name').textContent === n)?.querySelector('.file-meta').textContent.indexOf('/') === -1, file.name, 'the size alone');
          assert.deepEqual(await rowOf(file.name), { meta: sizeText(file.size), track: false });
          assert.equal(await page.eval(() => window.__shared.length), before);
          await page.eval(() => {
            Object.defineProperty(navigator, 'canShare', { configurable: true, value: window.__canShareOf });
          });
        });

        if (device.storage !== 'kept') {
          it('says "No se pudo compartir. Usa “Guardar”." for a file too large to hold in memory, without fetching it', async () => {
            const film = makeFile(mine('película completa.mkv'), { zeros: 64 * MiB + 1 });
            const [entry] = await offer([film]);
            await offeredRow(film.name);
            const before = await page.eval(() => window.__shared.length);
            await page.click('#sendList .action', { text: 'Compartir', row: film.name });
            await toastSays('No se pudo compartir. Usa “Guardar”.');
            assert.deepEqual(await rowOf(film.name), { meta: '64.0 MB', track: false });
            assert.equal(await page.eval(() => window.__shared.length), before);
            const fetched = await page.eval((id) => performance.getEntriesByType('resource')
              .filter((e) => new URL(e.name).pathname === `/file/${id}`).length, entry.id);
            assert.equal(fetched, 0);
          });
        }

        it('offers only "Guardar" where the browser has no share sheet', async () => {
          await page.eval(() => {
            for (const name of ['share', 'canShare']) Object.defineProperty(navigator, name, { configurable: true, value: undefined });
          });
          const rebuilds = await page.eval(() => window.__zuvo.listRenders.length);
          await page.waitFor((n) => window.__zuvo.listRenders.length > n, rebuilds, 'the next rebuild of the list');
          const rows = await rowsOf(page, 'sendList');
          assert.ok(rows.length > 0);
          assert.deepEqual(rows.filter((r) => r.buttons.join() !== 'Guardar'), []);
        });
      });
    }
  });
}
