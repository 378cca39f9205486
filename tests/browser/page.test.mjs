// The web folder's static files in a real Chromium: the page's elements and texts, the manifest,
// the icons, and the layout at phone and desktop widths. Screenshots go to ZUVO_SHOTS (default
// /tmp/zuvo-shots), outside the repository, for a person to look at.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchChromium, repoRoot, serveStatic } from './support.mjs';

const web = join(repoRoot, 'web');
const shots = process.env.ZUVO_SHOTS || join(tmpdir(), 'zuvo-shots');

const ICONS = [
  { path: '/assets/app-icon-192.png', size: 192 },
  { path: '/assets/app-icon-512.png', size: 512 },
  { path: '/assets/apple-touch-icon.png', size: 180 },
];

// Rows as the page script builds them: offered files with the iOS and the other buttons, and
// uploads with their progress; a long name shows the ellipsis.
const ROWS_FIXTURE = `
  const send = document.getElementById('sendList');
  send.className = 'list';
  send.innerHTML = [
    ['Presupuesto final revisado con todos los anexos y las firmas escaneadas 2024.pdf', '18.4 MB', 'ios'],
    ['IMG_2041.HEIC', '2.31 MB', 'ios'],
    ['notas.txt', '912 B', 'other'],
  ].map(([name, meta, kind]) => '<div class="file-row"><div class="file-main">' +
    '<div class="file-name">' + name + '</div><div class="file-meta">' + meta + '</div>' +
    '<div class="progress"' + (name === 'IMG_2041.HEIC' ? '' : ' hidden') + '><b style="width:42.0%"></b></div></div>' +
    '<div class="file-actions">' + (kind === 'ios'
      ? '<button class="action share">Compartir</button><button class="action save">Guardar</button>'
      : '<button class="action danger">Quitar</button>') + '</div></div>').join('');
  const up = document.getElementById('uploadList');
  up.className = 'list';
  up.innerHTML = '<div class="file-row"><div class="file-main"><div class="file-name">video_vacaciones.mov</div>' +
    '<div class="file-meta">120 MB / 410 MB · 11.2 MB/s · 29%</div><div class="progress"><b style="width:29.3%"></b></div></div></div>';
  document.getElementById('iosHelp').hidden = false;
  const toast = document.getElementById('toast');
  toast.textContent = 'IMG_2041.HEIC recibido.';
  toast.classList.add('show');
`;

describe('web folder', () => {
  let browser;
  let server;

  before(async () => {
    const routes = {
      '/': { file: join(web, 'index.html') },
      '/manifest.webmanifest': { file: join(web, 'manifest.webmanifest') },
    };
    for (const name of ['app.css', 'favicon.svg', ...ICONS.map((i) => i.path.slice(8))]) {
      routes[`/assets/${name}`] = { file: join(web, 'assets', name) };
    }
    // The markup and the look as served, before the page script changes anything (without a
    // token it would show "Falta emparejar" and a toast); app.test.mjs covers the script.
    routes['/assets/app.js'] = { body: '', type: 'text/javascript; charset=utf-8' };
    server = await serveStatic(routes);
    browser = await launchChromium();
    mkdirSync(shots, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  // Opens the page at the given width and fails on any request that did not load.
  async function open(width, height) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width, height });
    const failures = [];
    page.on('requestfailed', (r) => failures.push(r.url()));
    page.on('response', (r) => r.status() >= 400 && failures.push(`${r.status()} ${r.url()}`));
    page.on('pageerror', (e) => failures.push(e.message));
    await page.goto(`${server.origin}/`, { waitUntil: 'networkidle' });
    // The icons the head links to are fetched only by browsers that use them; load them here.
    const links = await page.evaluate(() =>
      [...document.querySelectorAll('link[href]')].map((l) => [l.rel, l.getAttribute('href')]));
    for (const [, href] of links) {
      const response = await page.request.get(`${server.origin}${href}`);
      assert.equal(response.status(), 200, href);
    }
    assert.deepEqual(failures, []);
    return page;
  }

  it('holds every element and text of the page', async () => {
    const page = await open(1280, 900);
    const head = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name=viewport]').content,
      theme: document.querySelector('meta[name=theme-color]').content,
      title: document.title,
      links: [...document.querySelectorAll('link')].map((l) => `${l.rel} ${l.getAttribute('href')}`),
      lastScript: document.body.lastElementChild.outerHTML,
      scripts: [...document.scripts].map((s) => s.getAttribute('src')),
    }));
    assert.deepEqual(head, {
      lang: 'es',
      charset: 'UTF-8',
      viewport: 'width=device-width,initial-scale=1,viewport-fit=cover',
      theme: '#eef4ff',
      title: 'Zuvo by Tolvareth',
      links: [
        'manifest /manifest.webmanifest',
        'icon /assets/favicon.svg',
        'apple-touch-icon /assets/apple-touch-icon.png',
        'stylesheet /assets/app.css',
      ],
      lastScript: '<script type="module" src="/assets/app.js"></script>',
      scripts: ['/assets/app.js'],
    });

    const texts = [
      ['#statusText', 'Conectando…'],
      ['.brand .badge', 'Z'],
      ['.brand-name strong', 'Zuvo'],
      ['.brand-name small', 'by Tolvareth'],
      ['.hero .eyebrow', 'TRANSFERENCIA LOCAL'],
      ['.hero h1', 'Directo por tu Wi\u2011Fi.'],
      ['#heroText', 'Sin nube. Sin compresión. Sin vueltas por Internet.'],
      ['#deviceName', 'Windows'],
      ['#ipText', '—'],
      ['.hero-pill', 'PC ⇄ iPhone'],
      ['#sendPanel .eyebrow', 'ENVIAR AL IPHONE'],
      ['#sendPanel h2', 'Archivos disponibles'],
      ['#pickBtn', 'Elegir archivos'],
      ['#sendList', 'No hay archivos seleccionados.'],
      ['#receivePanel .eyebrow', 'IPHONE → WINDOWS'],
      ['#receivePanel h2', 'Enviar a la PC'],
      ['#openReceivedBtn', 'Abrir carpeta'],
      ['#uploadZone .upload-badge', '↑'],
      ['#uploadZone strong', 'Seleccionar fotos o archivos'],
      ['#uploadZone small', 'Se guardan en \u201cZuvo Received\u201d'],
      ['#uploadList', 'Nada enviándose.'],
      ['#textsPanel .eyebrow', 'TEXTOS Y ENLACES'],
      ['#textsPanel h2', 'Textos'],
      ['#sendTextBtn', 'Enviar'],
      ['#textList', 'No hay textos.'],
      ['#toast', ''],
    ];
    for (const [selector, text] of texts) {
      assert.equal(await page.locator(selector).evaluate((e) => e.textContent.trim()), text, selector);
    }
    const chips = await page.$$eval('.chip', (all) => all.map((c) => [c.querySelector('b').textContent, c.querySelector('span').textContent]));
    assert.deepEqual(chips, [['Windows', 'equipo'], ['LAN', 'ruta'], ['—', 'dirección']]);

    const help = await page.locator('#iosHelp').evaluate((e) => ({ hidden: e.hidden, html: e.innerHTML }));
    assert.deepEqual(help, {
      hidden: true,
      html: '<b>Tip</b> Usa <b>Compartir</b> para preparar el archivo y abrir la hoja nativa de iPhone. ' +
        'En archivos muy grandes puede tardar mientras se copia al almacenamiento local del navegador.',
    });
    const structure = await page.evaluate(() => ({
      lists: ['sendList', 'uploadList', 'textList'].map((id) => document.getElementById(id).className),
      zone: document.getElementById('uploadZone').tagName,
      input: (({ type, multiple, hidden, parentElement }) => ({ type, multiple, hidden, parent: parentElement.id }))(document.getElementById('uploadInput')),
      toastOutsideMain: !document.querySelector('main').contains(document.getElementById('toast')),
      ids: ['statusText', 'deviceName', 'ipText', 'pickBtn', 'sendList', 'uploadInput', 'uploadZone', 'uploadList',
        'openReceivedBtn', 'iosHelp', 'toast', 'heroText', 'sendPanel', 'receivePanel', 'textsPanel', 'textForm',
        'textInput', 'sendTextBtn', 'textList'].filter((id) => !document.getElementById(id)),
      field: (({ tagName, placeholder, ariaLabel }) => ({ tagName, placeholder, ariaLabel }))(document.getElementById('textInput')),
    }));
    assert.deepEqual(structure, {
      lists: ['list empty', 'list empty', 'list empty'],
      zone: 'LABEL',
      input: { type: 'file', multiple: true, hidden: true, parent: 'uploadZone' },
      toastOutsideMain: true,
      ids: [],
      field: { tagName: 'TEXTAREA', placeholder: 'Escribe o pega un texto o un enlace', ariaLabel: 'Texto para enviar' },
    });
    await page.close();
  });

  it('serves the manifest with its members in order', async () => {
    const text = readFileSync(join(web, 'manifest.webmanifest'), 'utf8');
    assert.deepEqual(Object.entries(JSON.parse(text)), [
      ['name', 'Zuvo by Tolvareth'],
      ['short_name', 'Zuvo'],
      ['display', 'standalone'],
      ['background_color', '#eef4ff'],
      ['theme_color', '#eef4ff'],
      ['start_url', '/'],
      ['icons', [
        { src: '/assets/app-icon-192.png', sizes: '192x192', type: 'image/png' },
        { src: '/assets/app-icon-512.png', sizes: '512x512', type: 'image/png' },
      ]],
      // Android's share sheet offers the installed app for files, text and links (sw.js takes them).
      ['share_target', {
        action: '/share-target',
        method: 'POST',
        enctype: 'multipart/form-data',
        params: {
          title: 'title',
          text: 'text',
          url: 'url',
          files: [{ name: 'files', accept: ['*/*', 'image/*', 'video/*', 'audio/*', 'text/*', 'application/*'] }],
        },
      }],
    ]);
  });

  it('has opaque RGB icons of the stated sizes that the browser decodes', async () => {
    const page = await open(1280, 900);
    for (const { path, size } of ICONS) {
      const png = readFileSync(join(web, path));
      // IHDR: width, height, bit depth 8, colour type 2 (truecolour without alpha).
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [size, size, 8, 2], path);
      const decoded = await page.evaluate(async (src) => {
        const image = new Image();
        image.src = src;
        await image.decode();
        return [image.naturalWidth, image.naturalHeight];
      }, path);
      assert.deepEqual(decoded, [size, size], path);
    }
    const favicon = await page.evaluate(async () => {
      const image = new Image();
      image.src = '/assets/favicon.svg';
      await image.decode();
      const svg = new DOMParser().parseFromString(await (await fetch(image.src)).text(), 'image/svg+xml');
      return { square: image.naturalWidth === image.naturalHeight, viewBox: svg.documentElement.getAttribute('viewBox') };
    });
    assert.deepEqual(favicon, { square: true, viewBox: '0 0 100 100' });
    await page.close();
  });

  // Layout facts per width, then screenshots of the page as loaded and with sample rows.
  const layouts = [
    {
      width: 1280, height: 900,
      expect: { columns: 2, h1: '56px', heroPill: true, by: true, topbar: 76, heroPadding: '34px', shellLeft: 50 },
    },
    {
      width: 768, height: 1024,
      expect: { columns: 1, h1: '44px', heroPill: false, by: true, topbar: 76, heroPadding: '26px', shellLeft: 14 },
    },
    {
      width: 390, height: 844,
      expect: { columns: 1, h1: '38px', heroPill: false, by: false, topbar: 66, heroPadding: '22px', shellLeft: 8 },
    },
  ];
  for (const { width, height, expect } of layouts) {
    it(`lays the page out at ${width} pixels wide`, async () => {
      const page = await open(width, height);
      const facts = () => page.evaluate(() => {
        const visible = (sel) => document.querySelector(sel).getClientRects().length > 0;
        const grid = getComputedStyle(document.querySelector('.grid')).gridTemplateColumns.split(' ').length;
        return {
          columns: grid,
          h1: getComputedStyle(document.querySelector('.hero h1')).fontSize,
          heroPill: visible('.hero-pill'),
          by: visible('.brand-name small'),
          topbar: document.querySelector('.topbar').getBoundingClientRect().height,
          heroPadding: getComputedStyle(document.querySelector('.hero')).paddingLeft,
          shellLeft: Math.round(document.querySelector('main').getBoundingClientRect().left),
          overflow: document.documentElement.scrollWidth - window.innerWidth,
          help: visible('#iosHelp'),
          input: visible('#uploadInput'),
        };
      });
      const loaded = await facts();
      assert.deepEqual(loaded, { ...expect, overflow: 0, help: false, input: false });
      await page.screenshot({ path: join(shots, `page-${width}.png`), fullPage: true });

      await page.evaluate(ROWS_FIXTURE);
      // The picture is taken once the toast has faded in.
      await page.waitForFunction(() => getComputedStyle(document.getElementById('toast')).opacity === '1');
      const rows = await page.evaluate(() => {
        const name = document.querySelector('#sendList .file-name');
        const actions = [...document.querySelectorAll('#sendList .file-actions')].map((a) => a.getBoundingClientRect());
        const list = document.getElementById('sendList').getBoundingClientRect();
        return {
          overflow: document.documentElement.scrollWidth - window.innerWidth,
          nameCut: name.scrollWidth > name.clientWidth,
          actionsInside: actions.every((a) => a.right <= list.right + 0.5),
          widestActions: Math.max(...actions.map((a) => a.width)),
          toastClicks: getComputedStyle(document.getElementById('toast')).pointerEvents,
        };
      });
      assert.equal(rows.overflow, 0);
      assert.equal(rows.nameCut, true);
      assert.equal(rows.actionsInside, true);
      assert.equal(rows.toastClicks, 'none');
      if (width <= 520) assert.ok(rows.widestActions <= 155, `actions ${rows.widestActions} px wide`);
      await page.screenshot({ path: join(shots, `rows-${width}.png`), fullPage: true });
      await page.close();
    });
  }
});
