// What Android's share sheet hands to the installed app. The share is a POST of a form to
// "/share-target" (the manifest's share_target), which the service worker (/sw.js) takes: it
// keeps the files and the text and sends the app to "/?shared=<id>". This page then asks the
// worker for them, sends the files through the same resumable upload as the upload zone, with
// their rows, and the text or link as a text. The worker is registered on Android only: iOS has
// no share target, and elsewhere the page stays as it was.
import { isAndroid, toast } from './page.js';
import { sendText, singleLink } from './snippets.js';
import { spanish, T } from './texts.js';
import { uploadFiles } from './upload.js';

// The worker holds a share for a minute; a page that has not asked by then lost it.
const ASK_WITHIN_MS = 10000;

export function registerShareWorker() {
  if (!isAndroid || !('serviceWorker' in navigator)) return;
  // A worker that cannot be registered only means that the share sheet does not offer Zuvo.
  navigator.serviceWorker.register('/sw.js', { scope: '/' }).catch(() => {});
}

// The text of a share: its title, text and address, each once and on a line of its own (apps
// often repeat the address in the text). A shared link stays a link alone: a page's title in
// front of it would keep "Abrir" from opening it.
export function sharedText({ title = '', text = '', url = '' }) {
  const parts = [];
  for (const part of [text, url]) {
    const p = String(part).trim();
    if (p && !parts.some((q) => q.includes(p))) parts.push(p);
  }
  const head = String(title).trim();
  const body = parts.join('\n');
  if (!head || body.includes(head) || singleLink(body)) return body || head;
  return body ? `${head}\n${body}` : head;
}

function askWorker(id) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => done(null), ASK_WITHIN_MS);
    function done(share) {
      clearTimeout(timer);
      navigator.serviceWorker.removeEventListener('message', onMessage);
      resolve(share);
    }
    function onMessage(event) {
      const m = event.data || {};
      if (m.type === 'share' && m.id === id) done(m.share || null);
    }
    navigator.serviceWorker.addEventListener('message', onMessage);
    navigator.serviceWorker.startMessages();
    navigator.serviceWorker.ready.then((registration) => {
      if (registration.active) registration.active.postMessage({ type: 'take-share', id });
      else done(null);
    }, () => done(null));
  });
}

// Takes the share that the address names, if any. Runs once the agent has answered.
export async function takeShared() {
  const id = new URLSearchParams(location.search).get('shared');
  if (!id) return;
  // Back to "/", so that a reload does not ask for the share again.
  history.replaceState(null, '', '/');
  const share = 'serviceWorker' in navigator ? await askWorker(id) : null;
  if (!share) {
    toast(T.shareLost);
    return;
  }
  const files = Array.isArray(share.files) ? share.files : [];
  const text = sharedText(share);
  if (text) {
    sendText(text).then(() => toast(T.sharedTextSent), (err) => toast(spanish(err, T.failed)));
  }
  if (files.length) uploadFiles(files);
}
