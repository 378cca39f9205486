// The QR script in a real Chromium: the SVG that ZuvoQR draws, its module loader, and a code read
// back from a screenshot by an independent decoder (jsQR).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import jsQR from 'jsqr';
import { launchChromium, pngToPixels, qrScriptPath, serveStatic } from './support.mjs';

const SETUP_LINK = 'http://192.168.77.2:8765/iphone-setup';
const LONGEST_SETUP_LINK = 'http://255.255.255.255:8795/iphone-setup';
const APP_LINK = 'https://192.168.77.2:8443/?token=0123456789abcdef0123456789abcdef0123';

const PAGE = '<!doctype html><meta charset="utf-8"><body><div id="qr"></div>';

// Copies of the built script whose drawing function asks the loader for a module that is not in
// the table; the loader itself stays as built. This reaches `req` without adding any global.
const BROKEN_LOADS = [
  { name: 'x', asked: 'x', message: 'QR module x' },
  { name: 'path', asked: './x.js', message: 'QR module x' },
  { name: 'inherited', asked: 'constructor', message: 'QR module constructor' },
];

describe('QR script', () => {
  let browser;
  let server;
  let page;

  before(async () => {
    const script = readFileSync(qrScriptPath(), 'utf8');
    const call = "req('QRErrorCorrectLevel')";
    assert.equal(script.split(call).length, 2, 'the drawing function loads QRErrorCorrectLevel once');
    const routes = {
      '/blank.html': { body: PAGE },
      '/qr.html': { body: `${PAGE}<script src="/assets/qr.js"></script>` },
      '/assets/qr.js': { body: script, type: 'text/javascript; charset=utf-8' },
    };
    for (const load of BROKEN_LOADS) {
      routes[`/broken-${load.name}.html`] = { body: `${PAGE}<script src="/broken-${load.name}.js"></script>` };
      routes[`/broken-${load.name}.js`] = {
        body: script.replace(call, `req(${JSON.stringify(load.asked)})`),
        type: 'text/javascript; charset=utf-8',
      };
    }
    server = await serveStatic(routes);
    browser = await launchChromium();
    page = await browser.context.newPage();
    await page.goto(`${server.origin}/qr.html`);
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  // Draws into #qr and returns what the page then holds.
  function draw(text, size) {
    return page.evaluate(([t, s]) => {
      const box = document.getElementById('qr');
      const svg = s === undefined ? window.ZuvoQR(box, t) : window.ZuvoQR(box, t, s);
      const rect = svg.getBoundingClientRect();
      return {
        returnedIsChild: svg.parentNode === box,
        svgCount: box.querySelectorAll('svg').length,
        childCount: box.childNodes.length,
        namespace: svg.namespaceURI,
        attributes: Object.fromEntries([...svg.attributes].map((a) => [a.name, a.value])),
        children: [...svg.children].map((c) => ({
          tag: c.tagName,
          attributes: Object.fromEntries([...c.attributes].map((a) => [a.name, a.value])),
        })),
        box: { width: rect.width, height: rect.height },
      };
    }, [text, size]);
  }

  it('leaves only ZuvoQR on the window', async () => {
    const names = async (path) => {
      const other = await browser.context.newPage();
      await other.goto(`${server.origin}${path}`);
      const own = await other.evaluate(() => Object.getOwnPropertyNames(window));
      await other.close();
      return new Set(own);
    };
    const blank = await names('/blank.html');
    const added = [...(await names('/qr.html'))].filter((name) => !blank.has(name));
    assert.deepEqual(added, ['ZuvoQR']);
  });

  it('sizes the symbol to the text', async () => {
    const cases = [
      { text: SETUP_LINK, viewBox: '0 0 37 37' }, // version 3, 29 modules
      { text: LONGEST_SETUP_LINK, viewBox: '0 0 37 37' },
      { text: '', viewBox: '0 0 29 29' }, // version 1, 21 modules
    ];
    for (const { text, viewBox } of cases) {
      const drawn = await draw(text, 210);
      assert.equal(drawn.attributes.viewBox, viewBox, JSON.stringify(text));
    }
  });

  it('draws size by size CSS pixels, 220 when the size is missing or false', async () => {
    const cases = [
      { size: undefined, pixels: 220 },
      { size: 0, pixels: 220 },
      { size: '', pixels: 220 },
      { size: 210, pixels: 210 },
    ];
    for (const { size, pixels } of cases) {
      const drawn = await draw(SETUP_LINK, size);
      assert.equal(drawn.attributes.width, String(pixels), `size ${JSON.stringify(size)}`);
      assert.equal(drawn.attributes.height, String(pixels), `size ${JSON.stringify(size)}`);
      assert.deepEqual(drawn.box, { width: pixels, height: pixels }, `size ${JSON.stringify(size)}`);
    }
  });

  it('draws one white rect and one dark path of unit squares, nothing else', async () => {
    const drawn = await draw(SETUP_LINK, 210);
    assert.equal(drawn.namespace, 'http://www.w3.org/2000/svg');
    assert.equal(drawn.returnedIsChild, true);
    assert.deepEqual(Object.keys(drawn.attributes).sort(), ['height', 'shape-rendering', 'viewBox', 'width']);
    assert.equal(drawn.attributes['shape-rendering'], 'crispEdges');
    assert.deepEqual(drawn.children.map((c) => c.tag), ['rect', 'path']);
    assert.deepEqual(drawn.children[0].attributes, { width: '100%', height: '100%', fill: '#fff' });
    const path = drawn.children[1].attributes;
    assert.deepEqual(Object.keys(path).sort(), ['d', 'fill']);
    assert.equal(path.fill, '#111827');
    assert.match(path.d, /^(M\d+ \d+h1v1h-1z)+$/);
    // The top left finder pattern is dark at its corner, just inside the 4-module quiet zone.
    assert.ok(path.d.startsWith('M4 4h1v1h-1zM5 4h1v1h-1z'));
    // Every square lies within the 29 modules of the symbol, shifted by the quiet zone.
    for (const [, c, r] of path.d.matchAll(/M(\d+) (\d+)/g)) {
      assert.ok(c >= 4 && c < 33 && r >= 4 && r < 33, `square at ${c},${r}`);
    }
  });

  it('replaces an earlier drawing in the same container', async () => {
    await page.evaluate(() => {
      document.getElementById('qr').innerHTML = '<p>old</p>';
    });
    await draw('first', 210);
    const drawn = await draw(SETUP_LINK, 210);
    assert.equal(drawn.svgCount, 1);
    assert.equal(drawn.childCount, 1);
  });

  it('gives the same path for the same text', async () => {
    const d = async (text) => (await draw(text, 210)).children[1].attributes.d;
    const first = await d(SETUP_LINK);
    assert.equal(await d(SETUP_LINK), first);
    assert.notEqual(await d('http://192.168.77.3:8765/iphone-setup'), first);
  });

  it('draws the text form of any value', async () => {
    const d = async (value) => page.evaluate((v) => window.ZuvoQR(document.getElementById('qr'), v).lastChild.getAttribute('d'), value);
    assert.equal(await d(12345), await d('12345'));
  });

  it('lets the encoder error through for a text too long for any version, after emptying the container', async () => {
    const result = await page.evaluate(() => {
      const box = document.getElementById('qr');
      window.ZuvoQR(box, 'short', 210);
      try {
        window.ZuvoQR(box, 'x'.repeat(3000), 210);
        return { threw: false };
      } catch (e) {
        return { threw: true, message: String(e && e.message), left: box.childNodes.length };
      }
    });
    assert.equal(result.threw, true);
    assert.equal(result.left, 0);
    assert.doesNotMatch(result.message, /^QR module/);
  });

  for (const load of BROKEN_LOADS) {
    it(`throws "${load.message}" when the loader is asked for ${JSON.stringify(load.asked)}`, async () => {
      const other = await browser.context.newPage();
      await other.goto(`${server.origin}/broken-${load.name}.html`);
      const message = await other.evaluate(() => {
        try {
          window.ZuvoQR(document.getElementById('qr'), 'x', 210);
          return null;
        } catch (e) {
          return e.message;
        }
      });
      await other.close();
      assert.equal(message, load.message);
    });
  }

  for (const text of [SETUP_LINK, APP_LINK]) {
    it(`is read back from a screenshot as ${text}`, async () => {
      await draw(text, 210);
      const png = await page.locator('#qr svg').screenshot();
      const image = await pngToPixels(page, png);
      assert.deepEqual([image.width, image.height], [210, 210]);
      const found = jsQR(image.data, image.width, image.height);
      assert.ok(found, 'jsQR finds a code');
      assert.equal(found.data, text);
    });
  }
});
