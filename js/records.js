// Event journal and device log tabs.
import * as bridge from './bridge.js';
import { $, el, say, progressBar, busy, answerText, transferBar } from './dom.js';

let app;
const PAGE = 100;
const j = { waiting: false, events: [], fetched: false };
let jBar; let lBar;
const lg = { waiting: false, start: 0, rows: [], number: 0 };
const ui = {};

// --- journal ---------------------------------------------------------------

function buildJournal() {
  const root = $('#tab-journal');
  ui.jRead = el('button', { type: 'button', id: 'journal-read', text: 'Read journal from panel' });
  ui.jBar = progressBar('journal-progress');
  ui.jSave = el('button', { type: 'button', id: 'journal-download', class: 'secondary', text: 'Download as text' });
  ui.jMsg = el('p', { class: 'msg', id: 'journal-msg', 'aria-live': 'polite' });
  ui.jText = el('input', { type: 'search', id: 'journal-filter', placeholder: 'search text or code', spellcheck: 'false' });
  ui.jKind = el('select', { id: 'journal-kind' },
    el('option', { value: '', text: 'events and restores' }),
    el('option', { value: 'E', text: 'events only' }),
    el('option', { value: 'R', text: 'restores only' }));
  ui.jPart = el('input', { type: 'number', id: 'journal-part', min: '0', placeholder: 'partition', class: 'num' });
  ui.jZone = el('input', { type: 'number', id: 'journal-zone', min: '0', placeholder: 'zone', class: 'num' });
  ui.jCount = el('span', { class: 'count', id: 'journal-count' });
  ui.jBody = el('tbody');
  root.append(
    el('div', { class: 'toolbar' }, ui.jRead, ui.jBar, ui.jSave),
    ui.jMsg,
    el('div', { class: 'toolbar filters' }, el('span', { text: 'Filter:' }), ui.jText, ui.jKind, ui.jPart, ui.jZone, ui.jCount),
    el('table', { class: 'grid', id: 'journal-table' },
      el('thead', {}, el('tr', {}, ...['No.', 'Date', 'Time', 'Event', 'Description', 'Partition', 'Zone', 'User', 'Expander', 'Radio device']
        .map((h) => el('th', { text: h })))),
      ui.jBody));
  ui.jRead.addEventListener('click', () => busy(ui.jRead, readJournal));
  ui.jSave.addEventListener('click', () => busy(ui.jSave, () => saveFile(92, 'events.txt', ui.jMsg)));
  for (const f of [ui.jText, ui.jKind, ui.jPart, ui.jZone]) f.addEventListener('input', renderJournal);
  jBar = transferBar(ui.jBar);
  renderJournal();
}

async function readJournal() {
  const ans = await bridge.command(91).catch(() => null);
  if (!ans) { say(ui.jMsg, 'The bridge did not answer.', 'error'); return; }
  if (ans.result !== 'ok') { say(ui.jMsg, `Cannot read the journal. ${answerText(ans)}`, 'error'); return; }
  j.waiting = true;
  jBar.start(app.doc && (app.doc.progress || {}).msg);
  say(ui.jMsg, 'Reading the event journal from the panel…');
}

// The shared queue fetches the journal once the bridge has it and hands it to
// every tab; the tab that asked says so.
function gotJournal(doc, mine) {
  if (!doc) return;
  j.events = Array.isArray(doc.result) ? doc.result : [];
  j.fetched = true;
  if (mine || j.waiting) { jBar.done(); say(ui.jMsg, `${j.events.length} event(s) read.`, 'ok'); } else say(ui.jMsg, `${j.events.length} event(s) read from the panel in another tab of this page.`, 'ok');
  j.waiting = false;
  renderJournal();
}

function renderJournal() {
  const text = ui.jText.value.trim().toLowerCase();
  const kind = ui.jKind.value;
  const part = ui.jPart.value;
  const zone = ui.jZone.value;
  const rows = j.events.filter((e) => (!kind || String(e.event || '').startsWith(kind))
    && (part === '' || Number(e.part) === Number(part))
    && (zone === '' || Number(e.zona) === Number(zone))
    && (!text || `${e.event} ${e.text} ${e.date} ${e.time} ${e.id}`.toLowerCase().includes(text)));
  ui.jCount.textContent = j.events.length ? `${rows.length} of ${j.events.length}` : '';
  if (!rows.length) {
    ui.jBody.replaceChildren(el('tr', {}, el('td', { colspan: '10', class: 'empty', text: j.events.length ? 'No event matches the filter.' : 'No events read yet.' })));
    return;
  }
  ui.jBody.replaceChildren(...rows.map((e) => el('tr', { class: String(e.event || '').startsWith('E') ? 'ev-event' : 'ev-restore' },
    el('td', { text: e.id }), el('td', { text: e.date }), el('td', { text: e.time }),
    el('td', { class: 'code', text: e.event }), el('td', { text: e.text || '(no description)' }),
    el('td', { text: e.part }), el('td', { text: e.zona }), el('td', { text: e.user }),
    el('td', { text: e.ext === '0' ? '' : e.ext }), el('td', { text: e.rnet === '0' ? '' : e.rnet }))));
}

// --- device log ------------------------------------------------------------

function buildLog() {
  const root = $('#tab-log');
  ui.lRead = el('button', { type: 'button', id: 'log-read', text: 'Read log from panel' });
  ui.lStop = el('button', { type: 'button', id: 'log-stop', class: 'secondary', text: 'Stop reading' });
  ui.lBar = progressBar('log-progress');
  ui.lSave = el('button', { type: 'button', id: 'log-download', class: 'secondary', text: 'Download as text' });
  ui.lMsg = el('p', { class: 'msg', id: 'log-msg', 'aria-live': 'polite' });
  ui.lPrev = el('button', { type: 'button', id: 'log-prev', class: 'secondary', text: '‹ Previous' });
  ui.lNext = el('button', { type: 'button', id: 'log-next', class: 'secondary', text: 'Next ›' });
  ui.lPage = el('span', { class: 'count', id: 'log-page' });
  ui.lLevel = el('select', { id: 'log-level' },
    el('option', { value: '', text: 'all levels' }),
    el('option', { value: 'ER', text: 'errors' }),
    el('option', { value: 'WNG', text: 'warnings' }),
    el('option', { value: 'MS', text: 'messages' }));
  ui.lBody = el('tbody');
  root.append(
    el('div', { class: 'toolbar' }, ui.lRead, ui.lStop, ui.lBar, ui.lSave),
    ui.lMsg,
    el('div', { class: 'toolbar' }, ui.lPrev, ui.lPage, ui.lNext, el('span', { class: 'sep' }), ui.lLevel),
    el('table', { class: 'grid', id: 'log-table' },
      el('thead', {}, el('tr', {}, ...['Date', 'Time', 'Level', 'Text'].map((h) => el('th', { text: h })))),
      ui.lBody));
  ui.lRead.addEventListener('click', () => busy(ui.lRead, readLog));
  ui.lStop.addEventListener('click', () => busy(ui.lStop, stopLog));
  ui.lSave.addEventListener('click', () => busy(ui.lSave, () => saveFile(84, 'log.txt', ui.lMsg)));
  ui.lPrev.addEventListener('click', () => busy(ui.lPrev, () => fetchLog(Math.max(0, lg.start - PAGE))));
  ui.lNext.addEventListener('click', () => busy(ui.lNext, () => fetchLog(lg.start + PAGE)));
  ui.lLevel.addEventListener('input', renderLog);
  lBar = transferBar(ui.lBar);
  renderLog();
}

async function readLog() {
  const ans = await bridge.command(81).catch(() => null);
  if (!ans) { say(ui.lMsg, 'The bridge did not answer.', 'error'); return; }
  if (ans.result !== 'ok') { say(ui.lMsg, `Cannot read the log. ${answerText(ans)}`, 'error'); return; }
  lg.waiting = true;
  lBar.start(app.doc && (app.doc.progress || {}).log);
  say(ui.lMsg, 'Reading the device log from the panel…');
}

async function stopLog() {
  const ans = await bridge.command(82).catch(() => null);
  if (!ans) { say(ui.lMsg, 'The bridge did not answer.', 'error'); return; }
  lg.waiting = false;
  lBar.fail();
  await fetchLog(0);
  say(ui.lMsg, 'Reading stopped; the records received so far are shown.', 'warn');
}

async function fetchLog(start) {
  let doc;
  try { doc = await bridge.get(`getlog&record=${start}&count=${PAGE}`); } catch (e) { say(ui.lMsg, 'The bridge did not answer.', 'error'); return; }
  const r = doc.result || {};
  lg.start = start;
  lg.number = Number(r.number) || 0;
  lg.rows = Array.isArray(r.log) ? r.log : [];
  renderLog();
}

function level(type) { return type === 'ER' ? 'ER' : type === 'MS' ? 'MS' : 'WNG'; }
const LEVEL_WORDS = { ER: 'error', MS: 'message', WNG: 'warning' };

function renderLog() {
  const want = ui.lLevel.value;
  const rows = lg.rows.filter((r) => !want || level(r.type) === want);
  const covered = Math.max(0, lg.number);
  ui.lPage.textContent = covered ? `records ${lg.start + 1}–${lg.start + covered}` : (lg.start ? 'no more records' : '');
  ui.lPrev.disabled = lg.start === 0;
  ui.lNext.disabled = lg.number < PAGE;
  if (!rows.length) {
    ui.lBody.replaceChildren(el('tr', {}, el('td', { colspan: '4', class: 'empty', text: lg.rows.length ? 'No record of this level on this page.' : 'No log records read yet.' })));
    return;
  }
  ui.lBody.replaceChildren(...rows.map((r) => {
    const lv = level(r.type);
    return el('tr', { class: 'lv-' + lv.toLowerCase() },
      el('td', { text: r.date }), el('td', { text: r.time }),
      el('td', { class: 'level', text: LEVEL_WORDS[lv], title: r.type }), el('td', { text: r.text }));
  }));
}

// --- shared ----------------------------------------------------------------

async function saveFile(cmd, name, msg) {
  try {
    const data = await bridge.download('GET', `cmd=${cmd}&name=${name}`);
    bridge.saveBytes(data, name);
    say(msg, `${name} downloaded.`, 'ok');
  } catch (e) { say(msg, `Download failed: ${e.message}`, 'error'); }
}

export function init(a) { app = a; buildJournal(); buildLog(); bridge.onJournal(gotJournal); }

export function onStatus(doc) {
  const s = Number(doc.status);
  const ready = doc.statusready || {};
  const p = doc.progress || {};
  if (j.waiting) {
    if (s === 7) jBar.show(p.msg);
    else if (s < 3) { j.waiting = false; jBar.fail(); say(ui.jMsg, 'Reading stopped: the link to the panel was lost.', 'error'); }
  }
  if (lg.waiting) {
    const max = Number(p.logmax) || 0;
    if (ready.rlog === '2') {
      lg.waiting = false;
      lBar.done();
      fetchLog(0).then(() => say(ui.lMsg, `Log read: ${max || lg.number} record(s).`, 'ok'));
    } else if (s === 6) lBar.show(p.log, max ? `${p.log} % of ${max}` : `${p.log} %`);
    else if (s === 3 && ready.rlog === '0') {
      lg.waiting = false;
      lBar.done();
      fetchLog(0).then(() => say(ui.lMsg, lg.rows.length ? 'Log reading ended.' : 'The panel reports an empty log.', 'ok'));
    } else if (s < 3) { lg.waiting = false; lBar.fail(); say(ui.lMsg, 'Reading stopped: the link to the panel was lost.', 'error'); }
  }
  const can = s === 3;
  ui.jRead.disabled = j.waiting || !can;
  ui.lRead.disabled = lg.waiting || !can;
  ui.lStop.disabled = !lg.waiting;
}
