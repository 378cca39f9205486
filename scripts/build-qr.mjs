// Makes the QR script of the web folder (assets/qr.js) from the QR encoder that the npm package
// qrcode-terminal ships under vendor/QRCode/. The ten encoder modules go, unchanged, into the
// `modules` table; the loader `req` and the drawing function `ZuvoQR` are ours. Everything runs
// inside one strict-mode function whose only trace on the page is window.ZuvoQR.
//
//   node scripts/build-qr.mjs <output file>
//
// The package comes from `npm ci` (package.json pins it exactly); it is never committed.
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const PACKAGE = 'qrcode-terminal';
const PACKAGE_VERSION = '0.12.0';

// The names by which the encoder's modules require each other ("./" + name); index is the
// encoder itself, whose export is the QRCode constructor.
const MODULES = [
  'QR8bitByte',
  'QRBitBuffer',
  'QRErrorCorrectLevel',
  'QRMaskPattern',
  'QRMath',
  'QRMode',
  'QRPolynomial',
  'QRRSBlock',
  'QRUtil',
  'index',
];

function fail(message) {
  console.error(`build-qr: ${message}`);
  process.exit(1);
}

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const packageDir = join(root, 'node_modules', PACKAGE);
const vendorDir = join(packageDir, 'vendor', 'QRCode');

function readPackage() {
  const manifest = join(packageDir, 'package.json');
  if (!existsSync(manifest)) {
    fail(`the QR encoder package ${PACKAGE} is missing from ${join(root, 'node_modules')}; ` +
      `run "npm ci" in ${root} first`);
  }
  const version = JSON.parse(readFileSync(manifest, 'utf8')).version;
  if (version !== PACKAGE_VERSION) {
    fail(`${PACKAGE} ${version} is installed but ${PACKAGE_VERSION} is required; run "npm ci" in ${root}`);
  }
}

function readModule(name) {
  const file = join(vendorDir, `${name}.js`);
  if (!existsSync(file)) fail(`${file} is missing; the ${PACKAGE} package is incomplete`);
  const text = readFileSync(file, 'utf8');
  // Every module must be one the table holds, or the loader would fail only on the page.
  for (const [, required] of text.matchAll(/require\(\s*['"]([^'"]+)['"]\s*\)/g)) {
    const wanted = required.replace(/^\.\//, '').replace(/\.js$/, '');
    if (!MODULES.includes(wanted)) fail(`${name}.js requires "${required}", which is not in the module table`);
  }
  return text.replace(/\r\n/g, '\n').replace(/\s+$/, '');
}

// The encoder's own MIT notice, as the package's LICENSE file carries it for vendor/QRCode.
function encoderNotice() {
  const licence = readFileSync(join(packageDir, 'LICENSE'), 'utf8');
  const start = licence.indexOf('QRCode for JavaScript');
  const end = licence.indexOf('Located in', start);
  if (start < 0 || end < 0) fail(`the encoder's MIT notice was not found in ${PACKAGE}/LICENSE`);
  const notice = licence.slice(start, end).replace(/\r\n/g, '\n').trim();
  if (!notice.includes('MIT license')) fail(`the encoder notice in ${PACKAGE}/LICENSE names no MIT licence`);
  return notice.split('\n').map((line) => ` * ${line.trim()}`.trimEnd()).join('\n');
}

const LOADER_AND_DRAWING = String.raw`
  // Modules loaded so far, by name. No prototype, so names such as "constructor" are not found
  // by accident.
  var cache = Object.create(null);

  function req(id) {
    var name = String(id).replace(/^\.\//, '').replace(/\.js$/, '');
    if (cache[name]) return cache[name].exports;
    if (!Object.prototype.hasOwnProperty.call(modules, name)) throw new Error('QR module ' + name);
    // Cached before the module runs, as CommonJS does, so a cycle sees the partial exports.
    var record = { exports: {} };
    cache[name] = record;
    modules[name](record, record.exports, req);
    return record.exports;
  }

  var SVG_NS = 'http://www.w3.org/2000/svg';
  var QUIET = 4; // modules of white margin on each side, as scanners expect

  // Draws text as a QR code (level M, smallest version that holds it) into container, replacing
  // whatever it held, as an SVG image size by size CSS pixels (220 when size is missing or 0).
  window.ZuvoQR = function (container, text, size) {
    if (!size) size = 220;
    container.innerHTML = '';
    var QRCode = req('index');
    var QRErrorCorrectLevel = req('QRErrorCorrectLevel');
    var qr = new QRCode(-1, QRErrorCorrectLevel.M);
    qr.addData(String(text));
    qr.make();

    var n = qr.getModuleCount();
    var total = n + 2 * QUIET;
    var svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 ' + total + ' ' + total);
    svg.setAttribute('width', String(size));
    svg.setAttribute('height', String(size));
    svg.setAttribute('shape-rendering', 'crispEdges');

    var background = document.createElementNS(SVG_NS, 'rect');
    background.setAttribute('width', '100%');
    background.setAttribute('height', '100%');
    background.setAttribute('fill', '#fff');
    svg.appendChild(background);

    // One unit square per dark module, all in one path: far fewer elements than one rect each.
    var d = '';
    for (var r = 0; r < n; r++) {
      for (var c = 0; c < n; c++) {
        if (qr.isDark(r, c)) d += 'M' + (c + QUIET) + ' ' + (r + QUIET) + 'h1v1h-1z';
      }
    }
    var path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', d);
    path.setAttribute('fill', '#111827');
    svg.appendChild(path);

    container.appendChild(svg);
    return svg;
  };`;

function build() {
  readPackage();
  const table = MODULES.map((name) =>
    `    ${name}: function (module, exports, require) {\n${readModule(name)}\n    }`).join(',\n\n');
  return `/*!
${encoderNotice()}
 */
// The QR script of the Zuvo web folder, generated by scripts/build-qr.mjs; do not edit. The
// modules in the table are the encoder as ${PACKAGE} ${PACKAGE_VERSION} ships it under
// vendor/QRCode/ (adapted there to CommonJS), taken unchanged.
(function () {
  'use strict';

  // The encoder's modules by the names they require each other with.
  var modules = {
${table}
  };
${LOADER_AND_DRAWING}
})();
`;
}

const output = process.argv[2];
if (!output) fail('usage: node scripts/build-qr.mjs <output file>');
const script = build();
mkdirSync(dirname(resolve(output)), { recursive: true });
writeFileSync(output, script);
