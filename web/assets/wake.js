// The screen wake lock. The phone must not sleep while bytes move. Safari grants the lock only
// within a few seconds of a tap, so it is asked for in the tap that starts a transfer (the upload
// zone, "Compartir"), kept while any transfer runs, asked for again when the page comes back into
// view or is tapped (the browser drops it when the page is hidden), and let go when the last one
// ends.

// How long a tap on the upload zone keeps the screen awake while the user chooses files.
const CHOOSING_MS = 5 * 60 * 1000;

const wake = { transfers: 0, choosing: false, choosingTimer: 0, sentinel: null, asking: false };

function wakeWanted() {
  return wake.transfers > 0 || wake.choosing;
}

function requestWake() {
  if (!navigator.wakeLock || !wakeWanted() || wake.sentinel || wake.asking) return;
  if (document.visibilityState !== 'visible') return;
  wake.asking = true;
  let asked;
  try {
    asked = navigator.wakeLock.request('screen');
  } catch (err) {
    wake.asking = false;
    return;
  }
  Promise.resolve(asked).then((sentinel) => {
    wake.asking = false;
    if (!wakeWanted()) {
      sentinel.release().catch(() => {});
      return;
    }
    wake.sentinel = sentinel;
    sentinel.addEventListener('release', () => {
      if (wake.sentinel === sentinel) wake.sentinel = null;
    });
  }, () => {
    wake.asking = false;
  });
}

function releaseWakeIfIdle() {
  if (wakeWanted() || !wake.sentinel) return;
  const sentinel = wake.sentinel;
  wake.sentinel = null;
  sentinel.release().catch(() => {});
}

export function holdAwake() {
  wake.transfers += 1;
  requestWake();
}

export function letSleep() {
  wake.transfers = Math.max(0, wake.transfers - 1);
  releaseWakeIfIdle();
}

// From the tap on the upload zone until the chosen files arrive (choosing photos takes time),
// or the chooser is cancelled.
export function startChoosing() {
  wake.choosing = true;
  clearTimeout(wake.choosingTimer);
  wake.choosingTimer = setTimeout(stopChoosing, CHOOSING_MS);
  requestWake();
}

export function stopChoosing() {
  clearTimeout(wake.choosingTimer);
  wake.choosing = false;
  releaseWakeIfIdle();
}

// Asks again for a lock that the browser dropped, when the page is back in view or tapped.
export function wireWake() {
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') requestWake();
  });
  for (const type of ['click', 'keydown']) document.addEventListener(type, requestWake, true);
}
