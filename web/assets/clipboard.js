// "Copiar": the clipboard written from the tap itself. Safari allows navigator.clipboard.writeText
// only while the tap is fresh, so it is called before anything else is awaited. Where the page
// may not write the clipboard (an older browser, a refused permission), the text is shown
// selected in a read-only field under it, so that the system's own "Copiar" takes it.
import { toast } from './page.js';
import { T } from './texts.js';

// The read-only field of a place (a row), made the first time it is needed.
function fieldIn(place) {
  let field = place.querySelector('.copy-field');
  if (!field) {
    field = document.createElement('textarea');
    field.className = 'copy-field';
    field.readOnly = true;
    field.rows = 3;
    field.setAttribute('aria-label', T.copy);
    place.appendChild(field);
  }
  return field;
}

function selectForCopy(text, place) {
  const field = fieldIn(place);
  field.value = text;
  field.hidden = false;
  field.focus();
  field.select();
  // iOS selects a read-only field only through a range.
  field.setSelectionRange(0, text.length);
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } catch (err) {
    copied = false;
  }
  toast(copied ? T.copied : T.copyByHand);
}

// Copies the text; `place` is the element under which the fallback field appears.
export function copyText(text, place) {
  let writing = null;
  try {
    if (window.isSecureContext && navigator.clipboard && navigator.clipboard.writeText) {
      writing = navigator.clipboard.writeText(text);
    }
  } catch (err) {
    writing = null;
  }
  if (!writing) {
    selectForCopy(text, place);
    return;
  }
  writing.then(() => {
    const field = place.querySelector('.copy-field');
    if (field) field.hidden = true;
    toast(T.copied);
  }, () => selectForCopy(text, place));
}
