// Owns every request to the bridge. The bridge carries out requests one at a
// time, in the order they reach it, so they go out strictly one after another
// from this single queue and no tab's command overtakes another's. As a shared worker it is the one queue and the one
// poller of every tab of the page, so all tabs see the same state and each
// answer goes back to the tab that asked; where shared workers do not exist
// each tab runs it as a dedicated worker. A worker also keeps polling in a
// hidden tab, whose own timers browsers throttle to about once a minute,
// while the bridge quits 15 seconds after the last request it saw.
'use strict';

const PREFIX = '/tuning/device?id=-1&';
const STATUS_TARGET = PREFIX + 'statusdevice';
const SILENCE_TARGET = PREFIX + 'silence';
const PORT_TARGET = PREFIX + 'portstate';
const JOURNAL_TARGET = PREFIX + 'getmessage';
const REQUEST_TIMEOUT_MS = 10000;
const DOWN_AFTER_FAILURES = 3;
const RETRY_DOWN_MS = 2000;

const queue = [];
const ports = new Set();
let busy = false;
let pollMs = 500;
let pollTimer = 0;
let statusQueued = false;
let failures = 0;
let down = false;
let stopped = false;
let journalAsker = null;   // the tab whose journal read runs
let journalQueued = false;
const shared = {};         // state every tab keeps in common (panel backup, pending origin)

function broadcast(msg) { for (const p of ports) p.postMessage(msg); }

async function send(job) {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), job.timeout || REQUEST_TIMEOUT_MS);
  try {
    const init = { method: job.method || 'GET', cache: 'no-store', signal: ctl.signal };
    if (job.body !== undefined) {
      init.body = job.body;
      init.headers = { 'Content-Type': job.contentType || 'application/octet-stream' };
    }
    const res = await fetch(job.target, init);
    if (job.as === 'bytes') {
      const data = await res.arrayBuffer();
      return { status: res.status, data, disposition: res.headers.get('Content-Disposition') || '' };
    }
    return { status: res.status, text: await res.text() };
  } finally {
    clearTimeout(timer);
  }
}

function noteSuccess() {
  failures = 0;
  if (down) { down = false; broadcast({ type: 'link', up: true }); }
}

function noteFailure(err) {
  failures += 1;
  if (!down && failures >= DOWN_AFTER_FAILURES) {
    down = true;
    broadcast({ type: 'link', up: false, error: String(err && err.message || err) });
  }
}

// After each status report: how long the panel has been silent (empty with
// no port open), which port is open and why the last open failed, and the
// journal once the bridge has it.
async function afterStatus(text) {
  let silence = '';
  try {
    const r = await send({ target: SILENCE_TARGET, timeout: 5000 });
    const m = /"silence_ms":"(\d*)"/.exec(r.text || '');
    silence = m ? m[1] : '';
  } catch (_) { silence = ''; }
  let portState = '';
  try {
    const r = await send({ target: PORT_TARGET, timeout: 5000 });
    if (r.status === 200) portState = r.text;
  } catch (_) { portState = ''; }
  broadcast({ type: 'status', text, silence, portState, at: Date.now() });
  if (/"rmsg":"2"/.test(text) && !journalQueued) {
    journalQueued = true;
    queue.unshift({ kind: 'journal', target: JOURNAL_TARGET });
  }
}

async function pump() {
  if (busy) return;
  const job = queue.shift();
  if (!job) return;
  busy = true;
  if (job.kind === 'status') statusQueued = false;
  try {
    const res = await send(job);
    noteSuccess();
    if (job.kind === 'status') await afterStatus(res.text);
    else if (job.kind === 'journal') {
      journalQueued = false;
      broadcast({ type: 'journal', text: res.text, asker: journalAsker });
      journalAsker = null;
    } else job.port.postMessage({ type: 'reply', id: job.id, ok: true, ...res }, res.data ? [res.data] : []);
  } catch (err) {
    noteFailure(err);
    if (job.kind === 'journal') journalQueued = false;
    else if (job.kind !== 'status') job.port.postMessage({ type: 'reply', id: job.id, ok: false, error: String(err && err.message || err) });
  }
  busy = false;
  if (job.after === 'stop') {
    stopped = true;
    clearTimeout(pollTimer);
    queue.length = 0;
    // Every tab learns it, also those that did not ask: nothing answers any more.
    down = true;
    broadcast({ type: 'stopped' });
    broadcast({ type: 'link', up: false, error: 'bridge stopped' });
    return;
  }
  pump();
}

function enqueue(job) {
  if (stopped) {
    if (job.port) job.port.postMessage({ type: 'reply', id: job.id, ok: false, error: 'bridge stopped' });
    return;
  }
  if (job.journal) journalAsker = job.tab;
  queue.push(job);
  pump();
}

function tick() {
  if (stopped) return;
  if (!statusQueued) {
    statusQueued = true;
    enqueue({ kind: 'status', target: STATUS_TARGET, timeout: 5000 });
  }
  pollTimer = setTimeout(tick, down ? RETRY_DOWN_MS : pollMs);
}

function onMessage(port, m) {
  if (m.type === 'request') enqueue({ ...m.job, port });
  else if (m.type === 'interval') pollMs = Math.max(100, m.ms | 0);
  else if (m.type === 'share') {
    shared[m.key] = m.value;
    broadcast({ type: 'shared', key: m.key, value: m.value });
  } else if (m.type === 'bye') ports.delete(port);
}

function attach(port) {
  ports.add(port);
  port.onmessage = (e) => onMessage(port, e.data);
  port.postMessage({ type: 'hello', shared, stopped, down });
}

if (typeof self.onconnect !== 'undefined' || (typeof SharedWorkerGlobalScope !== 'undefined' && self instanceof SharedWorkerGlobalScope)) {
  self.onconnect = (e) => { const p = e.ports[0]; attach(p); p.start(); };
} else {
  attach(self);
}

tick();
