// The "Textos" panel: texts and links passed between this device and the PC through the agent,
// newest first. The list is fetched again only when the offered-file poll says that the texts
// changed (offered.js), so there is no timer of its own; sending and erasing fetch it at once.
// A text is only ever put into the page as text, and only one http or https address becomes a
// link.
import { copyText } from './clipboard.js';
import { api, ANSWER_WITHIN_MS } from './net.js';
import { onPoll } from './offered.js';
import { els, isAndroid, isIOS, toast } from './page.js';
import { SEP, spanish, T } from './texts.js';

// The agent keeps texts of up to this many bytes of UTF-8, once the white space at their end is
// gone (the same characters as trimEnd).
const MAX_TEXT_BYTES = 64 * 1024;

// What this device calls itself in the texts it sends, and how each origin is shown.
export const ORIGIN = isIOS ? 'iphone' : isAndroid ? 'android' : 'pc';
const FROM = { iphone: T.fromIPhone, android: T.fromAndroid, pc: T.fromPC };

// The revision of the list shown; null until the first list arrives.
let shownRevision = null;
let fetching = null;
let fetchAgain = false;
const textsById = new Map();
// Texts the user unfolded, kept across fetches of the list.
const unfolded = new Set();

// The address when the whole text (white space around it aside) is one http or https URL, else
// null. Nothing else, javascript: and data: included, ever becomes a link.
export function singleLink(text) {
  const t = String(text).trim();
  if (!/^https?:\/\/\S+$/i.test(t)) return null;
  try {
    const url = new URL(t);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch (err) {
    return null;
  }
}

// "14:32" today, "3 dic, 14:32" on another day, in the device's own time zone.
function timeText(unix) {
  const when = new Date(unix * 1000);
  if (Number.isNaN(when.getTime())) return '';
  const hm = when.toLocaleTimeString('es', { hour: '2-digit', minute: '2-digit' });
  if (when.toDateString() === new Date().toDateString()) return hm;
  return `${when.toLocaleDateString('es', { day: 'numeric', month: 'short' })}, ${hm}`;
}

function element(tag, className, text) {
  const el = document.createElement(tag);
  el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function actionButton(kind, text) {
  const b = element('button', `action ${kind}`, text);
  b.type = 'button';
  return b;
}

function textRow(t) {
  const row = element('div', 'text-row');
  row.dataset.id = t.id;
  const main = element('div', 'text-main');
  const when = timeText(t.time);
  main.appendChild(element('div', 'text-meta', (FROM[t.from] || T.fromOther) + (when ? SEP + when : '')));
  main.appendChild(element('div', 'text-body', t.text));
  const actions = element('div', 'text-actions');
  actions.appendChild(actionButton('share copy', T.copy));
  const link = singleLink(t.text);
  if (link) {
    const open = element('a', 'action open', T.open);
    open.href = link;
    open.target = '_blank';
    open.rel = 'noopener noreferrer';
    actions.appendChild(open);
  }
  actions.appendChild(actionButton('danger', T.erase));
  row.append(main, actions);
  return row;
}

// Long texts show their first lines (the style sheet's clamp); "Ver todo" shows the rest.
function foldIfLong(row) {
  const body = row.querySelector('.text-body');
  body.classList.add('folded');
  if (body.scrollHeight <= body.clientHeight + 1) {
    body.classList.remove('folded');
    return;
  }
  const more = element('button', 'text-more');
  more.type = 'button';
  body.after(more);
  showFold(row, !unfolded.has(row.dataset.id));
}

function showFold(row, folded) {
  row.querySelector('.text-body').classList.toggle('folded', folded);
  row.querySelector('.text-more').textContent = folded ? T.showAll : T.showLess;
}

function renderTexts(texts) {
  const list = els.textList;
  textsById.clear();
  if (!texts.length) {
    list.className = 'list empty';
    list.textContent = T.noTexts;
    return;
  }
  list.className = 'list';
  list.textContent = '';
  for (const t of texts) {
    textsById.set(t.id, t);
    const row = textRow(t);
    list.appendChild(row);
    foldIfLong(row);
  }
}

// Fetches the list and shows it. A fetch asked for while one runs is made once it has ended, so
// the list never shows an older state after a newer one.
export async function refreshTexts() {
  if (fetching) {
    fetchAgain = true;
    return fetching;
  }
  fetching = (async () => {
    do {
      fetchAgain = false;
      try {
        const reply = await api('/api/texts', {}, ANSWER_WITHIN_MS);
        shownRevision = reply.revision;
        renderTexts(Array.isArray(reply.texts) ? reply.texts : []);
      } catch (err) {
        // The list keeps what it shows; the next poll that sees another revision tries again.
      }
    } while (fetchAgain);
  })();
  try {
    await fetching;
  } finally {
    fetching = null;
  }
}

// Sends a text to the agent and shows the list with it. Fails with the message to show.
export async function sendText(text, from = ORIGIN) {
  await api('/api/texts', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ text, from }),
  });
  await refreshTexts();
}

// The same checks as the agent's, so a text it would refuse is not sent at all.
function refusal(text) {
  if (!text) return T.emptyText;
  if (new TextEncoder().encode(text).length > MAX_TEXT_BYTES) return T.textTooLong;
  return '';
}

async function submit(event) {
  event.preventDefault();
  const button = els.sendTextBtn;
  if (button.disabled) return;
  const text = els.textInput.value.trimEnd();
  const refused = refusal(text);
  if (refused) {
    toast(refused);
    return;
  }
  button.disabled = true;
  button.textContent = T.sending;
  try {
    await sendText(text);
    els.textInput.value = '';
  } catch (err) {
    toast(spanish(err, T.failed));
  } finally {
    button.disabled = false;
    button.textContent = T.send;
  }
}

async function erase(t) {
  try {
    await api('/api/texts/remove', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ id: t.id }),
    });
  } catch (err) {
    toast(spanish(err, T.failed));
    return;
  }
  await refreshTexts();
}

export function wireTexts() {
  els.textForm.addEventListener('submit', submit);
  // Ctrl+Enter (Cmd+Enter on a Mac) sends; Enter alone is a new line.
  els.textInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) submit(event);
  });
  els.textList.addEventListener('click', (event) => {
    const pressed = event.target.closest('button');
    const row = pressed && pressed.closest('.text-row');
    const t = row && textsById.get(row.dataset.id);
    if (!t) return;
    if (pressed.classList.contains('copy')) {
      copyText(t.text, row.querySelector('.text-main'));
    } else if (pressed.classList.contains('danger')) {
      erase(t);
    } else if (pressed.classList.contains('text-more')) {
      const folded = !row.querySelector('.text-body').classList.contains('folded');
      if (folded) unfolded.delete(t.id);
      else unfolded.add(t.id);
      showFold(row, folded);
    }
  });
  onPoll((reply) => {
    if (reply.texts_revision !== shownRevision) refreshTexts();
  });
}
