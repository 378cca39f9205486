// Turns an 8-bit PNG with an alpha channel (what rsvg-convert writes) into an opaque RGB PNG:
// every pixel is laid over white and the alpha channel is dropped. Home-screen icons must be
// opaque, and iOS draws transparent parts black. Only node's own zlib is used, so the icon build
// needs nothing beyond rsvg-convert and node. The output holds just IHDR, IDAT and IEND, so the
// same input always gives the same bytes.
//
//   node scripts/png-flatten.mjs in.png out.png
import { readFileSync, writeFileSync } from 'node:fs';
import { deflateSync, inflateSync } from 'node:zlib';

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function fail(message) {
  console.error(`png-flatten: ${message}`);
  process.exit(1);
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function readChunks(png) {
  if (png.length < 8 || !png.subarray(0, 8).equals(SIGNATURE)) fail('input is not a PNG file');
  const chunks = [];
  for (let at = 8; at + 12 <= png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    chunks.push({ type, data: png.subarray(at + 8, at + 8 + length) });
    at += 12 + length;
    if (type === 'IEND') break;
  }
  return chunks;
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the per-row filters in place and returns the raw rows without their filter bytes.
function unfilter(data, width, height, bpp) {
  const stride = width * bpp;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = data[y * (stride + 1)];
    const row = data.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const at = y * stride;
    for (let x = 0; x < stride; x++) {
      const a = x >= bpp ? out[at + x - bpp] : 0;
      const b = y > 0 ? out[at - stride + x] : 0;
      const c = x >= bpp && y > 0 ? out[at - stride + x - bpp] : 0;
      const predictor = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
      if (predictor === undefined) fail(`unknown filter type ${filter} in row ${y}`);
      out[at + x] = (row[x] + predictor) & 0xff;
    }
  }
  return out;
}

// Picks, for each row, the filter whose output has the smallest sum of absolute values: the
// usual heuristic, which keeps the icons small.
function filterRows(raw, width, height, bpp) {
  const stride = width * bpp;
  const out = Buffer.alloc((stride + 1) * height);
  const candidate = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    let best = null;
    let bestScore = Infinity;
    let bestFilter = 0;
    for (let filter = 0; filter <= 4; filter++) {
      let score = 0;
      for (let x = 0; x < stride; x++) {
        const at = y * stride + x;
        const a = x >= bpp ? raw[at - bpp] : 0;
        const b = y > 0 ? raw[at - stride] : 0;
        const c = x >= bpp && y > 0 ? raw[at - stride - bpp] : 0;
        const v = (raw[at] - [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter]) & 0xff;
        candidate[x] = v;
        score += v < 128 ? v : 256 - v;
      }
      if (score < bestScore) {
        bestScore = score;
        bestFilter = filter;
        best = Buffer.from(candidate);
      }
    }
    out[y * (stride + 1)] = bestFilter;
    best.copy(out, y * (stride + 1) + 1);
  }
  return out;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

const [input, output] = process.argv.slice(2);
if (!input || !output) fail('usage: node scripts/png-flatten.mjs in.png out.png');

const chunks = readChunks(readFileSync(input));
const ihdr = chunks.find((c) => c.type === 'IHDR');
if (!ihdr) fail('no IHDR chunk');
const width = ihdr.data.readUInt32BE(0);
const height = ihdr.data.readUInt32BE(4);
const [depth, colorType, , , interlace] = ihdr.data.subarray(8, 13);
if (depth !== 8 || interlace !== 0 || (colorType !== 6 && colorType !== 2)) {
  fail(`only 8-bit, non-interlaced RGB or RGBA input is handled (depth ${depth}, colour type ${colorType})`);
}
const bpp = colorType === 6 ? 4 : 3;
const packed = inflateSync(Buffer.concat(chunks.filter((c) => c.type === 'IDAT').map((c) => c.data)));
const pixels = unfilter(packed, width, height, bpp);

const rgb = Buffer.alloc(width * height * 3);
for (let i = 0, j = 0; i < pixels.length; i += bpp, j += 3) {
  const alpha = bpp === 4 ? pixels[i + 3] : 255;
  for (let k = 0; k < 3; k++) {
    rgb[j + k] = Math.round((pixels[i + k] * alpha + 255 * (255 - alpha)) / 255);
  }
}

const header = Buffer.alloc(13);
header.writeUInt32BE(width, 0);
header.writeUInt32BE(height, 4);
header.set([8, 2, 0, 0, 0], 8); // 8-bit truecolour, no alpha
const body = deflateSync(filterRows(rgb, width, height, 3), { level: 9 });
writeFileSync(output, Buffer.concat([SIGNATURE, chunk('IHDR', header), chunk('IDAT', body), chunk('IEND', Buffer.alloc(0))]));
