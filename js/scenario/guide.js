// The step-by-step guide: each step is ticked off from what the bridge reports.
import * as bridge from '../bridge.js';
import { statusWord, unsafeChars } from '../doc.js';
import { $, el, say, setProgress, busy, answerText } from '../dom.js';

const STEPS = ['bridge', 'port', 'panel', 'login', 'read', 'edit', 'files', 'done'];
const done = new Set();
let doc = null;
let reading = false;
let writing = false;
let port = '';
let journalWaiting = false;
let logWaiting = false;

function mark(step, ok = true) {
  if (ok) done.add(step); else done.delete(step);
}

function render() {
  let current = '';
  for (const s of STEPS) {
    const li = document.getElementById('step-' + s);
    li.classList.toggle('done', done.has(s));
    if (!current && !done.has(s)) current = s;
    li.classList.toggle('current', current === s);
  }
}

function onStatus(d) {
  if (!d) return;
  doc = d;
  const s = Number(d.status);
  const pill = $('#g-link');
  mark('bridge');
  say($('#m-bridge'), 'The bridge answers.', 'ok');
  const ports = d.com || [];
  const sel = $('#g-port');
  if (sel.dataset.key !== ports.join('\n')) {
    sel.dataset.key = ports.join('\n');
    const keep = sel.value;
    sel.replaceChildren(...(ports.length ? ports.map((p) => el('option', { value: p, text: p })) : [el('option', { value: '', text: '(no port found)' })]));
    if (ports.includes(keep)) sel.value = keep;
  }
  pill.textContent = `${statusWord(s)}${port && s !== 1 ? ' — ' + port : ''}`;
  pill.dataset.state = s === 3 ? 'ok' : s === 1 ? 'idle' : 'busy';
  mark('panel', s >= 2 && s !== 10);
  if (s >= 2 && s !== 10) mark('port');
  if (s >= 2 && s !== 10) say($('#m-panel'), `Model ${d.devtype || '(not reported yet)'}: ${statusWord(s)}.`, 'ok');
  else say($('#m-panel'), '');
  if (s === 3) mark('login');
  if (s < 2) { mark('panel', false); mark('login', false); }
  if (reading) {
    if (s === 4) setProgress($('#g-read-bar'), d.progress.cfg);
    else {
      reading = false;
      if (s === 3) { setProgress($('#g-read-bar'), 100); mark('read'); say($('#m-read'), 'Configuration read.', 'ok'); }
      else say($('#m-read'), 'The reading stopped: the link changed.', 'error');
    }
  }
  if (writing) {
    if (s === 5) setProgress($('#g-write-bar'), d.progress.cfg);
    else {
      writing = false;
      if (s === 3) { setProgress($('#g-write-bar'), 100); mark('edit'); say($('#m-write'), 'Changes written to the panel.', 'ok'); }
      else say($('#m-write'), 'The writing stopped: the link changed.', 'error');
    }
  }
  const ready = d.statusready || {};
  if (journalWaiting && ready.rmsg === '2') {
    journalWaiting = false;
    bridge.get('getmessage').then((j) => {
      say($('#m-files'), `Event journal: ${(j.result || []).length} event(s). See the full interface for the table.`, 'ok');
      mark('files');
      render();
    });
  }
  if (logWaiting && (ready.rlog === '2' || (s === 3 && ready.rlog === '0'))) {
    logWaiting = false;
    bridge.get('getlog&record=0&count=100').then((l) => {
      say($('#m-files'), `Device log: ${(l.result && l.result.number) || 0} record(s) on the first page.`, 'ok');
      mark('files');
      render();
    });
  }
  const access = s === 3;
  $('#g-connect').disabled = !sel.value;
  $('#g-login').disabled = !(s === 2 || s === 3 || s === 9);
  for (const id of ['#g-read', '#g-write', '#g-journal', '#g-log']) $(id).disabled = !access || reading || writing;
  render();
}

async function cmd(n, params, msgNode, what) {
  const ans = await bridge.command(n, params).catch(() => null);
  if (!ans) { say(msgNode, 'The bridge did not answer.', 'error'); return false; }
  if (ans.result !== 'ok') { say(msgNode, `${what} failed. ${answerText(ans)}`, 'error'); return false; }
  return true;
}

function wire() {
  $('#g-connect').addEventListener('click', (e) => busy(e.currentTarget, async () => {
    const p = $('#g-port').value;
    if (unsafeChars(p)) { say($('#m-port'), 'This port name cannot be sent.', 'error'); return; }
    if (await cmd(11, '&com=' + p, $('#m-port'), 'Opening the port')) {
      port = p;
      mark('port');
      say($('#m-port'), `${p} is open.`, 'ok');
      mark('done', false);
    }
    render();
  }));
  $('#g-login-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const pass = $('#g-pass').value;
    if (!pass || unsafeChars(pass)) { say($('#m-login'), 'Enter the password (letters, digits and simple signs only).', 'warn'); return; }
    busy($('#g-login'), async () => {
      say($('#m-login'), 'Checking the password…');
      const r = await bridge.login(pass, (n) => say($('#m-login'), `Waiting for the panel… (${n})`)).catch(() => 'none');
      say($('#m-login'), r === 'none' ? 'The bridge did not answer.' : bridge.LOGIN_WORDS[r], r === 'ok' ? 'ok' : 'error');
      if (r === 'ok') { $('#g-pass').value = ''; mark('login'); render(); }
    });
  });
  $('#g-read').addEventListener('click', (e) => busy(e.currentTarget, async () => {
    if (await cmd(32, '', $('#m-read'), 'Reading')) { reading = true; setProgress($('#g-read-bar'), 0); say($('#m-read'), 'Reading…'); }
  }));
  $('#g-write').addEventListener('click', (e) => busy(e.currentTarget, async () => {
    if (await cmd(31, '', $('#m-write'), 'Writing')) { writing = true; setProgress($('#g-write-bar'), 0); say($('#m-write'), 'Writing…'); }
  }));
  $('#g-export').addEventListener('click', (e) => busy(e.currentTarget, async () => {
    try {
      bridge.saveBytes(await bridge.download('POST', 'cmd=2'), 'CONFIG.INI');
      say($('#m-files'), 'CONFIG.INI downloaded.', 'ok');
      mark('files');
      render();
    } catch (err) { say($('#m-files'), 'The download failed.', 'error'); }
  }));
  $('#g-journal').addEventListener('click', (e) => busy(e.currentTarget, async () => {
    if (await cmd(91, '', $('#m-files'), 'Reading the journal')) { journalWaiting = true; say($('#m-files'), 'Reading the event journal…'); }
  }));
  $('#g-log').addEventListener('click', (e) => busy(e.currentTarget, async () => {
    if (await cmd(81, '', $('#m-files'), 'Reading the log')) { logWaiting = true; say($('#m-files'), 'Reading the device log…'); }
  }));
  $('#g-disconnect').addEventListener('click', (e) => busy(e.currentTarget, async () => {
    if (await cmd(11, '', $('#m-done'), 'Disconnecting')) {
      mark('done');
      port = '';
      say($('#m-done'), 'Disconnected. You can unplug the adapter and close the page.', 'ok');
      render();
    }
  }));
  $('#g-port').addEventListener('change', () => { $('#g-connect').disabled = !$('#g-port').value; });
  bridge.onStatus(onStatus);
  bridge.onLink((up) => {
    if (up) return;
    mark('bridge', false);
    say($('#m-bridge'), 'The bridge does not answer: it has stopped. Start it again from its terminal.', 'error');
    $('#g-link').textContent = 'Bridge not answering';
    $('#g-link').dataset.state = 'down';
    render();
  });
  setProgress($('#g-read-bar'), 0, '');
  setProgress($('#g-write-bar'), 0, '');
  render();
}

wire();
