// The PC's files on offer: the list polled from the agent, its rows and their buttons.
import { fmt } from './format.js';
import { api, ANSWER_WITHIN_MS } from './net.js';
import { els, isPhone } from './page.js';
import { button, newRow } from './rows.js';
import {
  cancelShare, offersShare, paintShare, saveFile, shareFile,
} from './share.js';
import { T } from './texts.js';

const POLL_MS = 1800;
// The status shows the agent as lost after this many failed polls in a row.
const LOST_AFTER_POLLS = 2;

// The entries of the last rendering by id, for the buttons of the rows.
const filesById = new Map();
let failedPolls = 0;
// List requests are numbered as they are sent. Polls, and the refresh after a pick or a removal,
// may overlap and answer out of order; a reply older than the one last applied is dropped, so
// that the list never goes back to an earlier state.
let listsAsked = 0;
let listApplied = 0;
// Who else reads each poll's reply: the poll is the page's one timer, and its reply also says
// whether the texts changed.
const pollReaders = [];

export function onPoll(read) {
  pollReaders.push(read);
}

export async function refreshFiles() {
  const asked = (listsAsked += 1);
  let reply;
  try {
    reply = await api('/api/files', {}, ANSWER_WITHIN_MS);
  } catch (err) {
    if (asked < listApplied) return;
    // The list keeps its last content; the next poll tries again.
    failedPolls += 1;
    if (failedPolls >= LOST_AFTER_POLLS) els.statusText.textContent = T.offline;
    return;
  }
  if (asked < listApplied) return;
  listApplied = asked;
  failedPolls = 0;
  els.statusText.textContent = T.online;
  renderFiles(Array.isArray(reply.files) ? reply.files : []);
  for (const read of pollReaders) read(reply);
}

// Refreshes the list now, then every POLL_MS for as long as the page is open.
export async function startPolling() {
  await refreshFiles();
  setInterval(refreshFiles, POLL_MS);
}

function buttonsFor(f) {
  if (!isPhone) return button('danger', T.remove);
  return (offersShare(f) ? button('share', T.share) : '') + button('save', T.save);
}

function renderFiles(files) {
  const list = els.sendList;
  filesById.clear();
  if (!files.length) {
    list.className = 'list empty';
    list.textContent = T.noOffered;
    return;
  }
  list.className = 'list';
  list.textContent = '';
  for (const f of files) {
    const row = newRow(f.name, { text: fmt(f.size), width: '', shown: false }, buttonsFor(f));
    row.dataset.id = f.id;
    filesById.set(f.id, f);
    list.appendChild(row);
    paintShare(f.id);
  }
}

async function removeFile(f) {
  try {
    await api(`/api/remove?id=${encodeURIComponent(f.id)}`, { method: 'POST' });
  } catch (err) {
    return; // the next poll shows the true state
  }
  await refreshFiles();
}

// One listener for every row's buttons; a row knows its entry by id.
export function wireOffered() {
  els.sendList.addEventListener('click', (event) => {
    const pressed = event.target.closest('button');
    const row = pressed && pressed.closest('.file-row');
    const f = row && filesById.get(row.dataset.id);
    if (!f) return;
    if (pressed.classList.contains('share')) shareFile(f, row);
    else if (pressed.classList.contains('save')) saveFile(f);
    else if (pressed.classList.contains('cancel')) cancelShare(f.id);
    else if (pressed.classList.contains('danger')) removeFile(f);
  });
}
