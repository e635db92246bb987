// The step-by-step guide: each step is ticked off from what the bridge reports.
import '../framed.js';
import * as bridge from '../bridge.js';
import { statusWord, unsafeChars } from '../doc.js';
import { $, el, say, setProgress, busy, answerText } from '../dom.js';
import { t, translatePage } from '../i18n.js';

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
  say($('#m-bridge'), t('guide.bridgeAnswers'), 'ok');
  const ports = d.com || [];
  const sel = $('#g-port');
  if (sel.dataset.key !== ports.join('\n')) {
    sel.dataset.key = ports.join('\n');
    const keep = sel.value;
    sel.replaceChildren(...(ports.length ? ports.map((p) => el('option', { value: p, text: p })) : [el('option', { value: '', text: t('ports.none') })]));
    if (ports.includes(keep)) sel.value = keep;
  }
  pill.textContent = `${statusWord(s)}${port && s !== 1 ? ' — ' + port : ''}`;
  pill.dataset.state = s === 3 ? 'ok' : s === 1 ? 'idle' : 'busy';
  mark('panel', s >= 2 && s !== 10);
  if (s >= 2 && s !== 10) mark('port');
  if (s >= 2 && s !== 10) say($('#m-panel'), t('guide.model', { m: d.devtype || t('guide.notYet'), s: statusWord(s) }), 'ok');
  else say($('#m-panel'), '');
  if (s === 3) mark('login');
  if (s < 2) { mark('panel', false); mark('login', false); }
  if (reading) {
    if (s === 4) setProgress($('#g-read-bar'), d.progress.cfg);
    else {
      reading = false;
      if (s === 3) { setProgress($('#g-read-bar'), 100); mark('read'); say($('#m-read'), t('guide.readDone'), 'ok'); }
      else say($('#m-read'), t('guide.readStopped'), 'error');
    }
  }
  if (writing) {
    if (s === 5) setProgress($('#g-write-bar'), d.progress.cfg);
    else {
      writing = false;
      if (s === 3) { setProgress($('#g-write-bar'), 100); mark('edit'); say($('#m-write'), t('guide.written'), 'ok'); }
      else say($('#m-write'), t('guide.writeStopped'), 'error');
    }
  }
  const ready = d.statusready || {};
  if (journalWaiting && ready.rmsg === '2') {
    journalWaiting = false;
    bridge.get('getmessage').then((j) => {
      say($('#m-files'), t('guide.journal', { n: (j.result || []).length }), 'ok');
      mark('files');
      render();
    });
  }
  if (logWaiting && (ready.rlog === '2' || (s === 3 && ready.rlog === '0'))) {
    logWaiting = false;
    bridge.get('getlog&record=0&count=100').then((l) => {
      say($('#m-files'), t('guide.log', { n: (l.result && l.result.number) || 0 }), 'ok');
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
  if (!ans) { say(msgNode, t('common.noAnswer'), 'error'); return false; }
  if (ans.result !== 'ok') { say(msgNode, t('guide.failed', { what, a: answerText(ans) }), 'error'); return false; }
  return true;
}

function wire() {
  translatePage();
  $('#g-connect').addEventListener('click', (e) => busy(e.currentTarget, async () => {
    const p = $('#g-port').value;
    if (unsafeChars(p)) { say($('#m-port'), t('guide.badPort'), 'error'); return; }
    if (await cmd(11, '&com=' + p, $('#m-port'), t('guide.opening'))) {
      port = p;
      mark('port');
      say($('#m-port'), t('guide.open', { p }), 'ok');
      mark('done', false);
    }
    render();
  }));
  $('#g-login-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const pass = $('#g-pass').value;
    if (!pass || unsafeChars(pass)) { say($('#m-login'), t('guide.enterPass'), 'warn'); return; }
    busy($('#g-login'), async () => {
      say($('#m-login'), t('guide.checking'));
      const r = await bridge.login(pass, (n) => say($('#m-login'), t('guide.waitPanel', { n }))).catch(() => 'none');
      say($('#m-login'), r === 'none' ? t('common.noAnswer') : bridge.LOGIN_WORDS[r], r === 'ok' ? 'ok' : 'error');
      if (r === 'ok') { $('#g-pass').value = ''; mark('login'); render(); }
    });
  });
  $('#g-read').addEventListener('click', (e) => busy(e.currentTarget, async () => {
    if (await cmd(32, '', $('#m-read'), t('guide.reading'))) { reading = true; setProgress($('#g-read-bar'), 0); say($('#m-read'), t('guide.readingNow')); }
  }));
  $('#g-write').addEventListener('click', (e) => busy(e.currentTarget, async () => {
    if (await cmd(31, '', $('#m-write'), t('guide.writing'))) { writing = true; setProgress($('#g-write-bar'), 0); say($('#m-write'), t('guide.writingNow')); }
  }));
  $('#g-export').addEventListener('click', (e) => busy(e.currentTarget, async () => {
    try {
      bridge.saveBytes(await bridge.download('POST', 'cmd=2'), 'CONFIG.INI');
      say($('#m-files'), t('common.downloaded', { name: 'CONFIG.INI' }), 'ok');
      mark('files');
      render();
    } catch (err) { say($('#m-files'), t('guide.downloadFailed'), 'error'); }
  }));
  $('#g-journal').addEventListener('click', (e) => busy(e.currentTarget, async () => {
    if (await cmd(91, '', $('#m-files'), t('guide.readingJournal'))) { journalWaiting = true; say($('#m-files'), t('rec.jReading')); }
  }));
  $('#g-log').addEventListener('click', (e) => busy(e.currentTarget, async () => {
    if (await cmd(81, '', $('#m-files'), t('guide.readingLog'))) { logWaiting = true; say($('#m-files'), t('rec.lReading')); }
  }));
  $('#g-disconnect').addEventListener('click', (e) => busy(e.currentTarget, async () => {
    if (await cmd(11, '', $('#m-done'), t('guide.disconnecting'))) {
      mark('done');
      port = '';
      say($('#m-done'), t('guide.disconnected'), 'ok');
      render();
    }
  }));
  $('#g-port').addEventListener('change', () => { $('#g-connect').disabled = !$('#g-port').value; });
  bridge.onStatus(onStatus);
  bridge.onLink((up) => {
    if (up) return;
    mark('bridge', false);
    say($('#m-bridge'), t('guide.bridgeDown'), 'error');
    $('#g-link').textContent = t('link.notAnswering');
    $('#g-link').dataset.state = 'down';
    render();
  });
  setProgress($('#g-read-bar'), 0, '');
  setProgress($('#g-write-bar'), 0, '');
  render();
}

wire();
