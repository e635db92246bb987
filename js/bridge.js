// Main-thread side of the request queue that runs in worker.js.
import { parseLoose } from './doc.js';
import { t } from './i18n.js';

export const PREFIX = '/tuning/device?id=-1&';

// One shared worker for every tab of the page; a dedicated one where shared
// workers do not exist. Both speak through the same kind of port.
const TAB = Math.random().toString(36).slice(2);
let port;
if (typeof SharedWorker === 'function') {
  port = new SharedWorker('/worker.js', { name: 'quorvane' }).port;
  port.start();
} else {
  port = new Worker('/worker.js');
}
export const sharedQueue = typeof SharedWorker === 'function';
const pending = new Map();
let nextId = 1;
const statusListeners = [];
const linkListeners = [];
const journalListeners = [];
const sharedListeners = [];
const helloListeners = [];
const stoppedListeners = [];
export const shared = {};

port.onmessage = (e) => {
  const m = e.data;
  if (m.type === 'status') {
    let doc = null;
    try { doc = parseLoose(m.text).result; } catch (_) { doc = null; }
    const silence = m.silence === '' || m.silence === undefined ? null : Number(m.silence);
    let portState = null;
    try { portState = m.portState ? parseLoose(m.portState).result || null : null; } catch (_) { portState = null; }
    for (const f of statusListeners) f(doc, silence, portState);
  } else if (m.type === 'link') {
    for (const f of linkListeners) f(m.up, m.error);
  } else if (m.type === 'reply') {
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.ok) p.resolve(m); else p.reject(new Error(m.error));
  } else if (m.type === 'journal') {
    let doc = null;
    try { doc = parseLoose(m.text); } catch (_) { doc = null; }
    for (const f of journalListeners) f(doc, m.asker === TAB);
  } else if (m.type === 'hello') {
    Object.assign(shared, m.shared);
    for (const f of helloListeners) f(m.shared);
    for (const [k, v] of Object.entries(m.shared)) for (const f of sharedListeners) f(k, v);
  } else if (m.type === 'stopped') {
    for (const f of stoppedListeners) f();
  } else if (m.type === 'shared') {
    shared[m.key] = m.value;
    for (const f of sharedListeners) f(m.key, m.value);
  }
};
addEventListener('pagehide', () => port.postMessage({ type: 'bye' }));

export function onJournal(f) { journalListeners.push(f); }
export function onShared(f) { sharedListeners.push(f); }
export function onHello(f) { helloListeners.push(f); }
export function onStopped(f) { stoppedListeners.push(f); }
// State every tab keeps in common, such as the panel's backup.
export function share(key, value) { shared[key] = value; port.postMessage({ type: 'share', key, value }); }

export function onStatus(f) { statusListeners.push(f); }
export function onLink(f) { linkListeners.push(f); }

function request(job, transfer = []) {
  const id = nextId++;
  job.id = id;
  job.tab = TAB;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    port.postMessage({ type: 'request', job }, transfer);
  });
}

// The bridge's answer envelope: { result, description } or a document.
export async function get(query) {
  const r = await request({ target: PREFIX + query });
  if (r.status !== 200) throw new Error(`HTTP ${r.status}`);
  if (r.text === '') return { result: '', description: '' };
  return parseLoose(r.text);
}

export async function getText(query) {
  const r = await request({ target: PREFIX + query });
  return r.text;
}

export async function command(n, params = '') {
  if (n === 91) {
    const r = await request({ target: `${PREFIX}cmd=91${params}`, journal: true });
    return r.text === '' ? { result: '', description: '' } : parseLoose(r.text);
  }
  return get(`cmd=${n}${params}`);
}

export async function download(method, query) {
  const r = await request({ method, target: PREFIX + query, as: 'bytes', body: method === 'POST' ? new Uint8Array(0) : undefined });
  if (r.status !== 200) throw new Error(`HTTP ${r.status}`);
  return r.data;
}

export async function upload(query, bytes, timeout = 30000) {
  const body = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const r = await request({ method: 'POST', target: PREFIX + query, body, timeout }, []);
  if (r.status !== 200) throw new Error(`HTTP ${r.status}`);
  return parseLoose(r.text);
}

export async function postText(query, text) {
  const r = await request({ method: 'POST', target: PREFIX + query, body: text, contentType: 'application/json; charset=utf-8' });
  if (r.status !== 200) throw new Error(`HTTP ${r.status}`);
  return parseLoose(r.text);
}

export async function exitBridge() {
  return request({ target: PREFIX + 'exit', after: 'stop' });
}

export function setPollInterval(ms) { port.postMessage({ type: 'interval', ms }); }

export function saveBytes(data, name, type = 'text/plain') {
  const url = URL.createObjectURL(new Blob([data], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// The password handshake: the password once, then "&continue" polls for as
// long as the bridge answers continue. The bridge gives up on the twelfth
// poll, so an error after eleven polls means the wait ran out.
export async function login(pass, onPoll = () => {}, pollMs = 1000) {
  let polls = 0;
  let ans = await command(12, '&pass=' + pass);
  while (ans.result === 'continue') {
    polls += 1;
    onPoll(polls);
    await new Promise((r) => setTimeout(r, pollMs));
    ans = await command(12, '&pass=' + pass + '&continue');
  }
  if (ans.result === 'ok') return 'ok';
  return polls >= 11 ? 'timeout' : 'refused';
}

export const LOGIN_WORDS = {
  ok: t('login.ok'),
  refused: t('login.refused'),
  timeout: t('login.timeout'),
};
