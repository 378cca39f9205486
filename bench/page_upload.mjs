// The page's own upload, for bench/agent/page-upload.sh: opens the agent's page in one browser
// engine (tests/browser/engines: Chromium, Firefox ESR or WebKitGTK), chooses one file in the
// upload zone as a user does, waits for "Recibido en Windows", and prints what it cost.
//
//   node bench/page_upload.mjs <engine> <origin> <token> <file> <scratch> <CA (PEM)> [netlog]
//
// Chromium reads the CA from the NSS database under <scratch>/home (the bench puts it there with
// certutil, as the agent's trust step does); Firefox imports it into a fresh profile; WebKit trusts
// it through a bind mount in the bench's mount namespace (tests/support/netns-run.sh).
//
// The page is the one the agent serves, unchanged. What the bench learns it learns from outside:
// a script at document start notes when the page calls fetch and when each reply's JSON reaches it,
// and the browser's own Resource Timing entries say when each request went out and when its reply
// came back. With `netlog`, Chromium also writes its net log, whose HTTP/2 events say when each
// chunk's DATA frames were queued, whether a flow-control window held them, and when the reply's
// HEADERS came; writing it slows Chromium down, so the bench does not count such a run's rate.
//
// Output: one line "result <seconds> <bytes> <chunk bytes> <chunks> <protocol> <browser's CPU s/GB>
// <path of the received file>" (seconds from the start request to the finish's reply; the CPU of
// every process the browser started, meanwhile), then the per-chunk breakdown as lines for people.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { DEVICES, launchEngine } from '../tests/browser/engines/index.mjs';

const [engineName, origin, token, file, scratch, caPath, withNetlog] = process.argv.slice(2);
const UPLOAD_LIMIT_MS = 600000;

// Notes, in window.__bench, each fetch the page makes (its address, when it was called, when its
// reply's head reached the script) and each reply's JSON (when it was asked for and when it
// resolved, and its value for the finish). Response.json is the page's one way to read a reply.
const TIMING = `(() => {
  const bench = { calls: [], replies: [] };
  window.__bench = bench;
  try { performance.setResourceTimingBufferSize(100000); } catch (e) {}
  const realFetch = window.fetch;
  window.fetch = function (input, init) {
    const call = { url: new URL(String(input instanceof Request ? input.url : input), location.href).href, called: performance.now() };
    bench.calls.push(call);
    const sent = realFetch.apply(this, arguments);
    sent.then((r) => { call.head = performance.now(); call.status = r.status; }, () => { call.failed = performance.now(); });
    return sent;
  };
  const realJSON = Response.prototype.json;
  Response.prototype.json = function () {
    const reply = { url: this.url, asked: performance.now() };
    bench.replies.push(reply);
    return realJSON.call(this).then((value) => {
      reply.done = performance.now();
      if (new URL(reply.url).pathname === '/api/upload/finish') reply.value = value;
      return value;
    });
  };
})()`;

const isChunk = (url) => new URL(url).pathname === '/api/upload/chunk';
const pathOf = (url) => new URL(url).pathname;

function median(values) {
  if (!values.length) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)];
}
const mean = (values) => values.reduce((a, b) => a + b, 0) / Math.max(1, values.length);
const ms = (v) => (Number.isFinite(v) ? (v >= 100 ? v.toFixed(0) : v.toFixed(1)) : 'n/a');
const phase = (name, values) => `${name} ${ms(median(values))} / ${ms(mean(values))}`;

// The per-chunk phases from the page's side, in ms: the page's own work between a reply's JSON and
// its next fetch; the fetch's set-up until its request went out (Resource Timing's requestStart);
// the body and the agent's reply until the reply's first byte (responseStart); the rest of the
// reply; and the way to the script until the JSON resolved.
function pageBreakdown(timing) {
  const calls = timing.calls.filter((c) => isChunk(c.url));
  const replies = timing.replies.filter((r) => isChunk(r.url));
  const entries = timing.entries.filter((e) => isChunk(e.name));
  const rows = [];
  for (let i = 0; i < calls.length; i += 1) {
    const call = calls[i];
    const entry = entries[i];
    const reply = replies[i];
    if (!entry || !reply) continue;
    // The previous step of the page: the start's JSON for the first chunk, the last chunk's after.
    const before = i > 0 ? replies[i - 1].done : timing.replies.find((r) => pathOf(r.url) === '/api/upload/start')?.done;
    rows.push({
      page: before === undefined ? NaN : call.called - before,
      setup: entry.requestStart > 0 ? entry.requestStart - call.called : NaN,
      body: entry.responseStart > 0 && entry.requestStart > 0 ? entry.responseStart - entry.requestStart : NaN,
      reply: entry.responseEnd - entry.responseStart,
      script: reply.done - entry.responseEnd,
      cycle: reply.done - (before ?? call.called),
    });
  }
  const col = (k) => rows.map((r) => r[k]).filter(Number.isFinite);
  return [
    `page side, per chunk, ms (median / mean of ${rows.length}): ${phase('page\'s own work', col('page'))},` +
      ` ${phase('request set-up', col('setup'))}, ${phase('body and agent\'s reply', col('body'))},` +
      ` ${phase('reply', col('reply'))}, ${phase('to the script', col('script'))}; ${phase('cycle', col('cycle'))}`,
  ];
}

// Chromium's net log: for each chunk's HTTP/2 stream, when its HEADERS went, when its DATA frames
// were queued (the Blob read into them), how long a flow-control window held it, and when the
// reply's HEADERS came back. Times in the log are the browser's own clock, in ms.
function netlogBreakdown(path) {
  let log;
  try {
    log = JSON.parse(readFileSync(path, 'utf8'));
  } catch (err) {
    // A log cut off at the browser's end has no closing brackets.
    try {
      log = JSON.parse(readFileSync(path, 'utf8').replace(/,?\s*$/, ']}'));
    } catch (e) {
      return [`no net log: ${err.message}`];
    }
  }
  const types = Object.fromEntries(Object.entries(log.constants.logEventTypes).map(([k, v]) => [v, k]));
  const streams = new Map();
  const stream = (id) => {
    if (!streams.has(id)) streams.set(id, { data: [], stalled: 0, stalls: 0, updates: 0 });
    return streams.get(id);
  };
  const stalledAt = new Map();
  const sourceStream = new Map();
  for (const e of log.events) {
    const type = types[e.type];
    const t = Number(e.time);
    const p = e.params || {};
    switch (type) {
      case 'HTTP2_SESSION_SEND_HEADERS': {
        const s = stream(p.stream_id);
        s.headers = t;
        s.request = (p.headers || []).find((h) => h.startsWith(':path: '))?.slice(7) || '';
        break;
      }
      case 'HTTP2_SESSION_SEND_DATA':
        stream(p.stream_id).data.push(t);
        if (p.fin) stream(p.stream_id).fin = t;
        break;
      case 'HTTP2_SESSION_RECV_HEADERS':
        if (stream(p.stream_id).reply === undefined) stream(p.stream_id).reply = t;
        break;
      case 'HTTP2_SESSION_RECV_WINDOW_UPDATE':
        if (p.stream_id) stream(p.stream_id).updates += 1;
        break;
      case 'HTTP2_SESSION_STREAM_STALLED_BY_SESSION_SEND_WINDOW':
      case 'HTTP2_SESSION_STREAM_STALLED_BY_STREAM_SEND_WINDOW':
        stalledAt.set(p.stream_id, t);
        stream(p.stream_id).stalls += 1;
        break;
      case 'HTTP2_STREAM':
        if (p.stream_id !== undefined) sourceStream.set(e.source.id, p.stream_id);
        break;
      case 'HTTP2_STREAM_FLOW_CONTROL_UNSTALLED': {
        const id = p.stream_id ?? sourceStream.get(e.source.id);
        if (stalledAt.has(id)) {
          stream(id).stalled += t - stalledAt.get(id);
          stalledAt.delete(id);
        }
        break;
      }
      default:
    }
  }
  const chunks = [...streams.values()].filter((s) => s.request && s.request.startsWith('/api/upload/chunk') && s.fin && s.reply);
  if (!chunks.length) return ['net log: no HTTP/2 chunk streams (HTTP/1.1?)'];
  chunks.sort((a, b) => a.headers - b.headers);
  const first = chunks.map((s) => s.data[0] - s.headers);
  const sending = chunks.map((s) => s.fin - s.data[0]);
  const stalled = chunks.map((s) => s.stalled);
  const answer = chunks.map((s) => s.reply - s.fin);
  const between = chunks.slice(1).map((s, i) => s.headers - chunks[i].reply);
  const frames = mean(chunks.map((s) => s.data.length));
  return [
    `net log, per chunk, ms (median / mean of ${chunks.length} HTTP/2 streams, ~${frames.toFixed(0)} DATA frames each):` +
      ` ${phase('HEADERS to first DATA', first)}, ${phase('DATA queued (Blob read and send)', sending)}` +
      ` (of which held by a flow-control window ${ms(median(stalled))} / ${ms(mean(stalled))},` +
      ` stalls ${chunks.reduce((a, s) => a + s.stalls, 0)}), ${phase('last DATA to the agent\'s reply', answer)},` +
      ` ${phase('reply to the next chunk\'s HEADERS', between)}`,
  ];
}

// What a process of the browser does, from its command line (which Chromium may rewrite into one
// string): Chromium's --type (its network service and other helpers run as utility processes of a
// sub-type), Firefox's content processes by their kind, and otherwise the program's name
// (MiniBrowser, WebKitWebProcess, WebKitNetworkProcess, Xvfb, firefox-esr, chromium).
function roleOf(pid, comm) {
  let text;
  try {
    text = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ').trim();
  } catch (err) {
    return comm;
  }
  const sub = text.match(/--utility-sub-type=(\S+)/);
  if (sub) return sub[1].replace(/^.*\.mojom\./, '');
  const type = text.match(/--type=(\S+)/);
  if (type) return type[1];
  const content = text.match(/-contentproc .* (\S+)$/);
  if (content) return `content (${content[1]})`;
  return text.split(' ')[0].split('/').pop() || comm;
}

// The CPU time, user and system in clock ticks, of every process below this one (the browser, its
// helpers, a WebDriver and its browser) that is still running, by role.
function descendantTicks() {
  const parent = new Map();
  const ticks = new Map();
  const comms = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      // The fields after the command name, which may hold spaces: ppid is the 2nd, utime and
      // stime the 12th and 13th.
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const f = stat.replace(/^.*\) /s, '').split(' ');
      parent.set(Number(name), Number(f[1]));
      ticks.set(Number(name), Number(f[11]) + Number(f[12]));
      comms.set(Number(name), stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')));
    } catch (err) {
      // Gone meanwhile.
    }
  }
  const byRole = new Map();
  for (const [pid, t] of ticks) {
    for (let p = parent.get(pid); p !== undefined && p > 1; p = parent.get(p)) {
      if (p === process.pid) {
        const role = roleOf(pid, comms.get(pid));
        byRole.set(role, (byRole.get(role) || 0) + t);
        break;
      }
    }
  }
  return byRole;
}

// The ticks spent between two readings, by role, largest first; a process that ended meanwhile
// is left out of both.
function ticksSince(before, after) {
  return [...after].map(([role, t]) => [role, t - (before.get(role) || 0)]).sort((a, b) => b[1] - a[1]);
}

async function main() {
  const home = join(scratch, 'home');
  const netlog = join(scratch, 'netlog.json');
  const chromiumArgs = engineName === 'chromium' && withNetlog ? [`--log-net-log=${netlog}`] : [];
  const engine = await launchEngine(engineName, { agent: { home, caPath }, scratch, chromiumArgs });
  let closed = false;
  try {
    const device = DEVICES[engineName].phone;
    const page = await engine.open({ ...device, init: [...(device.init || []), TIMING] });
    await page.goto(`${origin}/?token=${token}`);
    await page.waitFor(() => !!document.getElementById('uploadInput'), null, 'the upload zone');
    const ticksBefore = descendantTicks();
    await page.setFiles('#uploadInput', [file]);
    const status = await page.waitFor(() => {
      const meta = document.querySelector('#uploadList .file-row .file-meta');
      const text = meta ? meta.textContent : '';
      return text.endsWith(' · Recibido en Windows') || text.startsWith('Error') ? text : null;
    }, null, 'the upload', UPLOAD_LIMIT_MS);
    const ticks = ticksSince(ticksBefore, descendantTicks());
    if (!status.endsWith(' · Recibido en Windows')) throw new Error(`the page's upload ended with "${status}"`);
    const timing = await page.eval(() => ({
      ...window.__bench,
      entries: performance.getEntriesByType('resource').map((e) => ({
        name: e.name, startTime: e.startTime, requestStart: e.requestStart, responseStart: e.responseStart,
        responseEnd: e.responseEnd, protocol: e.nextHopProtocol,
      })),
    }));
    const errors = await page.errors();
    if (errors.length) throw new Error(`the page logged errors:\n${errors.join('\n')}`);
    await page.close();
    await engine.close();
    closed = true;

    const start = timing.entries.find((e) => pathOf(e.name) === '/api/upload/start');
    const finish = timing.replies.find((r) => pathOf(r.url) === '/api/upload/finish');
    const chunkEntries = timing.entries.filter((e) => isChunk(e.name));
    const offsets = chunkEntries.map((e) => Number(new URL(e.name).searchParams.get('offset')));
    const chunk = offsets.length > 1 ? offsets[1] - offsets[0] : statSync(file).size;
    const size = statSync(file).size;
    const seconds = (finish.done - start.startTime) / 1000;
    const protocol = (chunkEntries[0] && chunkEntries[0].protocol) || '?';
    const path = (finish.value && finish.value.path) || '-';
    const perGB = (t) => t / Number(process.env.CLK_TCK || 100) / (size / 1e9);
    const cpu = perGB(ticks.reduce((a, [, t]) => a + t, 0));
    console.log(`result ${seconds.toFixed(3)} ${size} ${chunk} ${chunkEntries.length} ${protocol} ${cpu.toFixed(2)} ${path}`);
    console.log(`the browser's CPU by process, s/GB: ${ticks.filter(([, t]) => t > 0).map(([role, t]) => `${role} ${perGB(t).toFixed(2)}`).join(', ')}`);
    for (const line of pageBreakdown(timing)) console.log(line);
    if (chromiumArgs.length) for (const line of netlogBreakdown(netlog)) console.log(line);
  } finally {
    if (!closed) await engine.close().catch(() => {});
  }
}

main().then(() => process.exit(0), (err) => {
  console.error(err && err.stack ? err.stack : String(err));
  process.exit(1);
});
