// Adapters by name: each listed port labelled with its USB identity, and the
// adapter used last found again, by its serial number when a replug moved it
// to another path.
import * as bridge from './bridge.js';
import { t } from './i18n.js';

const LAST_KEY = 'quorvane.adapter';
let infos = new Map();   // path -> { path, vendor, product, serial, vid, pid }

// The identities of the given paths; a bridge without the query leaves bare paths.
export async function refresh() {
  try {
    const doc = await bridge.get('portinfo');
    const list = (doc.result && doc.result.ports) || [];
    infos = new Map(list.map((p) => [p.path, p]));
  } catch (_) { infos = new Map(); }
}

// "product (vid:pid, serial) — path", or the bare path when the port has no USB identity.
export function label(path) {
  const p = infos.get(path);
  if (!p || !(p.product || p.vendor || p.vid)) return path;
  const ids = [p.vid || p.pid ? `${p.vid}:${p.pid}` : '', p.serial].filter(Boolean).join(', ');
  return `${p.product || p.vendor || t('ports.usbAdapter')}${ids ? ` (${ids})` : ''} — ${path}`;
}

export function remember(path) {
  const p = infos.get(path) || {};
  try {
    localStorage.setItem(LAST_KEY, JSON.stringify({ path, serial: p.serial || '', vid: p.vid || '', pid: p.pid || '' }));
  } catch (_) { /* storage off: nothing is remembered */ }
}

function last() {
  try { return JSON.parse(localStorage.getItem(LAST_KEY)) || null; } catch (_) { return null; }
}

// The listed port to offer first: the last adapter by serial number (and ids), else by path.
export function preferred(paths) {
  const l = last();
  if (!l) return '';
  if (l.serial) {
    const bySerial = paths.find((p) => {
      const i = infos.get(p);
      return i && i.serial === l.serial && (!l.vid || (i.vid === l.vid && i.pid === l.pid));
    });
    if (bySerial) return bySerial;
  }
  return paths.includes(l.path) ? l.path : '';
}
