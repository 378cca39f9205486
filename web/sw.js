// Zuvo's service worker. It exists only to take what Android's share sheet hands to the
// installed app: the manifest's share_target sends it as a POST of a form to "/share-target",
// which never reaches the agent. Every other request passes it untouched, and it caches nothing:
// the page, its scripts and the API always come from the agent.
'use strict';

const SHARE_ACTION = '/share-target';
// How long a share waits for the page that it opened to ask for it.
const HOLD_MS = 60000;

// Shares not yet taken, by id: { share, release }.
const waiting = new Map();

// A new version takes over at once, so no page is ever left with an old one.
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

function newID() {
  const bytes = crypto.getRandomValues(new Uint8Array(12));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// Keeps the form's files and text under a new id, and sends the app to the page that takes them.
async function receive(request, id, release) {
  let form;
  try {
    form = await request.formData();
  } catch (err) {
    release();
    return Response.redirect('/', 303);
  }
  const text = (name) => {
    const value = form.get(name);
    return typeof value === 'string' ? value : '';
  };
  const share = {
    title: text('title'),
    text: text('text'),
    url: text('url'),
    // A form with no file chosen still sends an empty part without a name.
    files: form.getAll('files').filter((f) => typeof f !== 'string' && (f.name !== '' || f.size > 0)),
  };
  waiting.set(id, { share, release });
  return Response.redirect(`/?shared=${id}`, 303);
}

self.addEventListener('fetch', (event) => {
  const { request } = event;
  const url = new URL(request.url);
  if (request.method !== 'POST' || url.origin !== self.location.origin || url.pathname !== SHARE_ACTION) return;
  const id = newID();
  let release;
  // The worker stays alive until the page has taken the share, or for HOLD_MS at most.
  const held = new Promise((resolve) => {
    release = resolve;
    setTimeout(resolve, HOLD_MS);
  }).then(() => waiting.delete(id));
  event.waitUntil(held);
  event.respondWith(receive(request, id, release));
});

self.addEventListener('message', (event) => {
  const m = event.data || {};
  if (m.type !== 'take-share' || !event.source) return;
  const entry = waiting.get(m.id);
  event.source.postMessage({ type: 'share', id: m.id, share: entry ? entry.share : null });
  if (entry) entry.release();
});
