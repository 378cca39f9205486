// Requests to the agent: the token they carry, what counts as a network failure, and the one
// retry policy of transfers and of the start-up.
import { T } from './texts.js';

// The token comes from the app link the first time and from local storage afterwards (the
// home-screen icon opens "/" without it). It is sent only in requests to this origin.
export const token = (() => {
  const fromAddress = new URLSearchParams(location.search).get('token') || '';
  try {
    if (fromAddress) {
      localStorage.setItem('zuvo_token', fromAddress);
      return fromAddress;
    }
    return localStorage.getItem('zuvo_token') || '';
  } catch (err) {
    // Storage can be refused (private browsing on old Safari); the address still works.
    return fromAddress;
  }
})();

// A poll that has no answer by then counts as failed: a phone that lost the Wi-Fi gets no
// refusal, only silence.
export const ANSWER_WITHIN_MS = 10000;
// A start-up that cannot reach the agent tries again this often.
export const STARTUP_RETRY_MS = 3000;
// A transfer that fails on the network is tried again after pauses that double from the first
// up to the longest, until about two minutes have passed since the failure.
const RETRY_FIRST_PAUSE_MS = 1000;
const RETRY_LONGEST_PAUSE_MS = 15000;
const RETRY_FOR_MS = 120000;

// Errors carry what the page needs to know about them: `own` when the message is already the
// page's text (the agent's Spanish "error", a text of texts.js), `network` when the request
// never got an answer, `cancelled` when the user stopped it.
export function ownError(message, extra = {}) {
  return Object.assign(new Error(message), { own: true }, extra);
}

export const lostError = () => ownError(T.lost, { network: true });
export const cancelledError = () => ownError(T.cancelled, { cancelled: true });

// What a failure while a reply's body is read stands for: a cancel by the user, a connection
// cut off on the way (browsers report that as a TypeError), or the error itself.
export function readFailure(err, signal) {
  if (signal && signal.aborted) return cancelledError();
  if (err instanceof TypeError) return lostError();
  return err;
}

// A pause that a cancel ends early.
export function pause(ms, signal) {
  return new Promise((resolve, reject) => {
    if (signal && signal.aborted) {
      reject(cancelledError());
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(cancelledError());
    };
    const timer = setTimeout(() => {
      if (signal) signal.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    if (signal) signal.addEventListener('abort', onAbort, { once: true });
  });
}

// `fetch`, with its failures sorted out: a cancel by the user, or a request that got no
// answer. The caller's signal stays tied to the reply's body, so a cancel also ends a download
// in the middle. With timeoutMs, a request still unanswered by then is ended and counts as lost.
export async function send(path, options = {}, timeoutMs = 0) {
  const { signal } = options;
  if (signal && signal.aborted) throw cancelledError();
  let request = options;
  let timer = 0;
  if (timeoutMs) {
    const controller = new AbortController();
    if (signal) signal.addEventListener('abort', () => controller.abort(), { once: true });
    timer = setTimeout(() => controller.abort(), timeoutMs);
    request = { ...options, signal: controller.signal };
  }
  try {
    return await fetch(path, request);
  } catch (err) {
    if (signal && signal.aborted) throw cancelledError();
    throw lostError();
  } finally {
    clearTimeout(timer);
  }
}

// A reply's body as JSON; a body cut off on the way counts as lost, one that is not JSON
// fails as such.
export async function replyJSON(response, signal) {
  try {
    return await response.json();
  } catch (err) {
    throw readFailure(err, signal);
  }
}

export const isSuccess = (status) => status >= 200 && status <= 299;

// The "offset" member of an agent's reply, or the fallback when the reply carries none. An
// offset of 0 is an offset like any other.
export function offsetOf(reply, fallback) {
  const offset = reply ? reply.offset : undefined;
  return typeof offset === 'number' && Number.isFinite(offset) ? offset : fallback;
}

// A request to the agent with the token header; resolves with the reply's JSON object. A reply
// outside 2xx fails with its "error" (or the generic text) and its status.
export async function api(path, options = {}, timeoutMs = 0) {
  const headers = new Headers(options.headers || {});
  headers.set('X-Zuvo-Token', token);
  const response = await send(path, { ...options, headers }, timeoutMs);
  let data;
  try {
    data = await response.json();
  } catch (err) {
    if (options.signal && options.signal.aborted) throw cancelledError();
    data = {};
  }
  if (!data || typeof data !== 'object') data = {};
  if (!isSuccess(response.status)) {
    throw ownError(data.error || T.failed, { status: response.status });
  }
  return data;
}

// The download address of an offered file; the token rides in the query because a link or a
// plain download sends no header of ours.
export function fileURL(f) {
  return `/file/${encodeURIComponent(f.id)}?token=${encodeURIComponent(token)}`;
}

// Asks `step` again while it fails on the network, after pauses that grow, for up to about two
// minutes since the first failure; `waiting` is told before each pause. Any other failure ends
// it at once. With lostSince (a request that has just failed), it pauses before the first try.
export async function retrying(step, signal, waiting, lostSince = 0) {
  let since = lostSince;
  let wait = RETRY_FIRST_PAUSE_MS;
  for (;;) {
    if (since) {
      const left = RETRY_FOR_MS - (performance.now() - since);
      if (left <= 0) throw lostError();
      waiting();
      await pause(Math.min(wait, left), signal);
      wait = Math.min(wait * 2, RETRY_LONGEST_PAUSE_MS);
    }
    try {
      return await step();
    } catch (err) {
      if (!err || !err.network) throw err;
      if (!since) since = performance.now();
    }
  }
}

// Asks `step` again every STARTUP_RETRY_MS while it fails on the network, telling `waiting`
// each time; any other failure ends it.
export async function retryingForever(step, waiting) {
  for (;;) {
    try {
      return await step();
    } catch (err) {
      if (!err || !err.network) throw err;
      waiting(err);
      await pause(STARTUP_RETRY_MS);
    }
  }
}
