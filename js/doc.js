// Reading and writing the bridge's documents. The bridge copies panel texts
// into its JSON without escaping, so a stray quote or backslash from the
// panel must not make a whole document unreadable.
import { t } from './i18n.js';

export function statusWord(code) {
  return code >= 1 && code <= 11 ? t(`statusCode.${code}`) : t('statusCode.unknown', { code });
}

// JSON.parse first; on failure a lenient reader that closes a string only at
// a quote followed by what may follow a JSON string.
export function parseLoose(text) {
  try { return JSON.parse(text); } catch (_) { /* fall through */ }
  let i = 0;
  const s = String(text);
  const ws = () => { while (i < s.length && ' \t\r\n'.includes(s[i])) i++; };
  const closes = (j) => {
    let k = j + 1;
    while (k < s.length && ' \t\r\n'.includes(s[k])) k++;
    if (k >= s.length) return true;
    const c = s[k];
    if (c === '}' || c === ']') return true;
    if (c === ':' || c === ',') {
      let m = k + 1;
      while (m < s.length && ' \t\r\n'.includes(s[m])) m++;
      return m >= s.length || '"{[-0123456789tfn'.includes(s[m]);
    }
    return false;
  };
  const str = () => {
    i++;
    let out = '';
    while (i < s.length) {
      const c = s[i];
      if (c === '\\' && i + 1 < s.length && '"\\/'.includes(s[i + 1])) { out += s[i + 1]; i += 2; continue; }
      if (c === '"' && closes(i)) { i++; return out; }
      out += c; i++;
    }
    return out;
  };
  const val = () => {
    ws();
    const c = s[i];
    if (c === '{') {
      i++; const o = {};
      for (;;) {
        ws();
        if (s[i] === '}') { i++; return o; }
        if (s[i] !== '"') throw new Error('bad document');
        const k = str(); ws();
        if (s[i] !== ':') throw new Error('bad document');
        i++; o[k] = val(); ws();
        if (s[i] === ',') { i++; continue; }
        if (s[i] === '}') { i++; return o; }
        throw new Error('bad document');
      }
    }
    if (c === '[') {
      i++; const a = [];
      for (;;) {
        ws();
        if (s[i] === ']') { i++; return a; }
        a.push(val()); ws();
        if (s[i] === ',') { i++; continue; }
        if (s[i] === ']') { i++; return a; }
        throw new Error('bad document');
      }
    }
    if (c === '"') return str();
    const m = /^(-?\d+(\.\d+)?([eE][-+]?\d+)?|true|false|null)/.exec(s.slice(i));
    if (!m) throw new Error('bad document');
    i += m[0].length;
    return JSON.parse(m[0]);
  };
  return val();
}

// --- configuration -------------------------------------------------------

function isDigitKey(key) { return key.length >= 3 && key[2] >= '0' && key[2] <= '9'; }

// The family decides how the bridge cuts a value into subvalues and how it
// puts them together again.
export function configFamily(key) {
  const d = isDigitKey(key);
  if (d && key.includes('ua')) return 'ua';
  if (d && key.includes('rl')) return 'rl';
  if (d && key.includes('ss')) return 'ss';
  if (d && key.includes('sr')) return 'text';
  if (key === 'ws' || key === 'wk' || key === 'vantrel') return 'text';
  if (d && key.includes('wa')) return 'wa';
  if (key === 'hs') return 'hs';
  return 'plain';
}

export function keyGroup(key) {
  const g = key.replace(/[0-9]+/g, '');
  return g || '#';
}

// Every subvalue travels JSON-escaped, whatever its family.
function unescapeJson(v) {
  // Most values carry no escape: they read as they stand (the editor shows thousands at once).
  if (!v.includes('\\')) return v;
  try { return JSON.parse(`"${v}"`); } catch { return v.replace(/\\(["\\])/g, '$1'); }
}
function escapeJson(v) { return JSON.stringify(String(v)).slice(1, -1); }

// The items exactly as the bridge wrote them: subvalues stay in their wire
// form so that an unchanged subvalue goes back byte for byte.
export function parseConfigItems(text) {
  const items = [];
  const chunks = String(text).split('{"key":"');
  for (let c = 1; c < chunks.length; c++) {
    const chunk = chunks[c];
    const k = chunk.indexOf('","subvalues":[');
    if (k < 0) continue;
    const key = chunk.slice(0, k);
    const wire = [];
    let p = k;
    for (;;) {
      const a = chunk.indexOf('{"value":"', p);
      if (a < 0) break;
      const b = chunk.indexOf('","index":', a + 10);
      if (b < 0) break;
      wire.push(chunk.slice(a + 10, b));
      p = b + 10;
    }
    items.push({ key, wire });
  }
  return items;
}

// What the user sees and edits for one subvalue.
export function displayValue(family, index, wire) { return unescapeJson(wire); }

export function wireValue(family, index, shown) { return escapeJson(shown); }

// A setting is one line at the panel.
export function checkValue(shown) {
  if (/[\r\n]/.test(shown)) return t('cfg.noLineBreaks');
  return '';
}

// Subvalues as they go back to the bridge. A setting of the wa family would
// come back as "name.a.b", which loses its quoted form, so it is sent as one
// subvalue already put together: "name",a,b.
export function outgoingSubvalues(key, wires) {
  if (configFamily(key) === 'wa' && wires.length === 3) {
    const [name, a, b] = wires.map(unescapeJson);
    const tail = (a === '' && b === '') ? '' : `,${a},${b}`;
    return [escapeJson(`"${name}"${tail}`)];
  }
  return wires;
}

export function configBody(items) {
  const parts = items.map(({ key, wires }) => {
    const subs = outgoingSubvalues(key, wires)
      .map((v, n) => `{"value":"${v}","index":${n + 1}}`).join(',');
    // A key that needs no escape (every key a panel uses) goes out as it stands.
    return `{"key":"${escapeJson(key)}","subvalues":[${subs}]}`;
  });
  return `{"config":[${parts.join(',')}]}`;
}

// --- uploads -------------------------------------------------------------

// Configuration files travel as text: each byte 0x80-0xFF in its two-byte
// form, which the bridge turns back into the file's bytes.
export function encodeUpload(bytes) {
  const src = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let extra = 0;
  for (const b of src) if (b >= 0x80) extra++;
  const out = new Uint8Array(src.length + extra);
  let j = 0;
  for (const b of src) {
    if (b < 0x80) out[j++] = b;
    else if (b < 0xC0) { out[j++] = 0xC2; out[j++] = b; }
    else { out[j++] = 0xC3; out[j++] = b - 0x40; }
  }
  return out;
}

// Query values reach the bridge as they stand in the target, without
// percent-decoding, so only characters that the browser leaves alone are safe.
const SAFE_VALUE = /^[A-Za-z0-9\-._~!$()*+,;=:@/]*$/;
export function unsafeChars(value) {
  return SAFE_VALUE.test(value) ? '' : [...new Set(value.replace(/[A-Za-z0-9\-._~!$()*+,;=:@/]/g, ''))].join('');
}

// The disk path is the one value the bridge percent-decodes.
export function encodeDrive(path) {
  return Array.from(new TextEncoder().encode(path), (b) => {
    const c = String.fromCharCode(b);
    return /[A-Za-z0-9\-._~/]/.test(c) ? c : '%' + b.toString(16).toUpperCase().padStart(2, '0');
  }).join('');
}
