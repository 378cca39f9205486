// What the page-script tests share: files on disk, the agent through its HTTP API and its folders
// (the node stand-in of mock_agent.mjs, or anything that answers as the agent does), pages of the
// app with what they sent, and the rows and stored copies they show.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { MTIME, sha256, TOUCH_SCREEN, until } from './support.mjs';

// The upload id the page must compute: SHA-256 of name|size|mtime in ms, first 16 bytes in hex.
export const uploadID = (name, size, mtimeMs) => sha256(Buffer.from(`${name}|${size}|${mtimeMs}`, 'utf8')).slice(0, 32);

// ---- Files on disk --------------------------------------------------------------------------

// Makes files in folders of their own under dir: with the given content (or that many random
// bytes) and modification time. Each file gets its own time unless one is given, so that no two
// tests' files share an upload id (name, size and time) and one test's partial upload cannot be
// resumed by another.
export function fileMaker(dir) {
  let made = 0;
  return (name, content, mtime = MTIME - 100000 + (made += 1)) => {
    const path = join(mkdtempSync(join(dir, 'f-')), name);
    const bytes = typeof content === 'number' ? randomBytes(content) : Buffer.from(content);
    writeFileSync(path, bytes);
    utimesSync(path, mtime, mtime);
    return { path, bytes, name, size: bytes.length, mtimeMs: mtime * 1000 };
  };
}

// ---- The agent, through its API and its folders ---------------------------------------------

export async function call(agent, path, options = {}) {
  const response = await fetch(agent.origin + path, {
    ...options,
    headers: { 'X-Zuvo-Token': agent.token, ...options.headers },
  });
  return [response.status, await response.json()];
}

// Offers files as if the user had chosen them in the PC's dialog; returns the new entries.
export async function offer(agent, paths) {
  agent.choose(paths);
  const [status, reply] = await call(agent, '/api/pick', { method: 'POST' });
  agent.choose(null);
  assert.equal(status, 200);
  return reply.files;
}

export async function clearOffers(agent) {
  const [, reply] = await call(agent, '/api/files');
  for (const f of reply.files || []) await call(agent, `/api/remove?id=${encodeURIComponent(f.id)}`, { method: 'POST' });
}

export function received(agent, name) {
  return readFileSync(join(agent.recvDir, name));
}

// Puts an unfinished upload into the partial folder, as an earlier attempt leaves it.
export function seedUpload(agent, file, held) {
  const id = uploadID(file.name, file.size, file.mtimeMs);
  const record = { id, name: file.name, size: file.size, type: 'application/octet-stream', modified: file.mtimeMs, created: MTIME };
  writeFileSync(join(agent.partialDir, `${id}.json`), JSON.stringify(record), { mode: 0o600 });
  writeFileSync(join(agent.partialDir, `${id}.part`), file.bytes.subarray(0, held));
  return id;
}

// ---- Pages ----------------------------------------------------------------------------------

// Opens the app at the agent's "/" (with the token in the address unless token is null) and
// waits until start-up has settled. Requests and page errors are kept in page.watch.
export async function openApp(browser, agent, { token = agent.token, init = [], width, height } = {}) {
  const page = await browser.context.newPage();
  if (width) await page.setViewportSize({ width, height });
  for (const script of init) await page.addInitScript(script);
  const watch = { requests: [], foreign: [], errors: [] };
  page.on('request', (r) => {
    watch.requests.push(r);
    const url = r.url();
    if (!url.startsWith(`${agent.origin}/`) && !url.startsWith('blob:')) watch.foreign.push(url);
  });
  page.on('pageerror', (e) => watch.errors.push(e.message));
  page.watch = watch;
  await page.goto(token === null ? `${agent.origin}/` : `${agent.origin}/?token=${encodeURIComponent(token)}`);
  await until(page, () => document.getElementById('statusText').textContent !== 'Conectando…');
  return page;
}

// Every request stayed on the agent's origin, nothing threw, and the token never reached the page.
export async function closeApp(page, agent) {
  assert.deepEqual(page.watch.foreign, []);
  assert.deepEqual(page.watch.errors, []);
  assert.equal(await page.evaluate((t) => document.documentElement.outerHTML.includes(t), agent.token), false);
  await page.close();
}

export const apiCalls = (page, path) => page.watch.requests.filter((r) => new URL(r.url()).pathname === path);

export const chunkOffsets = (page) => apiCalls(page, '/api/upload/chunk').map((r) => Number(new URL(r.url()).searchParams.get('offset')));

export const rowsOf = (page, list) => page.evaluate((id) => [...document.querySelectorAll(`#${id} .file-row`)].map((row) => ({
  name: row.querySelector('.file-name').textContent,
  meta: row.querySelector('.file-meta').textContent,
  progress: !row.querySelector('.progress').hidden,
  bar: row.querySelector('.progress b').style.width,
  buttons: [...row.querySelectorAll('button')].map((b) => `${b.className}:${b.textContent}`),
})), list);

// Keeps every status text and bar width that the first row of a list shows, in order.
export const RECORD_ROWS = `window.__seen = {};
document.addEventListener('DOMContentLoaded', () => {
  for (const id of ['uploadList', 'sendList']) {
    const list = document.getElementById(id);
    const seen = window.__seen[id] = [];
    new MutationObserver(() => {
      const row = list.querySelector('.file-row');
      if (!row) return;
      const now = row.querySelector('.file-meta').textContent + ' | ' + row.querySelector('.progress b').style.width;
      if (seen[seen.length - 1] !== now) seen.push(now);
    }).observe(list, { subtree: true, childList: true, characterData: true, attributes: true });
  }
});`;

// The page as another device's browser runs it: its user agent and, for the iPad, a touch screen.
export const asDevice = (userAgent, touch = false) => `Object.defineProperty(Navigator.prototype, 'userAgent', { configurable: true, get: () => ${JSON.stringify(userAgent)} });${touch ? TOUCH_SCREEN : ''}`;

export async function opfsDigest(page, name) {
  return page.evaluate(async (n) => {
    const root = await navigator.storage.getDirectory();
    const file = await (await root.getFileHandle(n)).getFile();
    const digest = await crypto.subtle.digest('SHA-256', await file.arrayBuffer());
    return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
  }, name);
}

export async function opfsNames(page) {
  return page.evaluate(async () => {
    const names = [];
    for await (const name of (await navigator.storage.getDirectory()).keys()) names.push(name);
    return names.sort();
  });
}

export async function opfsWrite(page, name, content) {
  await page.evaluate(async ([n, c]) => {
    const root = await navigator.storage.getDirectory();
    const writable = await (await root.getFileHandle(n, { create: true })).createWritable();
    await writable.write(c);
    await writable.close();
  }, [name, content]);
}
