// The "Textos" panel and Android's share sheet on the built agent, in real browser pages: a text
// sent from a phone at 390 px shows on a PC at 1280 px within the page's poll and the other way
// round, with no timer of its own; markup, a script address, accents and an emoji come through as
// the text they are; only an http or https address gets "Abrir"; "Copiar" writes the clipboard
// (and falls back to a selected read-only field where the page may not); long texts fold; the
// page refuses what the agent would. Then Android: the service worker that the manifest's share
// target needs, served by the agent, caching nothing, and a share (a multipart POST to the share
// target from a page it controls) arriving as uploads with their rows and as a text.
//
// Runs inside a network namespace of its own (tests/support/netns-run.sh) with the agent binary in
// ZUVO_AGENT; Chromium trusts the agent's CA through the NSS database of the scratch home. The
// screenshots of the panel go to ZUVO_SHOTS (default /tmp/zuvo-shots).
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';
import { agentBinary, startRealAgent } from './real_agent.mjs';
import { launchChromium, text, UA, until } from './support.mjs';

const shots = process.env.ZUVO_SHOTS || join(tmpdir(), 'zuvo-shots');

// The texts of a page's list, newest first: origin line, text, and the buttons and links shown.
const textRows = (page) => page.evaluate(() => [...document.querySelectorAll('#textList .text-row')].map((row) => ({
  meta: row.querySelector('.text-meta').textContent,
  text: row.querySelector('.text-body').textContent,
  actions: [...row.querySelectorAll('.text-actions button, .text-actions a')].map((b) => b.textContent),
  links: [...row.querySelectorAll('a')].map((a) => ({ href: a.getAttribute('href'), target: a.target, rel: a.rel })),
})));

const shownTexts = async (page) => (await textRows(page)).map((r) => r.text);

describe('texts and the share sheet on the real agent', { skip: agentBinary ? false : 'ZUVO_AGENT names no agent binary', timeout: 300000 }, () => {
  let agent;
  let fixtureDir;
  let pc; // Windows at 1280x800, allowed to read and write the clipboard
  let phone; // iPhone at 390x844
  let android; // Android at 412x915
  const errors = [];
  const dialogs = [];
  const requestsOf = new WeakMap();

  const browserFor = (options) => launchChromium({ env: { ...process.env, HOME: agent.home }, ...options });

  async function openApp(browser) {
    const page = await browser.context.newPage();
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      d.dismiss().catch(() => {});
    });
    const requests = { sent: [], done: [] };
    page.on('request', (r) => requests.sent.push(r));
    page.on('requestfinished', (r) => requests.done.push(r));
    requestsOf.set(page, requests);
    const response = await page.goto(`${agent.origin}/?token=${agent.token}`);
    assert.equal(response.status(), 200);
    await until(page, () => document.getElementById('statusText').textContent === 'LAN directo');
    await waitFor(() => sent(page, '/api/texts', 'GET', 'done').length > 0, 'the first list of texts');
    return page;
  }

  // Every request that a page has sent to the path (or that has got its whole answer), in order.
  const sent = (page, path, method = 'GET', which = 'sent') => requestsOf.get(page)[which]
    .filter((r) => new URL(r.url()).pathname === path && r.method() === method);

  // Waits in node, within 30 s, for what the test sees of the pages' requests.
  async function waitFor(check, what) {
    for (const deadline = Date.now() + 30000; Date.now() < deadline; await sleep(20)) {
      if (check()) return;
    }
    throw new Error(`timed out waiting for ${what}`);
  }

  async function sendFrom(page, value) {
    await page.fill('#textInput', value);
    await page.getByRole('button', { name: 'Enviar' }).click();
    await until(page, () => document.getElementById('textInput').value === '' &&
      !document.getElementById('sendTextBtn').disabled);
  }

  const waitForText = (page, value) => until(page, (v) => [...document.querySelectorAll('#textList .text-body')]
    .some((b) => b.textContent === v), value, `"${value}" in the list`);

  async function clearTexts() {
    const listed = JSON.parse((await agent.api('/api/texts')).body);
    for (const t of listed.texts || []) {
      await agent.api('/api/texts/remove', { method: 'POST', body: JSON.stringify({ id: t.id }) });
    }
  }

  before(async () => {
    fixtureDir = mkdtempSync(join(tmpdir(), 'zuvo-texts-files-'));
    mkdirSync(shots, { recursive: true });
    agent = await startRealAgent();
    if (!existsSync(join(agent.home, '.pki', 'nssdb', 'cert9.db'))) {
      throw new Error('the agent\'s trust step made no NSS database: is certutil (libnss3-tools) installed?');
    }
    pc = await browserFor({ userAgent: UA.windows, viewport: { width: 1280, height: 800 }, permissions: ['clipboard-read', 'clipboard-write'] });
    phone = await browserFor({ userAgent: UA.iphone, viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    android = await browserFor({ userAgent: UA.android, viewport: { width: 412, height: 915 }, isMobile: true, hasTouch: true });
  });

  after(async () => {
    await pc?.close();
    await phone?.close();
    await android?.close();
    const status = await agent?.stop();
    const log = agent?.log();
    await agent?.close();
    rmSync(fixtureDir, { recursive: true, force: true });
    assert.equal(status, 0, log);
    assert.deepEqual(errors, []);
    assert.deepEqual(dialogs, []);
  });

  describe('the "Textos" panel', () => {
    let win; // the PC's page
    let iphone; // the iPhone's page

    it('shows a text sent from the iPhone on the PC within the poll, and a link the other way round', async () => {
      win = await openApp(pc);
      iphone = await openApp(phone);
      assert.equal(await text(win, '#textList'), 'No hay textos.');
      assert.equal(await text(win, '#textsPanel h2'), 'Textos');

      const hello = 'Hola desde el iPhone: café, Ñandú, pingüino — ¡olé! 😀👍🏽';
      await sendFrom(iphone, `${hello}\n\n  `);
      await waitForText(iphone, hello);
      await waitForText(win, hello);
      const [row] = await textRows(win);
      assert.match(row.meta, /^Desde el iPhone · \S/);
      assert.equal(row.text, hello);
      assert.deepEqual(row.actions, ['Copiar', 'Borrar']);
      assert.deepEqual(row.links, []);
      const stored = JSON.parse((await agent.api('/api/texts')).body).texts[0];
      assert.equal(stored.text, hello);
      assert.equal(stored.from, 'iphone');
      assert.match(agent.log(), new RegExp(`Texto recibido desde el iPhone \\(127\\.0\\.0\\.1\\): ${Buffer.byteLength(hello)} bytes\\n`));
      assert.ok(!agent.log().includes('Ñandú'));

      const link = 'https://example.com/ruta?x=1&y=ñ';
      await sendFrom(win, link);
      await waitForText(iphone, link);
      const [first] = await textRows(iphone);
      assert.match(first.meta, /^Desde la PC · /);
      assert.deepEqual(first.actions, ['Copiar', 'Abrir', 'Borrar']);
      assert.deepEqual(first.links, [{ href: new URL(link).href, target: '_blank', rel: 'noopener noreferrer' }]);
      assert.deepEqual(await shownTexts(iphone), [link, hello]);
    });

    it('fetches the texts only when the poll says they changed', async () => {
      // Several polls go by with nothing new: the list is not asked for again.
      const texts = sent(win, '/api/texts').length;
      const polls = sent(win, '/api/files').length;
      await waitFor(() => sent(win, '/api/files').length >= polls + 3, 'three more polls');
      assert.equal(sent(win, '/api/texts').length, texts);
      assert.ok(sent(win, '/api/files').length >= polls + 3);
      // A text sent from elsewhere comes with the next poll, through one request for the list.
      await agent.api('/api/texts', { method: 'POST', body: JSON.stringify({ text: 'desde fuera', from: 'pc' }) });
      await waitForText(win, 'desde fuera');
      assert.equal(sent(win, '/api/texts').length, texts + 1);
    });

    it('shows markup and a script address as text, and links only http and https', async () => {
      const markup = '<img src=x onerror=alert(1)><b>negrita</b>';
      await sendFrom(iphone, markup);
      await sendFrom(iphone, 'javascript:alert(1)');
      await sendFrom(iphone, 'data:text/html,<script>alert(1)</script>');
      await sendFrom(iphone, 'ver https://example.com y algo más');
      await waitForText(win, 'ver https://example.com y algo más');
      const rows = (await textRows(win)).slice(0, 4);
      assert.deepEqual(rows.map((r) => r.text), ['ver https://example.com y algo más',
        'data:text/html,<script>alert(1)</script>', 'javascript:alert(1)', markup]);
      for (const r of rows) {
        assert.deepEqual(r.links, []);
        assert.deepEqual(r.actions, ['Copiar', 'Borrar']);
      }
      assert.equal(await win.locator('#textList img, #textList b, #textList script').count(), 0);
      assert.deepEqual(dialogs, []);
    });

    it('copies a text to the clipboard with "Copiar"', async () => {
      const value = 'Código: 4711-ÄÖ 🔑\nsegunda línea';
      await sendFrom(iphone, value);
      await waitForText(win, value);
      await win.locator('#textList .text-row').first().getByRole('button', { name: 'Copiar' }).click();
      await until(win, () => document.getElementById('toast').textContent === 'Copiado');
      assert.equal(await win.evaluate(() => navigator.clipboard.readText()), value);
    });

    it('selects the text in a read-only field where the page may not write the clipboard', async () => {
      const page = await pc.context.newPage();
      page.on('pageerror', (e) => errors.push(e.message));
      await page.addInitScript(() => {
        Object.defineProperty(navigator, 'clipboard', { configurable: true, value: {
          writeText: () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError')),
        } });
      });
      await page.goto(`${agent.origin}/`);
      await until(page, () => document.querySelector('#textList .text-row'));
      const value = await page.locator('#textList .text-body').first().textContent();
      await page.locator('#textList .text-row').first().getByRole('button', { name: 'Copiar' }).click();
      const field = page.locator('#textList .text-row').first().locator('.copy-field');
      await field.waitFor({ state: 'visible' });
      assert.deepEqual(await field.evaluate((f) => ({
        value: f.value, readOnly: f.readOnly, focused: document.activeElement === f,
        start: f.selectionStart, end: f.selectionEnd,
      })), { value, readOnly: true, focused: true, start: 0, end: value.length });
      // Chromium still lets the page copy the selection from the tap; a browser that does not
      // leaves it selected for the system's own "Copiar".
      const said = await until(page, () => document.getElementById('toast').textContent);
      assert.ok(['Copiado', 'Texto seleccionado: cópialo desde el menú.'].includes(said), said);
      await page.close();
    });

    it('folds a long text to its first lines until "Ver todo"', async () => {
      const long = Array.from({ length: 30 }, (_, i) => `línea ${i + 1}`).join('\n');
      await sendFrom(win, long);
      await waitForText(iphone, long);
      const row = iphone.locator('#textList .text-row').first();
      const folded = await row.locator('.text-body').evaluate((b) => b.clientHeight);
      assert.equal(await row.locator('.text-more').textContent(), 'Ver todo');
      await row.getByRole('button', { name: 'Ver todo' }).click();
      assert.equal(await row.locator('.text-more').textContent(), 'Ver menos');
      const open = await row.locator('.text-body').evaluate((b) => ({ height: b.clientHeight, full: b.scrollHeight }));
      assert.ok(open.height > folded * 3, `${open.height} vs ${folded}`);
      assert.equal(open.height, open.full);
      // A short text has nothing to unfold.
      assert.equal(await iphone.locator('#textList .text-row').nth(1).locator('.text-more').count(), 0);
    });

    it('refuses an empty text and one beyond 64 KiB without sending them', async () => {
      const posts = sent(iphone, '/api/texts', 'POST').length;
      await iphone.fill('#textInput', ' \n\t ');
      await iphone.getByRole('button', { name: 'Enviar' }).click();
      await until(iphone, () => document.getElementById('toast').textContent === 'El texto está vacío');
      await iphone.fill('#textInput', 'é'.repeat(32 * 1024) + 'x');
      await iphone.getByRole('button', { name: 'Enviar' }).click();
      await until(iphone, () => document.getElementById('toast').textContent === 'El texto es demasiado largo (máximo 64 KiB)');
      assert.equal(await iphone.locator('#textInput').inputValue(), 'é'.repeat(32 * 1024) + 'x');
      assert.equal(sent(iphone, '/api/texts', 'POST').length, posts);
      // Exactly 64 KiB goes.
      await sendFrom(iphone, 'é'.repeat(32 * 1024));
      await waitForText(win, 'é'.repeat(32 * 1024));
    });

    it('erases a text with "Borrar" on one device and the other follows', async () => {
      await clearTexts();
      await sendFrom(iphone, 'para borrar');
      await sendFrom(iphone, 'se queda');
      await waitForText(win, 'para borrar');
      await win.locator('#textList .text-row', { hasText: 'para borrar' }).getByRole('button', { name: 'Borrar' }).click();
      await until(win, () => ![...document.querySelectorAll('#textList .text-body')].some((b) => b.textContent === 'para borrar'));
      await until(iphone, () => ![...document.querySelectorAll('#textList .text-body')].some((b) => b.textContent === 'para borrar'));
      assert.deepEqual(await shownTexts(iphone), ['se queda']);
    });

    it('looks like the other panels at 390 and 1280 pixels', async () => {
      await clearTexts();
      await sendFrom(iphone, 'Dirección: Av. de la Reforma 222, piso 3, Ciudad de México');
      await sendFrom(win, 'https://example.com/reunion?dia=martes');
      await sendFrom(iphone, Array.from({ length: 12 }, (_, i) => `Paso ${i + 1}: revisar la lista de la compra y los recados`).join('\n'));
      await win.fill('#textInput', 'Código del wifi: casa-2024');
      for (const [page, name, width] of [[iphone, 'texts-390.png', 390], [win, 'texts-1280.png', 1280]]) {
        await until(page, () => document.querySelectorAll('#textList .text-row').length === 3);
        const panel = page.locator('#textsPanel');
        await panel.scrollIntoViewIfNeeded();
        await panel.screenshot({ path: join(shots, name) });
        const box = await panel.boundingBox();
        assert.ok(box.width <= width && box.x >= 0, JSON.stringify(box));
        // The same glass as the panels above it.
        const [look, other] = await page.evaluate(() => ['#textsPanel', '#sendPanel'].map((id) => {
          const s = getComputedStyle(document.querySelector(id));
          return [s.backgroundColor, s.borderRadius, s.boxShadow].join('|');
        }));
        assert.equal(look, other);
        // No button leaves the panel, however narrow the screen.
        const outside = await page.evaluate(() => {
          const panel = document.getElementById('textsPanel').getBoundingClientRect();
          return [...document.querySelectorAll('#textsPanel button, #textsPanel a')]
            .filter((b) => { const r = b.getBoundingClientRect(); return r.left < panel.left || r.right > panel.right; })
            .map((b) => b.textContent);
        });
        assert.deepEqual(outside, []);
      }
      await win.fill('#textInput', '');
    });
  });

  describe('Android\'s share sheet', () => {
    // Submits a share form in the page, which the worker answers with the app at "/?shared=<id>";
    // resolves once that page has loaded and put its address back to "/".
    async function shareAndReturn(page, submit) {
      const arrived = page.waitForEvent('framenavigated', {
        predicate: (frame) => frame === page.mainFrame() && new URL(frame.url()).searchParams.has('shared'),
      });
      await page.evaluate(submit);
      await arrived;
      await page.waitForLoadState('load');
      await until(page, () => location.pathname === '/' && location.search === '');
    }

    it('gets the service worker from the root, as JavaScript, and the share target from the manifest', async () => {
      const sw = await agent.api('/sw.js');
      assert.equal(sw.status, 200);
      assert.equal(sw.headers['content-type'], 'text/javascript; charset=utf-8');
      assert.equal(sw.headers['x-content-type-options'], 'nosniff');
      const manifest = JSON.parse((await agent.api('/manifest.webmanifest')).body);
      assert.equal(manifest.share_target.action, '/share-target');
    });

    it('takes shared files through the upload with their rows, and a shared link as a text', async () => {
      await clearTexts();
      const page = await openApp(android);
      // The worker registers and takes the page over; it never stores anything.
      await until(page, () => navigator.serviceWorker.controller !== null);
      assert.equal(await page.evaluate(() => navigator.serviceWorker.controller.scriptURL), `${agent.origin}/sw.js`);

      const photo = join(fixtureDir, 'foto compartida.jpg');
      const notes = join(fixtureDir, 'notas ñ.txt');
      const photoBytes = randomBytes(300 * 1024 + 7);
      writeFileSync(photo, photoBytes);
      writeFileSync(notes, 'lista de la compra\n');
      // What the system's share sheet does: a POST of a form to the share target, here from a
      // page that the worker controls.
      await page.evaluate(() => {
        const form = document.createElement('form');
        form.method = 'POST';
        form.enctype = 'multipart/form-data';
        form.action = '/share-target';
        form.id = 'shareForm';
        form.innerHTML = '<input name="title" value="Un artículo"><input name="text" value="Míralo: https://example.com/artículo">' +
          '<input name="url" value="https://example.com/artículo"><input type="file" name="files" multiple>';
        document.body.appendChild(form);
      });
      await page.setInputFiles('#shareForm input[type=file]', [photo, notes]);
      await shareAndReturn(page, () => document.getElementById('shareForm').submit());
      await until(page, () => document.querySelectorAll('#uploadList .file-row').length === 2 &&
        [...document.querySelectorAll('#uploadList .file-meta')].every((m) => m.textContent.endsWith('Recibido en Windows')));
      assert.ok(readFileSync(join(agent.recvDir, 'foto compartida.jpg')).equals(photoBytes));
      assert.equal(readFileSync(join(agent.recvDir, 'notas ñ.txt'), 'utf8'), 'lista de la compra\n');
      assert.deepEqual((await page.locator('#uploadList .file-name').allTextContents()).sort(), ['foto compartida.jpg', 'notas ñ.txt']);

      // The title goes in front of a text that is more than a link.
      const shared = 'Un artículo\nMíralo: https://example.com/artículo';
      await waitForText(page, shared);
      const [row] = await textRows(page);
      assert.match(row.meta, /^Desde Android · /);
      assert.match(agent.log(), /Texto recibido desde Android \(127\.0\.0\.1\): \d+ bytes\n/);
      // The share was taken once: a reload of the page asks for nothing again.
      const posts = sent(page, '/api/texts', 'POST').length;
      assert.equal(posts, 1);

      // The page, its scripts and the API still come from the agent, never from a cache.
      const fromWorker = [];
      page.on('response', (r) => { if (r.fromServiceWorker()) fromWorker.push(r.url()); });
      await page.reload();
      await until(page, () => document.getElementById('statusText').textContent === 'LAN directo');
      await waitForText(page, shared);
      assert.deepEqual(fromWorker, []);
      assert.deepEqual(await page.evaluate(() => caches.keys()), []);
      assert.equal(sent(page, '/api/texts', 'POST').length, posts);
      await page.close();
    });

    it('sends a shared link alone as a text that "Abrir" opens', async () => {
      const page = await openApp(android);
      await until(page, () => navigator.serviceWorker.controller !== null);
      await shareAndReturn(page, () => {
        const form = document.createElement('form');
        form.method = 'POST';
        form.enctype = 'multipart/form-data';
        form.action = '/share-target';
        form.innerHTML = '<input name="title" value="Noticias"><input name="text" value="https://example.com/noticia">';
        document.body.appendChild(form);
        form.submit();
      });
      await waitForText(page, 'https://example.com/noticia');
      const [row] = await textRows(page);
      assert.deepEqual(row.actions, ['Copiar', 'Abrir', 'Borrar']);
      await until(page, () => document.getElementById('uploadList').classList.contains('empty'));
      await page.close();
    });

    it('registers no worker on the iPhone', async () => {
      const page = await openApp(phone);
      assert.deepEqual(await page.evaluate(async () => (await navigator.serviceWorker.getRegistrations()).length), 0);
      await page.close();
    });
  });
});
