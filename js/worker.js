// Owns every request to the bridge. The bridge serves one connection at a
// time with a backlog of 1, so requests go out strictly one after another
// from this single queue. It lives in a dedicated worker because browsers
// throttle the timers of hidden tabs to about once a minute, and the bridge
// quits 15 seconds after the last request it saw.
'use strict';

const STATUS_TARGET = '/tuning/device?id=-1&statusdevice';
const REQUEST_TIMEOUT_MS = 10000;
const DOWN_AFTER_FAILURES = 3;
const RETRY_DOWN_MS = 2000;

const queue = [];
let busy = false;
let pollMs = 500;
let pollTimer = 0;
let statusQueued = false;
let failures = 0;
let down = false;
let stopped = false;

function post(msg) { self.postMessage(msg); }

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
  if (down) { down = false; post({ type: 'link', up: true }); }
}

function noteFailure(err) {
  failures += 1;
  if (!down && failures >= DOWN_AFTER_FAILURES) {
    down = true;
    post({ type: 'link', up: false, error: String(err && err.message || err) });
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
    if (job.kind === 'status') post({ type: 'status', text: res.text, httpStatus: res.status });
    else post({ type: 'reply', id: job.id, ok: true, ...res }, res.data ? [res.data] : []);
  } catch (err) {
    noteFailure(err);
    if (job.kind !== 'status') post({ type: 'reply', id: job.id, ok: false, error: String(err && err.message || err) });
  }
  busy = false;
  if (job.after === 'stop') { stopped = true; clearTimeout(pollTimer); queue.length = 0; return; }
  pump();
}

function enqueue(job) {
  if (stopped) {
    if (job.kind !== 'status') post({ type: 'reply', id: job.id, ok: false, error: 'bridge stopped' });
    return;
  }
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

self.onmessage = (e) => {
  const m = e.data;
  if (m.type === 'request') enqueue(m.job);
  else if (m.type === 'interval') pollMs = Math.max(100, m.ms | 0);
};

tick();
