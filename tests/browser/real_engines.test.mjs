// The built agent in the three browser engines, with one test body for all (engines/index.mjs):
// Chromium, Firefox ESR and WebKitGTK, each with a phone and a PC (DEVICES). The main paths as a
// new user walks them: the setup page and its QR code, "Abrir Zuvo" into the app, the status,
// "Elegir archivos" on the PC, the offered list on the phone with "Guardar", uploads with Spanish
// names and of 40 MiB with their progress, "Cancelar" and a reload in the middle of an upload and
// the same file chosen again, "Abrir carpeta" and "Quitar". No page may log an error or leave a
// rejection unhandled.
//
// ZUVO_ENGINES picks the engines (comma-separated; all three by default). Runs inside a network
// namespace of its own (tests/support/netns-run.sh) with the agent binary in ZUVO_AGENT, and for
// WebKit the GTK module of the page probes in ZUVO_WEBKIT_USER_SCRIPT_MODULE. Screenshots go to
// ZUVO_SHOTS (default /tmp/zuvo-shots), outside the repository.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, afterEach, before, describe, it } from 'node:test';
import jsQR from 'jsqr';
import { DEVICES, ENGINES, launchEngine } from './engines/index.mjs';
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
const platformOf = (device) => {
  const iOS = /iPhone|iPad|iPod/i.test(device.ua);
  const phone = iOS || /Android/i.test(device.ua);
  return { iOS, phone, windows: /Windows/i.test(device.ua) };
};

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
    let made = 0;
    // Offered on the PC by the pick, saved and removed later.
    let doc;
    let photo;

    // A file of random bytes (or the given text) with a modification time of its own.
    function makeFile(fileName, content) {
      const dir = mkdtempSync(join(scratch, 'file-'));
      const path = join(dir, fileName);
      const bytes = typeof content === 'number' ? randomBytes(content) : Buffer.from(content);
      writeFileSync(path, bytes);
      const mtime = MTIME - 1000 + (made += 1);
      utimesSync(path, mtime, mtime);
      return { path, bytes, name: fileName, size: bytes.length, mtimeMs: mtime * 1000 };
    }

    async function offered() {
      const reply = await agent.api('/api/files');
      assert.equal(reply.status, 200);
      return JSON.parse(reply.body).files || [];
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
      // The two devices start side by side.
      [phone, pc] = await Promise.all([engine.open(devices.phone), engine.open(devices.pc)]);
    });

    afterEach(async () => {
      for (const page of [phone, pc]) {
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
      for (const page of [pc, phone]) {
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
      assert.deepEqual((await phone.eval(() => window.__zuvo.seen)).map(withoutRate),
        ['Preparando… | ', ...steps, '40.0 MB · Recibido en Windows | 100%']);
      assert.deepEqual(await chunkOffsets(phone, movie), Array.from({ length: 10 }, (_, i) => i * 4 * MiB));
      assert.equal(received(movie), sha256(movie.bytes));
      assert.deepEqual(readdirSync(agent.partialDir), []);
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
  });
}
