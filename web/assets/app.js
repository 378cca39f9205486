// The page's script, the entry module: it wires the other modules to the page and starts. The
// modules share nothing through the window; every request goes to the page's own origin.
//   texts.js   every text shown, and the error mapping   format.js  sizes, rates, escaping
//   net.js     requests, network failures, retries        page.js    elements, device, toast
//   rows.js    the rows of both lists and their progress  wake.js    the screen wake lock
//   offered.js the offered-file list                      upload.js  uploads to the PC
//   share.js   "Guardar" and "Compartir"                  copies.js  the copies for sharing
//   snippets.js the "Textos" panel                        clipboard.js "Copiar"
//   shared.js  what Android's share sheet hands over (with the service worker /sw.js)
import { sweepAtLoad } from './copies.js';
import { api, ANSWER_WITHIN_MS, retryingForever, token } from './net.js';
import { refreshFiles, startPolling, wireOffered } from './offered.js';
import { els, isIOS, isPhone, isWindows, toast } from './page.js';
import { registerShareWorker, takeShared } from './shared.js';
import { wireTexts } from './snippets.js';
import { spanish, T } from './texts.js';
import { wireUploadZone } from './upload.js';
import { wireWake } from './wake.js';

function wireButtons() {
  els.pickBtn.addEventListener('click', async () => {
    const pick = els.pickBtn;
    pick.disabled = true;
    pick.textContent = T.picking;
    try {
      // Answers only once the dialog on the PC has been closed.
      await api('/api/pick', { method: 'POST' });
      await refreshFiles();
    } catch (err) {
      toast(spanish(err, T.failed));
    } finally {
      pick.disabled = false;
      pick.textContent = T.pick;
    }
  });

  els.openReceivedBtn.addEventListener('click', () => {
    api('/api/open-received', { method: 'POST' }).catch((err) => toast(spanish(err, T.failed)));
  });
}

// The agent's status; a request that gets no answer at all (the agent not started yet, the PC
// asleep) is tried again every few seconds, a refusal is not.
async function firstStatus() {
  let told = false;
  try {
    return await retryingForever(() => api('/api/status', {}, ANSWER_WITHIN_MS), () => {
      els.statusText.textContent = T.offline;
      if (!told) toast(T.unreachable);
      told = true;
    });
  } catch (err) {
    els.statusText.textContent = T.offline;
    toast(spanish(err, T.failed));
    return null;
  }
}

async function boot() {
  if (!token) {
    els.statusText.textContent = T.unpaired;
    toast(T.pairFromQR);
    return;
  }
  const status = await firstStatus();
  if (!status) return;
  els.statusText.textContent = T.online;
  els.deviceName.textContent = status.name || T.defaultDevice;
  els.ipText.textContent = status.ip || T.none;
  els.iosHelp.hidden = !isIOS;
  if (isPhone) {
    els.pickBtn.hidden = true;
    els.openReceivedBtn.hidden = true;
  } else if (isWindows) {
    els.uploadZone.querySelector('strong').textContent = T.dropOrPick;
  }
  takeShared();
  await startPolling();
}

wireWake();
wireOffered();
wireButtons();
wireUploadZone();
wireTexts();
registerShareWorker();
sweepAtLoad();
boot();
