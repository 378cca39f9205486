// Every text that the page's script shows, in Spanish, in one table, and the texts that stand for
// what browsers report in English. The markup's own texts are in index.html.

// The separator of the parts of a row's status line: a space, U+00B7 and a space.
export const SEP = ' · ';

export const T = Object.freeze({
  // The status pill and the start-up.
  online: 'LAN directo',
  offline: 'Sin conexión',
  unpaired: 'Falta emparejar',
  pairFromQR: 'Abre Zuvo desde el QR del agente.',
  unreachable: 'No encuentro la PC. Reintentando…',
  // A status reply with no name, and none of an address.
  defaultDevice: 'Windows',
  none: '—',
  // The buttons and the lists.
  pick: 'Elegir archivos',
  picking: 'Abriendo…',
  dropOrPick: 'Arrastra o selecciona archivos para enviar al PC',
  noOffered: 'No hay archivos seleccionados.',
  remove: 'Quitar',
  share: 'Compartir',
  save: 'Guardar',
  cancel: 'Cancelar',
  // Rows while and after bytes move.
  preparing: 'Preparando…',
  retrying: 'Sin conexión · reintentando…',
  cancelled: 'Cancelado',
  ready: 'Listo',
  received: 'Recibido en Windows',
  receivedToast: (name) => `${name} recibido.`,
  failedRow: (message) => `Error${SEP}${message}`,
  // Failures.
  failed: 'No se pudo completar',
  interrupted: 'Se interrumpió la transferencia',
  lost: 'Se perdió la conexión con la PC.',
  notAllowed: 'El navegador no lo permitió.',
  storageFull: 'No queda espacio en este dispositivo.',
  unreadable: 'No pude leer el archivo',
  notShared: 'No se pudo compartir',
  tapAgain: 'Archivo listo. Toca “Compartir” otra vez.',
  shareTooLarge: 'Archivo muy grande para Compartir. Usa “Guardar”.',
  shareFailed: 'No se pudo compartir. Usa “Guardar”.',
  // The "Textos" panel. The two limits say what the agent says when it refuses a text.
  noTexts: 'No hay textos.',
  send: 'Enviar',
  sending: 'Enviando…',
  copy: 'Copiar',
  copied: 'Copiado',
  copyByHand: 'Texto seleccionado: cópialo desde el menú.',
  open: 'Abrir',
  erase: 'Borrar',
  showAll: 'Ver todo',
  showLess: 'Ver menos',
  fromIPhone: 'Desde el iPhone',
  fromAndroid: 'Desde Android',
  fromPC: 'Desde la PC',
  fromOther: 'Desde otro equipo',
  emptyText: 'El texto está vacío',
  textTooLong: 'El texto es demasiado largo (máximo 64 KiB)',
  // What Android's share sheet hands over.
  sharedTextSent: 'Texto enviado a la PC.',
  shareLost: 'No llegó lo compartido. Compártelo otra vez.',
});

// What browsers report by the name of the error, where their own message would be English.
const BY_ERROR_NAME = Object.freeze({
  QuotaExceededError: T.storageFull,
  NotAllowedError: T.notAllowed,
  SecurityError: T.notAllowed,
  NotReadableError: T.unreadable,
  NotFoundError: T.unreadable,
});

// The Spanish text for any error: the page's own message (an error marked `own` carries one: the
// agent's "error" or a text of this table), the text for a browser's error of a known name, or
// the fallback.
export function spanish(err, fallback) {
  if (err && err.own) return err.message;
  const name = err && err.name;
  return Object.prototype.hasOwnProperty.call(BY_ERROR_NAME, name) ? BY_ERROR_NAME[name] : fallback;
}
