// The page around the script: its elements, the device it runs on, and the toast.

export const els = {};
for (const id of ['statusText', 'deviceName', 'ipText', 'pickBtn', 'sendList', 'uploadInput', 'uploadZone',
  'uploadList', 'openReceivedBtn', 'iosHelp', 'textForm', 'textInput', 'sendTextBtn', 'textList', 'toast']) {
  els[id] = document.getElementById(id);
}

const userAgent = navigator.userAgent;
// iPadOS Safari presents itself as a Mac; only its touch screen tells it apart.
export const isIOS = /iPhone|iPad|iPod/i.test(userAgent) || (/Macintosh/i.test(userAgent) && navigator.maxTouchPoints > 1);
export const isAndroid = /Android/i.test(userAgent);
// Phones save and share offered files; picking files and opening the folder act on the PC.
export const isPhone = isIOS || isAndroid;
export const isWindows = /Windows/i.test(userAgent);

const TOAST_MS = 2300;

// Each call schedules its own removal, so a second message replaces the first at once and goes
// when the first one's time is up.
export function toast(message) {
  els.toast.textContent = message;
  els.toast.classList.add('show');
  setTimeout(() => els.toast.classList.remove('show'), TOAST_MS);
}
