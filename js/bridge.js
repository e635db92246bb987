// Main-thread side of the request queue that runs in worker.js.
import { parseLoose } from './doc.js';

export const PREFIX = '/tuning/device?id=-1&';

const worker = new Worker('/worker.js');
const pending = new Map();
let nextId = 1;
const statusListeners = [];
const linkListeners = [];

worker.onmessage = (e) => {
  const m = e.data;
  if (m.type === 'status') {
    let doc = null;
    try { doc = parseLoose(m.text).result; } catch (_) { doc = null; }
    for (const f of statusListeners) f(doc);
  } else if (m.type === 'link') {
    for (const f of linkListeners) f(m.up, m.error);
  } else if (m.type === 'reply') {
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.ok) p.resolve(m); else p.reject(new Error(m.error));
  }
};

export function onStatus(f) { statusListeners.push(f); }
export function onLink(f) { linkListeners.push(f); }

function request(job, transfer = []) {
  const id = nextId++;
  job.id = id;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    worker.postMessage({ type: 'request', job }, transfer);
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

export function setPollInterval(ms) { worker.postMessage({ type: 'interval', ms }); }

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
  ok: 'Access granted.',
  refused: 'Password refused by the panel.',
  timeout: 'Password timed out: the panel did not grant access in time. Check the cable and try again.',
};
