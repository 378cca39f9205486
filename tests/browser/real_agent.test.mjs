// The built agent in a real Chromium, as a user meets it: the setup page on the PC (its QR code
// read back from a screenshot, its icon, the profile and the CA certificate it hands out, the link
// into the app), and the web app at a phone's and a PC's width (status, picking on the PC, the
// offered list, saving and sharing on the iPhone, removing, an upload of a few MiB with its
// progress, and its resume after a reload). Then the cases where the page and the agent meet at an
// edge: an older list reply that arrives late; the token kept for the home-screen icon and a wrong
// one refused; uploads of 0 bytes, of a few bytes, of 20 MiB, of a file the agent already holds
// whole, and of files dropped on the zone; on the iPhone, a double tap on "Compartir", no
// "Compartir" where files cannot be shared, a share from memory where the browser keeps no copy,
// and a file deleted on the PC before the tap. One agent and one browser per device serve all of
// them.
//
// Chromium trusts the agent's local CA only because the agent's own trust step put it into the
// NSS database of the scratch home, which Chromium finds through HOME: nothing here ignores
// certificate errors.
//
// Runs inside a network namespace of its own (tests/support/netns-run.sh) with the agent binary in
// ZUVO_AGENT. Screenshots go to ZUVO_SHOTS (default /tmp/zuvo-shots), outside the repository.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import {
  existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, truncateSync, utimesSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';
import jsQR from 'jsqr';
import { agentBinary, startRealAgent } from './real_agent.mjs';
import {
  HOLD_A_LIST_REPLY, launchChromium, MiB, MTIME, NO_COPY, phoneStandIns, pngToPixels, PROGRESS_20_MIB_IN_4, sha256, text, UA,
  until, withoutRate,
} from './support.mjs';
import { T } from '../../web/assets/texts.js';

const shots = process.env.ZUVO_SHOTS || join(tmpdir(), 'zuvo-shots');

// The page's upload identifier of a file: the first 16 bytes of the digest of name|size|mtime.
const uploadID = (file) => sha256(`${file.name}|${file.size}|${file.mtimeMs}`).slice(0, 32);

// The profile's UUID-shaped text of some bytes: their first 16 in upper-case hex, 8-4-4-4-12, with
// "4" and "A" standing at the start of the third and fourth groups.
function uuidLike(bytes) {
  const s = Buffer.from(bytes).toString('hex').padEnd(32, '0').slice(0, 32).toUpperCase();
  return `${s.slice(0, 8)}-${s.slice(8, 12)}-4${s.slice(13, 16)}-A${s.slice(17, 20)}-${s.slice(20, 32)}`;
}

// Reads a property list with Python's plistlib, a reader of its own; data comes back as Base64.
function readPlist(path) {
  const script = 'import base64, json, plistlib, sys\n' +
    'doc = plistlib.load(open(sys.argv[1], "rb"), fmt=plistlib.FMT_XML)\n' +
    'print(json.dumps(doc, default=lambda b: {"data": base64.b64encode(b).decode()}))';
  return JSON.parse(execFileSync('python3', ['-c', script, path], { encoding: 'utf8' }));
}

const rowsOf = (page, list) => page.evaluate((id) => [...document.querySelectorAll(`#${id} .file-row`)].map((row) => ({
  name: row.querySelector('.file-name').textContent,
  meta: row.querySelector('.file-meta').textContent,
  buttons: [...row.querySelectorAll('button')].filter((b) => !b.hidden).map((b) => b.textContent),
})), list);

// Keeps every status text and bar width that the first upload row shows, in order.
const RECORD_UPLOADS = `window.__seen = [];
document.addEventListener('DOMContentLoaded', () => {
  const list = document.getElementById('uploadList');
  if (!list) return;
  new MutationObserver(() => {
    const row = list.querySelector('.file-row');
    if (!row) return;
    const now = row.querySelector('.file-meta').textContent + ' | ' + row.querySelector('.progress b').style.width;
    if (window.__seen[window.__seen.length - 1] !== now) window.__seen.push(now);
  }).observe(list, { subtree: true, childList: true, characterData: true, attributes: true });
});`;

// navigator.share and the wake lock as Safari has them (support.mjs); what is shared lands in
// window.__shared with its digest.
const SHARE_STUB = phoneStandIns();

describe('the real agent in Chromium', { skip: agentBinary ? false : 'ZUVO_AGENT names no agent binary', timeout: 400000 }, () => {
  let agent;
  let fixtureDir;
  let pc; // Windows at 1280x800
  let phone; // iPhone at 390x844
  const errors = [];
  let made = 0;

  // A file of random bytes (or the given content) with a modification time of its own.
  function makeFile(name, content) {
    const dir = mkdtempSync(join(fixtureDir, 'f-'));
    const path = join(dir, name);
    const bytes = typeof content === 'number' ? randomBytes(content) : Buffer.from(content);
    writeFileSync(path, bytes);
    const mtime = MTIME - 1000 + (made += 1);
    utimesSync(path, mtime, mtime);
    return { path, bytes, name, size: bytes.length, mtimeMs: mtime * 1000 };
  }

  // The agent's own trust step made the scratch home's NSS database; Chromium reads it from HOME.
  const browserFor = (options) => launchChromium({ env: { ...process.env, HOME: agent.home }, ...options });

  const requestsOf = new WeakMap();

  async function newPage(browser, { init = [] } = {}) {
    const page = await browser.context.newPage();
    for (const script of init) await page.addInitScript(script);
    page.on('pageerror', (e) => errors.push(e.message));
    const requests = [];
    page.on('request', (r) => requests.push(r));
    requestsOf.set(page, requests);
    return page;
  }

  // Every request that a page has sent to the path, in order.
  const sent = (page, path) => requestsOf.get(page).filter((r) => new URL(r.url()).pathname === path);

  async function openApp(browser, options) {
    const page = await newPage(browser, options);
    const response = await page.goto(`${agent.origin}/?token=${agent.token}`);
    assert.equal(response.status(), 200);
    await until(page, () => document.getElementById('statusText').textContent !== 'Conectando…');
    assert.equal(await text(page, '#statusText'), 'LAN directo');
    return page;
  }

  async function offered() {
    const reply = await agent.api('/api/files');
    assert.equal(reply.status, 200);
    return JSON.parse(reply.body).files || [];
  }

  // Offers the files as the PC's dialog would pick them, and returns the entries of the new list.
  async function offer(paths) {
    agent.choose(paths);
    const reply = await agent.api('/api/pick', { method: 'POST' });
    agent.choose(null);
    assert.equal(reply.status, 200);
    return offered();
  }

  before(async () => {
    fixtureDir = mkdtempSync(join(tmpdir(), 'zuvo-real-files-'));
    mkdirSync(shots, { recursive: true });
    agent = await startRealAgent();
    if (!existsSync(join(agent.home, '.pki', 'nssdb', 'cert9.db'))) {
      throw new Error('the agent\'s trust step made no NSS database: is certutil (libnss3-tools) installed?');
    }
    pc = await browserFor({ userAgent: UA.windows, viewport: { width: 1280, height: 800 } });
    phone = await browserFor({ userAgent: UA.iphone, viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  });

  after(async () => {
    await pc?.close();
    await phone?.close();
    const status = await agent?.stop();
    const log = agent?.log();
    await agent?.close();
    rmSync(fixtureDir, { recursive: true, force: true });
    assert.equal(status, 0, log);
    assert.deepEqual(errors, []);
  });

  describe('setup page', () => {
    it('is opened on the PC at start and shows the setup link as text and as a readable QR code', async () => {
      assert.deepEqual(agent.calls('xdg-open')[0], [`${agent.setupOrigin}/`]);
      for (const [browser, name] of [[pc, 'setup-1280.png'], [phone, 'setup-390.png']]) {
        const page = await newPage(browser);
        const response = await page.goto(`${agent.setupOrigin}/`);
        assert.equal(response.status(), 200);
        // Asked through 127.0.0.1, the page still shows the LAN address.
        assert.equal(await text(page, 'code'), agent.setupLink);
        assert.equal(await page.locator('.actions a.secondary').getAttribute('href'), agent.appLink);
        const box = await page.locator('#qr svg').boundingBox();
        assert.deepEqual([box.width, box.height], [210, 210]);
        const image = await pngToPixels(page, await page.locator('#qr').screenshot());
        const read = jsQR(image.data, image.width, image.height);
        assert.equal(read?.data, agent.setupLink);
        assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true, 'no sideways scrolling');
        await page.screenshot({ path: join(shots, name), fullPage: true });
        await page.close();
      }
    });

    it('carries the app\'s icon, so that no browser asks for /favicon.ico', async () => {
      const page = await newPage(pc);
      const answered = [];
      page.on('response', (r) => answered.push(`${r.status()} ${new URL(r.url()).pathname}`));
      await page.goto(`${agent.setupOrigin}/`, { waitUntil: 'networkidle' });
      const icons = await page.evaluate(() => [...document.querySelectorAll('link[rel~="icon"], link[rel="apple-touch-icon"]')]
        .map((l) => `${l.rel} ${l.getAttribute('href')}`));
      assert.deepEqual(icons, ['icon /assets/favicon.svg', 'apple-touch-icon /assets/apple-touch-icon.png']);
      // Each is the app's own file, served by the setup server, and an image the browser decodes.
      for (const icon of icons) {
        const href = icon.split(' ')[1];
        const got = await page.evaluate(async (src) => {
          const response = await fetch(src);
          const image = new Image();
          image.src = src;
          await image.decode();
          return { status: response.status, type: response.headers.get('content-type'), width: image.naturalWidth };
        }, href);
        assert.equal(got.status, 200, href);
        assert.match(got.type, /^image\/(svg\+xml|png)$/, href);
        assert.ok(got.width > 0, href);
        const app = await agent.api(href);
        assert.equal(app.status, 200);
      }
      assert.deepEqual(answered.filter((a) => !a.startsWith('200 ')), []);
      assert.equal(answered.some((a) => a.endsWith(' /favicon.ico')), false);
      await page.close();
    });

    it('hands out a profile that carries the CA certificate, the same on every request', async () => {
      const page = await newPage(pc);
      await page.goto(`${agent.setupOrigin}/iphone-setup`);
      const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name: 'Instalar perfil' }).click()]);
      assert.equal(download.suggestedFilename(), 'Zuvo-by-Tolvareth.mobileconfig');
      const path = await download.path();
      const raw = readFileSync(path);
      await page.close();

      const der = readFileSync(agent.cerPath);
      const profile = readPlist(path);
      assert.deepEqual(Object.keys(profile), ['PayloadContent', 'PayloadDisplayName', 'PayloadIdentifier',
        'PayloadOrganization', 'PayloadRemovalDisallowed', 'PayloadType', 'PayloadUUID', 'PayloadVersion']);
      const { PayloadContent: payloads, ...outer } = profile;
      assert.equal(payloads.length, 1);
      const cert = payloads[0];
      assert.deepEqual(Object.keys(cert), ['PayloadCertificateFileName', 'PayloadContent', 'PayloadDescription',
        'PayloadDisplayName', 'PayloadIdentifier', 'PayloadType', 'PayloadUUID', 'PayloadVersion']);

      assert.equal(outer.PayloadDisplayName, 'Zuvo by Tolvareth');
      assert.equal(outer.PayloadOrganization, 'Tolvareth');
      assert.equal(outer.PayloadRemovalDisallowed, false);
      assert.equal(outer.PayloadType, 'Configuration');
      assert.equal(outer.PayloadVersion, 1);
      assert.equal(outer.PayloadUUID, uuidLike(der));

      assert.equal(cert.PayloadCertificateFileName, 'Zuvo-Tolvareth-CA.cer');
      assert.equal(cert.PayloadContent.data, der.toString('base64'));
      assert.equal(cert.PayloadDescription, 'Certificado local para transferencias directas con Zuvo by Tolvareth.');
      assert.equal(cert.PayloadDisplayName, 'Zuvo by Tolvareth Local CA');
      assert.equal(cert.PayloadType, 'com.apple.security.root');
      assert.equal(cert.PayloadVersion, 1);
      assert.match(cert.PayloadUUID, /^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-A[0-9A-F]{3}-[0-9A-F]{12}$/);
      assert.notEqual(cert.PayloadUUID, outer.PayloadUUID);

      // One reverse-DNS base for both identifiers.
      const base = outer.PayloadIdentifier.replace(/\.profile$/, '');
      assert.notEqual(base, outer.PayloadIdentifier);
      assert.match(base, /^[a-z0-9-]+(\.[a-z0-9-]+)+$/);
      assert.equal(cert.PayloadIdentifier, `${base}.ca`);

      // 21 lines, the last without a line feed; the same bytes again on the next request.
      const lines = raw.toString('utf8').split('\n');
      assert.equal(lines.length, 21);
      assert.equal(lines[20], '</dict></plist>');
      const again = await fetch(`${agent.setupOrigin}/zuvo-tolvareth.mobileconfig`);
      assert.equal(again.headers.get('content-type'), 'application/x-apple-aspen-config');
      assert.ok(Buffer.from(await again.arrayBuffer()).equals(raw));
    });

    it('hands out the CA certificate as the bytes of the .cer file in the data folder', async () => {
      const page = await newPage(pc);
      await page.goto(`${agent.setupOrigin}/`);
      const got = await page.evaluate(async () => {
        const response = await fetch('/zuvo-tolvareth-ca.cer');
        const bytes = new Uint8Array(await response.arrayBuffer());
        return {
          status: response.status,
          type: response.headers.get('content-type'),
          disposition: response.headers.get('content-disposition'),
          b64: btoa(String.fromCharCode(...bytes)),
        };
      });
      await page.close();
      assert.deepEqual({ ...got, b64: undefined }, {
        status: 200,
        type: 'application/x-x509-ca-cert',
        disposition: 'attachment; filename=Zuvo-Tolvareth-CA.cer',
        b64: undefined,
      });
      const der = readFileSync(agent.cerPath);
      assert.equal(got.b64, der.toString('base64'));
      // The PEM file holds the same certificate.
      const pem = readFileSync(agent.caPath, 'utf8').replace(/-----[^-]+-----|\s/g, '');
      assert.equal(pem, der.toString('base64'));
    });

    it('leads through "Abrir Zuvo" to the app at the LAN address, trusted and paired', async () => {
      const page = await newPage(phone);
      await page.goto(`${agent.setupOrigin}/iphone-setup`);
      await Promise.all([page.waitForURL(agent.appLink), page.getByRole('link', { name: 'Abrir Zuvo' }).click()]);
      await until(page, () => document.getElementById('statusText').textContent !== 'Conectando…');
      assert.equal(await text(page, '#statusText'), 'LAN directo');
      assert.equal(await text(page, '#ipText'), agent.ip);
      assert.equal(await page.evaluate(() => localStorage.getItem('zuvo_token')), agent.token);
      await page.close();
    });
  });

  describe('web app', () => {
    let win; // the PC's page, kept open across the steps below
    let doc;
    let photo;

    it('shows the agent\'s status on the PC', async () => {
      win = await openApp(pc, { init: [RECORD_UPLOADS] });
      const status = JSON.parse((await agent.api('/api/status')).body);
      assert.equal(await text(win, '#deviceName'), status.name);
      assert.equal(await text(win, '#ipText'), agent.ip);
      assert.equal(await text(win, '#sendList'), 'No hay archivos seleccionados.');
      assert.equal(await text(win, '#uploadZone strong'), 'Arrastra o selecciona archivos para enviar al PC');
    });

    it('offers the files picked in the PC\'s dialog', async () => {
      doc = makeFile('informe <final> & notas.pdf', 300 * 1024 + 17);
      photo = makeFile('foto playa.jpg', 2 * MiB + 5);
      agent.choose([doc.path, photo.path]);
      await win.getByRole('button', { name: 'Elegir archivos' }).click();
      await until(win, () => document.querySelectorAll('#sendList .file-row').length === 2);
      agent.choose(null);
      assert.equal(agent.calls('zenity').length, 1);
      const rows = await rowsOf(win, 'sendList');
      assert.deepEqual(rows.map((r) => r.name).sort(), [doc.name, photo.name].sort());
      const byName = Object.fromEntries(rows.map((r) => [r.name, r]));
      assert.equal(byName[doc.name].meta, '300 KB');
      assert.equal(byName[photo.name].meta, '2.00 MB');
      assert.deepEqual(byName[doc.name].buttons, ['Quitar']);
      assert.equal(await win.getByRole('button', { name: 'Elegir archivos' }).isEnabled(), true);
    });

    it('sends a file of a few MiB to the Downloads folder with its progress shown', async () => {
      const video = makeFile('video corto.mov', 9 * MiB + 123);
      await win.setInputFiles('#uploadInput', video.path);
      await until(win, () => document.querySelector('#uploadList .file-row .file-meta')?.textContent.endsWith('Recibido en Windows'));
      const seen = (await win.evaluate(() => window.__seen)).map(withoutRate);
      assert.deepEqual(seen.filter((s) => !s.startsWith('Preparando')), [
        '4.00 MB / 9.00 MB · R · 44% | 44.4%',
        '8.00 MB / 9.00 MB · R · 89% | 88.9%',
        '9.00 MB / 9.00 MB · R · 100% | 100%', // the style reads "100.0%" back as 100%
        '9.00 MB · Recibido en Windows | 100%',
      ]);
      assert.equal(sha256(readFileSync(join(agent.recvDir, video.name))), sha256(video.bytes));
      assert.deepEqual(readdirSync(agent.partialDir), []);
      await until(win, () => document.getElementById('toast').textContent === 'video corto.mov recibido.');
    });

    it('resumes an upload cut off by a broken connection after a reload', async () => {
      const big = makeFile('respaldo.zip', 10 * MiB + 1);
      const page = await openApp(pc);
      let chunks = 0;
      // From the second chunk on, the connection breaks every time; the page keeps retrying.
      await page.route('**/api/upload/chunk?*', (route) => ((chunks += 1) >= 2 ? route.abort('connectionreset') : route.continue()));
      await page.setInputFiles('#uploadInput', big.path);
      await until(page, () => document.querySelector('#uploadList .file-row .file-meta')?.textContent === 'Sin conexión · reintentando…');
      const held = readdirSync(agent.partialDir).filter((n) => n.endsWith('.part'));
      assert.equal(held.length, 1);
      assert.equal(statSync(join(agent.partialDir, held[0])).size, 4 * MiB);

      await page.reload();
      await page.unrouteAll();
      const offsets = [];
      page.on('request', (r) => {
        if (new URL(r.url()).pathname === '/api/upload/chunk') offsets.push(Number(new URL(r.url()).searchParams.get('offset')));
      });
      await until(page, () => document.getElementById('statusText').textContent === 'LAN directo');
      await page.setInputFiles('#uploadInput', big.path);
      await until(page, () => document.querySelector('#uploadList .file-row .file-meta')?.textContent.endsWith('Recibido en Windows'));
      assert.deepEqual(offsets, [4 * MiB, 8 * MiB]);
      assert.equal(sha256(readFileSync(join(agent.recvDir, big.name))), sha256(big.bytes));
      assert.deepEqual(readdirSync(agent.partialDir), []);
      await page.close();
    });

    it('saves and shares an offered file on the iPhone', async () => {
      const page = await openApp(phone, { init: [SHARE_STUB] });
      await until(page, () => document.querySelectorAll('#sendList .file-row').length === 2);
      assert.equal(await page.locator('#pickBtn').isVisible(), false);
      assert.equal(await page.locator('#iosHelp').isVisible(), true);
      const row = page.locator('#sendList .file-row', { hasText: photo.name });
      assert.deepEqual((await rowsOf(page, 'sendList')).find((r) => r.name === photo.name).buttons, ['Compartir', 'Guardar']);

      const [download] = await Promise.all([page.waitForEvent('download'), row.getByText('Guardar').click()]);
      assert.equal(download.suggestedFilename(), photo.name);
      assert.equal(sha256(readFileSync(await download.path())), sha256(photo.bytes));

      await row.getByText('Compartir').click();
      const shared = await until(page, () => window.__shared[0]);
      assert.deepEqual(shared, {
        title: photo.name,
        files: [{ name: photo.name, type: 'image/jpeg', lastModified: photo.mtimeMs, size: photo.size, sha: sha256(photo.bytes) }],
      });

      // A phone's page with rows in both lists, for the eye.
      const note = makeFile('nota.txt', 'hola desde el iPhone');
      await page.setInputFiles('#uploadInput', note.path);
      await until(page, () => document.querySelector('#uploadList .file-row .file-meta')?.textContent.endsWith('Recibido en Windows'));
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true, 'no sideways scrolling');
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.screenshot({ path: join(shots, 'app-390.png') });
      await page.screenshot({ path: join(shots, 'app-390-full.png'), fullPage: true });
      await page.close();
    });

    it('opens the received folder on the PC and removes an offered file', async () => {
      assert.equal(await win.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true, 'no sideways scrolling');
      await win.screenshot({ path: join(shots, 'app-1280.png') });
      await win.screenshot({ path: join(shots, 'app-1280-full.png'), fullPage: true });

      const opened = agent.calls('xdg-open').length;
      await win.getByRole('button', { name: 'Abrir carpeta' }).click();
      for (const deadline = Date.now() + 10000; agent.calls('xdg-open').length === opened && Date.now() < deadline;) await sleep(25);
      assert.deepEqual(agent.calls('xdg-open').slice(opened), [[agent.recvDir]]);

      await win.locator('#sendList .file-row', { hasText: doc.name }).getByText('Quitar').click();
      await until(win, () => document.querySelectorAll('#sendList .file-row').length === 1);
      assert.deepEqual((await offered()).map((f) => f.name), [photo.name]);
      await win.locator('#sendList .file-row').getByText('Quitar').click();
      await until(win, () => document.getElementById('sendList').textContent === 'No hay archivos seleccionados.');
      assert.equal(await win.locator('#sendList').evaluate((e) => e.className), 'list empty');
      assert.deepEqual(await offered(), []);
      await win.close();
    });
  });

  describe('the offered list', () => {
    it('applies only the newest list reply, not an older one that arrives later', async () => {
      for (const f of await offered()) await agent.api(`/api/remove?id=${f.id}`, { method: 'POST' });
      const old = makeFile('viejo.txt', 'v');
      const kept = makeFile('queda.txt', 'q');
      await offer([old.path, kept.path]);
      const page = await openApp(pc, { init: [HOLD_A_LIST_REPLY] });
      await until(page, () => document.querySelectorAll('#sendList .file-row').length === 2);
      // A poll answered with both files reaches the page only after the removal's refresh.
      await page.evaluate(() => window.__holdList());
      await until(page, () => window.__listHeld);
      await page.locator('#sendList .file-row', { hasText: old.name }).getByText('Quitar').click();
      await until(page, () => document.querySelectorAll('#sendList .file-row').length === 1);
      await page.evaluate(() => window.__releaseList());
      await until(page, () => window.__heldApplied);
      const lists = await page.evaluate(() => window.__lists);
      assert.deepEqual(lists.slice(lists.indexOf(kept.name)), [kept.name]);
      assert.deepEqual((await rowsOf(page, 'sendList')).map((r) => r.name), [kept.name]);
      await page.close();
      for (const f of await offered()) await agent.api(`/api/remove?id=${f.id}`, { method: 'POST' });
    });
  });

  describe('pairing', () => {
    it('keeps the token of the app link and works from "/" without it later', async () => {
      const kept = makeFile('sin token.txt', 'abierto desde el icono');
      await offer([kept.path]);
      const page = await openApp(pc);
      assert.equal(await page.evaluate(() => localStorage.getItem('zuvo_token')), agent.token);

      // The home-screen icon opens the start address, which carries no token.
      await page.goto(`${agent.origin}/`);
      await until(page, () => document.getElementById('statusText').textContent !== 'Conectando…');
      assert.equal(await text(page, '#statusText'), 'LAN directo');
      assert.equal(await text(page, '#ipText'), agent.ip);
      await until(page, (name) => document.querySelector('#sendList .file-name')?.textContent === name, kept.name);
      const status = sent(page, '/api/status').at(-1);
      assert.equal(new URL(status.url()).search, '');
      assert.equal(status.headers()['x-zuvo-token'], agent.token);
      assert.equal((await status.response()).status(), 200);
      await page.close();
    });

    it('shows "Sin conexión" and "Sesión no válida" for a wrong token, keeps it, and polls nothing', async () => {
      const wrong = 'f'.repeat(agent.token.length);
      assert.notEqual(wrong, agent.token);
      const page = await newPage(pc);
      await page.goto(`${agent.origin}/?token=${wrong}`);
      await until(page, () => document.getElementById('statusText').textContent !== 'Conectando…');
      assert.equal(await text(page, '#statusText'), 'Sin conexión');
      // Only the text: on a busy machine the toast may have faded already.
      assert.equal(await text(page, '#toast'), 'Sesión no válida');
      assert.equal(await page.evaluate(() => localStorage.getItem('zuvo_token')), wrong);
      const [status] = sent(page, '/api/status');
      assert.equal((await status.response()).status(), 401);
      assert.deepEqual(sent(page, '/api/files'), []);

      // The app link pairs this browser again.
      await page.goto(`${agent.origin}/?token=${agent.token}`);
      await until(page, () => document.getElementById('statusText').textContent === 'LAN directo');
      assert.equal(await page.evaluate(() => localStorage.getItem('zuvo_token')), agent.token);
      await page.close();
    });
  });

  describe('uploads from the browser', () => {
    let page; // one PC page for all of them; the newest row is the first

    const firstRow = (p) => p.evaluate(() => {
      const row = document.querySelector('#uploadList .file-row');
      return { name: row.querySelector('.file-name').textContent, meta: row.querySelector('.file-meta').textContent, bar: row.querySelector('.progress b').style.width };
    });
    const toastSays = (message) => until(page, (m) => document.getElementById('toast').textContent === m, message);
    const chunkOffsets = (id) => sent(page, '/api/upload/chunk')
      .map((r) => new URL(r.url()).searchParams)
      .filter((q) => q.get('id') === id)
      .map((q) => Number(q.get('offset')));

    after(() => page?.close());

    it('sends a 0-byte file with a start and a finish only', async () => {
      page = await openApp(pc, { init: [RECORD_UPLOADS] });
      assert.equal(await text(page, '#uploadList'), 'Nada enviándose.');
      const empty = makeFile('vacío.txt', '');
      await page.setInputFiles('#uploadInput', empty.path);
      await toastSays('vacío.txt recibido.');
      assert.deepEqual(await firstRow(page), { name: empty.name, meta: '0 B · Recibido en Windows', bar: '100%' });
      assert.deepEqual(chunkOffsets(uploadID(empty)), []);
      const [start] = sent(page, '/api/upload/start');
      assert.deepEqual(Object.entries(JSON.parse(start.postData())), [
        ['id', uploadID(empty)], ['name', empty.name], ['size', 0], ['type', 'text/plain'], ['modified', empty.mtimeMs],
      ]);
      assert.deepEqual(JSON.parse(sent(page, '/api/upload/finish')[0].postData()), { id: uploadID(empty) });
      assert.equal(statSync(join(agent.recvDir, empty.name)).size, 0);
      assert.deepEqual(readdirSync(agent.partialDir), []);
    });

    it('shows the rate of a tiny upload rounded', async () => {
      const tiny = makeFile('diminuto.txt', 'hola');
      await page.evaluate(() => { window.__seen = []; });
      await page.setInputFiles('#uploadInput', tiny.path);
      await toastSays('diminuto.txt recibido.');
      const seen = await page.evaluate(() => window.__seen);
      assert.equal(seen.length, 3, seen.join('\n'));
      assert.match(seen[1], /^4 B \/ 4 B · (\d+ B|\d+(\.\d\d?)? [KMGT]B)\/s · 100% \| 100%$/);
      assert.equal(readFileSync(join(agent.recvDir, tiny.name), 'utf8'), 'hola');
    });

    it('sends 20 MiB in 4 MiB chunks with progress, and the agent holds the same bytes', async () => {
      const movie = makeFile('película 20.mov', 20 * MiB);
      await page.evaluate(() => { window.__seen = []; });
      await page.setInputFiles('#uploadInput', movie.path);
      await toastSays('película 20.mov recibido.');
      assert.deepEqual((await page.evaluate(() => window.__seen)).map(withoutRate), PROGRESS_20_MIB_IN_4);
      assert.deepEqual(chunkOffsets(uploadID(movie)), [0, 4, 8, 12, 16].map((m) => m * MiB));
      const chunk = sent(page, '/api/upload/chunk').at(-1);
      assert.equal(chunk.headers()['x-zuvo-token'], agent.token);
      assert.equal(chunk.headers()['content-type'], 'application/octet-stream');
      assert.equal(sha256(readFileSync(join(agent.recvDir, movie.name))), sha256(movie.bytes));
      assert.deepEqual(readdirSync(agent.partialDir), []);
    });

    it('sends no chunk for a file the agent already holds whole, and finishes it', async () => {
      const whole = makeFile('entero.bin', 6 * MiB + 3);
      const id = uploadID(whole);
      // The first attempt's finish fails: every byte is on the PC, nothing is finished.
      await page.route('**/api/upload/finish', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"ok":false}' }));
      await page.setInputFiles('#uploadInput', whole.path);
      await until(page, (name) => {
        const row = document.querySelector('#uploadList .file-row');
        return row.querySelector('.file-name').textContent === name && row.querySelector('.file-meta').textContent.startsWith('Error · ');
      }, whole.name);
      await page.unroute('**/api/upload/finish');
      assert.deepEqual(chunkOffsets(id), [0, 4 * MiB]);
      assert.equal(statSync(join(agent.partialDir, `${id}.part`)).size, whole.size);
      assert.equal(existsSync(join(agent.recvDir, whole.name)), false);

      await page.setInputFiles('#uploadInput', whole.path);
      await toastSays('entero.bin recibido.');
      assert.deepEqual(chunkOffsets(id), [0, 4 * MiB], 'no chunk the second time');
      const start = sent(page, '/api/upload/start').at(-1);
      assert.deepEqual(JSON.parse(await (await start.response()).body()), { offset: whole.size, ok: true });
      assert.deepEqual(await firstRow(page), { name: whole.name, meta: '6.00 MB · Recibido en Windows', bar: '100%' });
      assert.equal(sha256(readFileSync(join(agent.recvDir, whole.name))), sha256(whole.bytes));
      assert.deepEqual(readdirSync(agent.partialDir), []);
    });

    it('takes files dropped on the upload zone into the received folder', async () => {
      const dropped = await page.evaluateHandle((mtime) => {
        const data = new DataTransfer();
        data.items.add(new File(['soltado sobre la zona'], 'soltado.txt', { type: 'text/plain', lastModified: mtime }));
        data.items.add(new File([new Uint8Array(5 * 1024 * 1024).fill(7)], 'soltado.bin', { lastModified: mtime }));
        return data;
      }, MTIME * 1000);
      await page.dispatchEvent('#uploadZone', 'drop', { dataTransfer: dropped });
      await toastSays('soltado.bin recibido.');
      const rows = await page.evaluate(() => [...document.querySelectorAll('#uploadList .file-row')].slice(0, 2)
        .map((row) => [row.querySelector('.file-name').textContent, row.querySelector('.file-meta').textContent]));
      assert.deepEqual(rows, [['soltado.bin', '5.00 MB · Recibido en Windows'], ['soltado.txt', '21 B · Recibido en Windows']]);
      assert.equal(readFileSync(join(agent.recvDir, 'soltado.txt'), 'utf8'), 'soltado sobre la zona');
      assert.equal(sha256(readFileSync(join(agent.recvDir, 'soltado.bin'))), sha256(Buffer.alloc(5 * MiB, 7)));
      assert.deepEqual(readdirSync(agent.partialDir), []);
    });
  });

  describe('sharing on the iPhone', () => {
    // The row of the named file in the offered list, as the page has it now.
    const shareRow = (page, name) => page.locator('#sendList .file-row', { has: page.locator('.file-name', { hasText: name }) });
    const metaOf = (page, name) => page.evaluate((n) => [...document.querySelectorAll('#sendList .file-row')]
      .find((row) => row.querySelector('.file-name').textContent === n)?.querySelector('.file-meta').textContent, name);

    it('gives two quick taps on "Compartir" one copy and one share sheet', async () => {
      const file = makeFile('doble toque.zip', 3 * MiB + 9);
      const entry = (await offer([file.path])).find((f) => f.name === file.name);
      const page = await openApp(phone, { init: [SHARE_STUB] });
      await shareRow(page, file.name).waitFor();
      await shareRow(page, file.name).locator('.action.share').click({ clickCount: 2 });
      await until(page, () => window.__shared.length > 0);
      await until(page, (name) => [...document.querySelectorAll('#sendList .file-row')]
        .find((r) => r.querySelector('.file-name').textContent === name)?.querySelector('.file-meta').textContent.endsWith(' · Listo'), file.name);
      assert.equal(await metaOf(page, file.name), '3.00 MB · Listo');
      assert.equal(sent(page, `/file/${entry.id}`).length, 1);
      assert.deepEqual(await page.evaluate(() => window.__shared), [
        { title: file.name, files: [{ name: file.name, type: entry.type, lastModified: file.mtimeMs, size: file.size, sha: sha256(file.bytes) }] },
      ]);
      await page.close();
    });

    it('continues a cancelled copy with a range the agent answers from where it stopped', async () => {
      const file = makeFile('serie capítulo 1.mkv', 6 * MiB + 11);
      const entry = (await offer([file.path])).find((f) => f.name === file.name);
      // Holds the copy at its third piece until the test lets it go on; off once __gate.off is set.
      const gate = `(() => {
        window.__gate = { reads: 0, open: null, off: false };
        const read = ReadableStreamDefaultReader.prototype.read;
        ReadableStreamDefaultReader.prototype.read = async function () {
          window.__gate.reads += 1;
          if (!window.__gate.off && window.__gate.reads === 3) await new Promise((ok) => { window.__gate.open = ok; });
          return read.call(this);
        };
      })()`;
      const page = await openApp(phone, { init: [SHARE_STUB, gate] });
      const row = shareRow(page, file.name);
      await row.getByText('Compartir').click();
      await until(page, () => Boolean(window.__gate.open));
      await row.getByText('Cancelar').click();
      await page.evaluate(() => window.__gate.open());
      await until(page, (name) => [...document.querySelectorAll('#sendList .file-row')]
        .find((r) => r.querySelector('.file-name').textContent === name)?.querySelector('.file-meta').textContent === '6.00 MB · Cancelado', file.name);
      const stored = `${entry.id}-${file.name}`;
      const held = await page.evaluate(async (n) => (await (await (await navigator.storage.getDirectory()).getFileHandle(n)).getFile()).size, stored);
      assert.ok(held > 0 && held < file.size, `${held} bytes kept`);

      await page.evaluate(() => { window.__gate.off = true; });
      await row.getByText('Compartir').click();
      await until(page, () => window.__shared.length === 1);
      const downloads = sent(page, `/file/${entry.id}`);
      assert.equal(downloads.length, 2);
      assert.equal(downloads[1].headers().range, `bytes=${held}-`);
      const resumed = await downloads[1].response();
      assert.equal(resumed.status(), 206);
      assert.equal(resumed.headers()['content-range'], `bytes ${held}-${file.size - 1}/${file.size}`);
      const [shared] = await page.evaluate(() => window.__shared);
      assert.deepEqual([shared.files[0].size, shared.files[0].sha], [file.size, sha256(file.bytes)]);
      await page.close();
    });

    it('offers no "Compartir" where files cannot be shared, and says "Usa “Guardar”" where the sheet refuses the file', async () => {
      const file = makeFile('tabla ventas.csv', 40 * 1024 + 3);
      const entry = (await offer([file.path])).find((f) => f.name === file.name);
      let page = await openApp(phone, { init: [phoneStandIns({ canShareFiles: false })] });
      await shareRow(page, file.name).waitFor();
      assert.deepEqual((await rowsOf(page, 'sendList')).find((r) => r.name === file.name).buttons, ['Guardar']);
      await page.close();

      // The sheet takes the page's probe (an empty file of that name and type), not the file.
      page = await openApp(phone, { init: [phoneStandIns({ canShareFiles: 'empty' })] });
      const downloads = [];
      page.on('download', (d) => downloads.push(d));
      await shareRow(page, file.name).getByText('Compartir').click();
      await until(page, (m) => document.getElementById('toast').textContent === m, T.shareFailed);
      assert.equal((await sent(page, `/file/${entry.id}`)[0].response()).status(), 200);
      assert.equal(await metaOf(page, file.name), '40.0 KB');
      assert.equal(await shareRow(page, file.name).locator('.progress').isVisible(), false);
      assert.deepEqual(await page.evaluate(() => window.__shared), []);
      assert.deepEqual(downloads, []);
      await page.close();
    });

    it('shares a small file from memory in Safari\'s private browsing, and no large one', async () => {
      const small = makeFile('recibo privado.pdf', 2 * MiB + 9);
      const large = join(mkdtempSync(join(fixtureDir, 'f-')), 'pelicula larga.mov');
      writeFileSync(large, '');
      truncateSync(large, 64 * MiB + 1);
      const entries = await offer([small.path, large]);
      const idOf = (name) => entries.find((f) => f.name === name).id;
      const safariPrivate = NO_COPY.find((c) => c.name === 'Safari\'s private browsing');
      const page = await openApp(phone, { init: [SHARE_STUB, safariPrivate.init] });
      await shareRow(page, small.name).getByText('Compartir').click();
      const shared = await until(page, () => window.__shared[0]);
      assert.deepEqual(shared, {
        title: small.name,
        files: [{ name: small.name, type: 'application/pdf', lastModified: small.mtimeMs, size: small.size, sha: sha256(small.bytes) }],
      });
      await until(page, (name) => [...document.querySelectorAll('#sendList .file-row')]
        .find((r) => r.querySelector('.file-name').textContent === name)?.querySelector('.file-meta').textContent.endsWith(' · Listo'), small.name);
      assert.equal(sent(page, `/file/${idOf(small.name)}`).length, 1);

      await shareRow(page, 'pelicula larga.mov').getByText('Compartir').click();
      await until(page, (m) => document.getElementById('toast').textContent === m, T.shareFailed);
      assert.equal(await metaOf(page, 'pelicula larga.mov'), '64.0 MB');
      assert.equal(await shareRow(page, 'pelicula larga.mov').locator('.progress').isVisible(), false);
      assert.deepEqual(sent(page, `/file/${idOf('pelicula larga.mov')}`), []);
      assert.equal(await page.evaluate(() => window.__shared.length), 1);
      await page.close();
    });

    it('says "No pude leer el archivo" when the offered file was deleted on the PC before the tap', async () => {
      const file = makeFile('borrado.txt', 5000);
      const entry = (await offer([file.path])).find((f) => f.name === file.name);
      const page = await openApp(phone, { init: [SHARE_STUB] });
      await shareRow(page, file.name).waitFor();
      // A list request after the deletion drops the entry, and its row with it: hold the list as
      // shown until the tap, once every list request sent before has been answered.
      await page.route('**/api/files', (route) => route.abort());
      const before = sent(page, '/api/files');
      for (const deadline = Date.now() + 30000; sent(page, '/api/files').length === before.length && Date.now() < deadline;) await sleep(25);
      await Promise.all(before.map((r) => r.response()));
      rmSync(file.path);

      await shareRow(page, file.name).getByText('Compartir').click();
      await until(page, () => document.getElementById('toast').textContent === 'No pude leer el archivo');
      const [download] = sent(page, `/file/${entry.id}`);
      assert.equal((await download.response()).status(), 404);
      assert.equal(await metaOf(page, file.name), '4.88 KB');
      // A failed share leaves no empty progress track under the size.
      assert.equal(await shareRow(page, file.name).locator('.progress').isVisible(), false);
      assert.deepEqual(await page.evaluate(() => window.__shared), []);

      // The next list request answers without the vanished file.
      await page.unroute('**/api/files');
      await until(page, (name) => ![...document.querySelectorAll('#sendList .file-name')].some((e) => e.textContent === name), file.name);
      assert.equal((await offered()).some((f) => f.id === entry.id), false);
      await page.close();
    });
  });

  describe('Android', () => {
    it('shows Android the steps to install the CA certificate instead of the profile', async () => {
      const android = await browserFor({ userAgent: UA.android, viewport: { width: 412, height: 915 }, isMobile: true, hasTouch: true });
      try {
        const page = await newPage(android);
        const response = await page.goto(`${agent.setupOrigin}/iphone-setup`);
        assert.equal(response.headers().vary, 'User-Agent');
        assert.equal(await text(page, 'h1'), 'Conecta tu Android.');
        assert.equal(await page.getByRole('link', { name: 'Instalar perfil' }).count(), 0);
        assert.equal(await text(page, 'code'), agent.setupLink);
        await page.screenshot({ path: join(shots, 'setup-android.png'), fullPage: true });
        const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name: 'Descargar certificado' }).click()]);
        assert.equal(download.suggestedFilename(), 'Zuvo-Tolvareth-CA.cer');
        assert.ok(readFileSync(await download.path()).equals(readFileSync(agent.cerPath)));

        // Then the app, as a phone: no PC controls, and "Guardar" on each row (this Chromium has no
        // share sheet, so no "Compartir").
        await offer([makeFile('para android.txt', 'hola').path]);
        await Promise.all([page.waitForURL(agent.appLink), page.getByRole('link', { name: 'Abrir Zuvo' }).click()]);
        await until(page, () => document.getElementById('statusText').textContent === 'LAN directo');
        await until(page, () => document.querySelector('#sendList .file-row'));
        assert.equal(await page.locator('#pickBtn').isVisible(), false);
        assert.equal(await page.locator('#openReceivedBtn').isVisible(), false);
        const row = (await rowsOf(page, 'sendList')).find((r) => r.name === 'para android.txt');
        assert.deepEqual(row.buttons, ['Guardar']);
        await page.close();
        for (const f of await offered()) await agent.api(`/api/remove?id=${f.id}`, { method: 'POST' });
      } finally {
        await android.close();
      }
    });
  });

  // Last, because the agent stops under the page here (and comes back).
  describe('a lost agent', () => {
    it('notices the agent stopping under the page and finishes the upload once it is back', async () => {
      const page = await openApp(phone, { init: [RECORD_UPLOADS] });
      const big = makeFile('copia de seguridad.zip', 24 * MiB + 7);
      const id = uploadID(big);
      let chunks = 0;
      let reached;
      const atSecond = new Promise((ok) => { reached = ok; });
      let go;
      const held = new Promise((ok) => { go = ok; });
      await page.route('**/api/upload/chunk?*', async (route) => {
        chunks += 1;
        if (chunks === 2) {
          reached();
          await held; // sent when the agent is gone
        }
        await route.continue().catch(() => {});
      });
      await page.setInputFiles('#uploadInput', big.path);
      await atSecond;
      assert.equal(await agent.stop(), 0);
      go();
      const meta = () => document.querySelector('#uploadList .file-row .file-meta').textContent;
      await until(page, () => document.querySelector('#uploadList .file-row .file-meta').textContent === 'Sin conexión · reintentando…');
      // Two polls in a row fail: the header no longer says "LAN directo".
      await until(page, () => document.getElementById('statusText').textContent === 'Sin conexión');
      assert.equal(statSync(join(agent.partialDir, `${id}.part`)).size, 4 * MiB);

      await agent.restart();
      await until(page, () => document.getElementById('statusText').textContent === 'LAN directo');
      for (const deadline = Date.now() + 120000; Date.now() < deadline;) {
        if ((await page.evaluate(meta)).endsWith('Recibido en Windows')) break;
        await sleep(250);
      }
      assert.equal(await page.evaluate(meta), '24.0 MB · Recibido en Windows');
      const offsets = sent(page, '/api/upload/chunk').map((r) => Number(new URL(r.url()).searchParams.get('offset')));
      assert.deepEqual(offsets, [0, 4, 4, 8, 12, 16, 20, 24].map((m) => m * MiB));
      assert.equal(sha256(readFileSync(join(agent.recvDir, big.name))), sha256(big.bytes));
      assert.deepEqual(readdirSync(agent.partialDir), []);
      // Never a negative speed, also after the agent came back.
      const rates = (await page.evaluate(() => window.__seen)).filter((line) => line.includes('/s ·'));
      assert.ok(rates.every((line) => !/· -/.test(line)), rates.join('\n'));
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      await page.close();
    });
  });
});

// The local CA as Chromium judges it, with the agent's root in the scratch home's NSS database (the
// agent's own trust step put it there) and nothing that ignores certificate errors: the app loads
// through the chain the agent sends, and a server certificate for a public name, signed with the
// issuing key from the data folder as anyone who copied it could, is refused for the name
// constraints. Chromium reports that refusal as net::ERR_CERT_INVALID; its net log names the
// cause.
describe('the local CA in Chromium', { skip: agentBinary ? false : 'ZUVO_AGENT names no agent binary', timeout: 200000 }, () => {
  let agent;
  let scratch;

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'zuvo-forged-'));
    agent = await startRealAgent();
    if (!existsSync(join(agent.home, '.pki', 'nssdb', 'cert9.db'))) {
      throw new Error('the agent\'s trust step made no NSS database: is certutil (libnss3-tools) installed?');
    }
  });

  after(async () => {
    const status = await agent?.stop();
    const log = agent?.log();
    await agent?.close();
    rmSync(scratch, { recursive: true, force: true });
    assert.equal(status, 0, log);
  });

  // Opens the origin in a Chromium that trusts what the scratch home's NSS database trusts, with
  // www.example.com resolved to 127.0.0.1; what the navigation gave and Chromium's net log.
  async function visit(origin) {
    const netLog = join(scratch, `net-log-${Date.now()}.json`);
    const chromium = await launchChromium({
      env: { ...process.env, HOME: agent.home },
      args: ['--host-resolver-rules=MAP www.example.com 127.0.0.1', `--log-net-log=${netLog}`],
    });
    const outcome = {};
    try {
      const page = await chromium.context.newPage();
      try {
        const response = await page.goto(`${origin}/?token=${agent.token}`);
        outcome.status = response.status();
        outcome.issuer = (await response.securityDetails()).issuer;
      } catch (e) {
        outcome.error = e.message.split('\n')[0];
      }
    } finally {
      await chromium.close();
    }
    outcome.netLog = readFileSync(netLog, 'utf8');
    return outcome;
  }

  // Restarts the agent over a server pair for its address signed with the issuing key from the
  // data folder, naming `sans`; the agent keeps it, since its issuing CA signed it for its
  // addresses.
  async function serveForged(sans) {
    const issuingCrt = join(agent.dataDir, 'zuvo-tolvareth-issuing-ca.crt');
    const [key, csr, crt] = ['server.key', 'server.csr', 'server.crt'].map((n) => join(scratch, n));
    const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'pipe', 'pipe'] });
    openssl('genrsa', '-traditional', '-out', key, '2048');
    openssl('req', '-new', '-key', key, '-subj', '/CN=Zuvo by Tolvareth', '-out', csr,
      '-addext', `subjectAltName=${sans}`,
      '-addext', 'keyUsage=critical,digitalSignature,keyEncipherment',
      '-addext', 'extendedKeyUsage=serverAuth');
    openssl('x509', '-req', '-in', csr, '-CA', issuingCrt, '-CAkey', join(agent.dataDir, 'zuvo-tolvareth-issuing-ca.key'),
      '-copy_extensions', 'copy', '-days', '90', '-out', crt);
    const name = join(agent.dataDir, `server-${agent.ip.replaceAll('.', '-')}`);
    const chain = Buffer.concat([readFileSync(crt), readFileSync(issuingCrt)]);
    assert.equal(await agent.stop(), 0);
    writeFileSync(`${name}.crt`, chain);
    writeFileSync(`${name}.key`, readFileSync(key), { mode: 0o600 });
    await sleep(1100); // its validity begins in a second that is past when the agent looks
    await agent.restart();
    assert.ok(readFileSync(`${name}.crt`).equals(chain), 'the agent serves the planted pair');
  }

  it('loads the app through the issuing CA with only the root trusted', async () => {
    const got = await visit(agent.origin);
    assert.deepEqual([got.status, got.issuer, got.error], [200, 'Zuvo by Tolvareth Issuing CA', undefined]);
  });

  it('loads a certificate for the LAN signed with the issuing key from the data folder', async () => {
    await serveForged(`DNS:localhost,IP:${agent.ip},IP:127.0.0.1`);
    const got = await visit(agent.origin);
    assert.deepEqual([got.status, got.error], [200, undefined]);
  });

  it('refuses one that also names www.example.com, for the name constraints', async () => {
    await serveForged(`DNS:www.example.com,DNS:localhost,IP:${agent.ip},IP:127.0.0.1`);
    for (const origin of [`https://www.example.com:${agent.appPort}`, agent.origin]) {
      const got = await visit(origin);
      assert.equal(got.error, `page.goto: net::ERR_CERT_INVALID at ${origin}/?token=${agent.token}`, origin);
      assert.match(got.netLog, /----- Certificate i=0 \(CN=Zuvo by Tolvareth\) -----\\nERROR: Not permitted by name constraints/, origin);
    }
  });
});
