// Event journal and device log tabs.
import * as bridge from './bridge.js';
import { $, el, say, progressBar, busy, answerText, transferBar } from './dom.js';
import { t } from './i18n.js';

let app;
const PAGE = 100;
const j = { waiting: false, events: [], fetched: false, shown: null };
// The whole log is fetched once per reading; filters and pages work on it here.
let jBar; let lBar;
const lg = { waiting: false, start: 0, all: [], shown: [] };
const ui = {};

// --- journal ---------------------------------------------------------------

function buildJournal() {
  const root = $('#tab-journal');
  ui.jRead = el('button', { type: 'button', id: 'journal-read', text: t('rec.jRead') });
  ui.jBar = progressBar('journal-progress', t('rec.jProgress'));
  ui.jWhy = el('span', { class: 'hint why', id: 'journal-why' });
  ui.jSave = el('button', { type: 'button', id: 'journal-download', class: 'secondary', text: t('rec.saveAll') });
  ui.jMsg = el('p', { class: 'msg', id: 'journal-msg', 'aria-live': 'polite' });
  ui.jText = el('input', { type: 'search', id: 'journal-filter', placeholder: t('rec.jSearchHint'), spellcheck: 'false', 'aria-label': t('rec.jSearch') });
  ui.jKind = el('select', { id: 'journal-kind', 'aria-label': t('rec.jKind') },
    el('option', { value: '', text: t('rec.jBoth') }),
    el('option', { value: 'E', text: t('rec.jEvents') }),
    el('option', { value: 'R', text: t('rec.jRestores') }));
  ui.jPart = el('input', { type: 'number', id: 'journal-part', min: '0', placeholder: t('rec.partHint'), class: 'num', 'aria-label': t('rec.part') });
  ui.jZone = el('input', { type: 'number', id: 'journal-zone', min: '0', placeholder: t('cmd.zoneHint'), class: 'num', 'aria-label': t('rec.zone') });
  ui.jCount = el('span', { class: 'count', id: 'journal-count' });
  ui.jBody = el('tbody');
  root.append(
    el('div', { class: 'toolbar' }, ui.jRead, ui.jWhy, ui.jBar, ui.jSave),
    ui.jMsg,
    el('div', { class: 'toolbar filters' }, el('span', { text: t('rec.filter') }), ui.jText, ui.jKind, ui.jPart, ui.jZone, ui.jCount),
    el('table', { class: 'grid', tabindex: '0', id: 'journal-table' },
      el('thead', {}, el('tr', {}, ...[t('col.no'), t('rec.date'), t('rec.time'), t('rec.event'), t('rec.descr'), t('rec.part'), t('rec.zone'), t('rec.user'), t('cmd.expander'), t('cmd.radio')]
        .map((h) => el('th', { text: h })))),
      ui.jBody));
  ui.jRead.addEventListener('click', () => busy(ui.jRead, readJournal));
  ui.jSave.addEventListener('click', () => busy(ui.jSave, () => saveShown(92, 'events.txt', ui.jMsg, j.shown, j.events.length)));
  for (const f of [ui.jText, ui.jKind, ui.jPart, ui.jZone]) f.addEventListener('input', renderJournal);
  jBar = transferBar(ui.jBar);
  renderJournal();
}

async function readJournal() {
  const ans = await bridge.command(91).catch(() => null);
  if (!ans) { say(ui.jMsg, t('common.noAnswer'), 'error'); return; }
  if (ans.result !== 'ok') { say(ui.jMsg, t('rec.jCannot', { a: answerText(ans) }), 'error'); return; }
  j.waiting = true;
  jBar.start(app.doc && (app.doc.progress || {}).msg);
  say(ui.jMsg, t('rec.jReading'));
}

// The shared queue fetches the journal once the bridge has it and hands it to
// every tab; the tab that asked says so.
function gotJournal(doc, mine) {
  if (!doc) return;
  j.events = Array.isArray(doc.result) ? doc.result : [];
  j.fetched = true;
  if (mine || j.waiting) { jBar.done(); say(ui.jMsg, t('rec.jDone', { n: j.events.length }), 'ok'); } else say(ui.jMsg, t('rec.jDoneOther', { n: j.events.length }), 'ok');
  j.waiting = false;
  renderJournal();
}

function renderJournal() {
  const text = ui.jText.value.trim().toLowerCase();
  const kind = ui.jKind.value;
  const part = ui.jPart.value;
  const zone = ui.jZone.value;
  const shown = [];
  j.events.forEach((e, i) => {
    if ((!kind || String(e.event || '').startsWith(kind))
      && (part === '' || Number(e.part) === Number(part))
      && (zone === '' || Number(e.zona) === Number(zone))
      && (!text || `${e.event} ${e.text} ${e.date} ${e.time} ${e.id}`.toLowerCase().includes(text))) shown.push(i);
  });
  const rows = shown.map((i) => j.events[i]);
  j.shown = shown.length === j.events.length ? null : shown;
  ui.jCount.textContent = j.events.length ? t('rec.nOf', { n: rows.length, all: j.events.length }) : '';
  ui.jSave.textContent = saveLabel(j.shown, j.events.length);
  if (!rows.length) {
    ui.jBody.replaceChildren(el('tr', {}, el('td', { colspan: '10', class: 'empty', text: j.events.length ? t('rec.jNoMatch') : t('rec.jNone') })));
    return;
  }
  ui.jBody.replaceChildren(...rows.map((e) => el('tr', { class: String(e.event || '').startsWith('E') ? 'ev-event' : 'ev-restore' },
    el('td', { text: e.id }), el('td', { text: e.date }), el('td', { text: e.time }),
    el('td', { class: 'code', text: e.event }), el('td', { text: e.text || t('rec.noDescr') }),
    el('td', { text: e.part }), el('td', { text: e.zona }), el('td', { text: e.user }),
    el('td', { text: e.ext === '0' ? '' : e.ext }), el('td', { text: e.rnet === '0' ? '' : e.rnet }))));
}

// --- device log ------------------------------------------------------------

function buildLog() {
  const root = $('#tab-log');
  ui.lRead = el('button', { type: 'button', id: 'log-read', text: t('rec.lRead') });
  ui.lStop = el('button', { type: 'button', id: 'log-stop', class: 'secondary', text: t('rec.lStop') });
  ui.lBar = progressBar('log-progress', t('rec.lProgress'));
  ui.lWhy = el('span', { class: 'hint why', id: 'log-why' });
  ui.lSave = el('button', { type: 'button', id: 'log-download', class: 'secondary', text: t('rec.saveAll') });
  ui.lMsg = el('p', { class: 'msg', id: 'log-msg', 'aria-live': 'polite' });
  ui.lPrev = el('button', { type: 'button', id: 'log-prev', class: 'secondary', text: t('rec.prev') });
  ui.lNext = el('button', { type: 'button', id: 'log-next', class: 'secondary', text: t('rec.next') });
  ui.lPage = el('span', { class: 'count', id: 'log-page' });
  ui.lLevel = el('select', { id: 'log-level', 'aria-label': t('rec.level') },
    el('option', { value: '', text: t('rec.lvAll') }),
    el('option', { value: 'ER', text: t('rec.lvErr') }),
    el('option', { value: 'WNG', text: t('rec.lvWarn') }),
    el('option', { value: 'MS', text: t('rec.lvMsg') }));
  ui.lText = el('input', { type: 'search', id: 'log-search', placeholder: t('rec.lSearchHint'), spellcheck: 'false', 'aria-label': t('rec.lSearch') });
  ui.lBody = el('tbody');
  root.append(
    el('div', { class: 'toolbar' }, ui.lRead, ui.lStop, ui.lWhy, ui.lBar, ui.lSave),
    ui.lMsg,
    el('div', { class: 'toolbar' }, ui.lPrev, ui.lPage, ui.lNext, el('span', { class: 'sep' }), ui.lLevel, ui.lText),
    el('table', { class: 'grid', tabindex: '0', id: 'log-table' },
      el('thead', {}, el('tr', {}, ...[t('rec.date'), t('rec.time'), t('rec.level'), t('rec.text')].map((h) => el('th', { text: h })))),
      ui.lBody));
  ui.lRead.addEventListener('click', () => busy(ui.lRead, readLog));
  ui.lStop.addEventListener('click', () => busy(ui.lStop, stopLog));
  ui.lSave.addEventListener('click', () => busy(ui.lSave, () => saveShown(84, 'log.txt', ui.lMsg, filteredLog() ? lg.shown : null, lg.all.length)));
  ui.lPrev.addEventListener('click', () => { lg.start = Math.max(0, lg.start - PAGE); renderLog(); });
  ui.lNext.addEventListener('click', () => { lg.start += PAGE; renderLog(); });
  for (const f of [ui.lLevel, ui.lText]) f.addEventListener('input', () => { lg.start = 0; renderLog(); });
  lBar = transferBar(ui.lBar);
  renderLog();
}

async function readLog() {
  const ans = await bridge.command(81).catch(() => null);
  if (!ans) { say(ui.lMsg, t('common.noAnswer'), 'error'); return; }
  if (ans.result !== 'ok') { say(ui.lMsg, t('rec.lCannot', { a: answerText(ans) }), 'error'); return; }
  lg.waiting = true;
  lBar.start(app.doc && (app.doc.progress || {}).log);
  say(ui.lMsg, t('rec.lReading'));
}

async function stopLog() {
  const ans = await bridge.command(82).catch(() => null);
  if (!ans) { say(ui.lMsg, t('common.noAnswer'), 'error'); return; }
  lg.waiting = false;
  lBar.fail();
  await fetchLog();
  say(ui.lMsg, t('rec.lStopped'), 'warn');
}

// Every stored record at once (count 0): the readable ones, in the order of the log file.
async function fetchLog() {
  let doc;
  try { doc = await bridge.get('getlog&record=0&count=0'); } catch (e) { say(ui.lMsg, t('common.noAnswer'), 'error'); return; }
  const r = doc.result || {};
  lg.all = Array.isArray(r.log) ? r.log : [];
  lg.start = 0;
  renderLog();
}

function level(type) { return type === 'ER' ? 'ER' : type === 'MS' ? 'MS' : 'WNG'; }
const LEVEL_WORDS = { ER: t('rec.wErr'), MS: t('rec.wMsg'), WNG: t('rec.wWarn') };

function filteredLog() { return ui.lLevel.value !== '' || ui.lText.value.trim() !== ''; }

function renderLog() {
  const want = ui.lLevel.value;
  const text = ui.lText.value.trim().toLowerCase();
  lg.shown = [];
  lg.all.forEach((r, i) => {
    if ((!want || level(r.type) === want)
      && (!text || `${r.date} ${r.time} ${r.text}`.toLowerCase().includes(text))) lg.shown.push(i);
  });
  const total = lg.shown.length;
  if (lg.start >= total) lg.start = Math.max(0, Math.floor((total - 1) / PAGE) * PAGE);
  const page = lg.shown.slice(lg.start, lg.start + PAGE);
  const range = page.length ? `${lg.start + 1}–${lg.start + page.length}` : '';
  ui.lPage.textContent = !page.length ? '' : filteredLog()
    ? t('rec.matches', { range, total, all: lg.all.length }) : t('rec.records', { range });
  ui.lPrev.disabled = lg.start === 0;
  ui.lNext.disabled = lg.start + PAGE >= total;
  ui.lSave.textContent = saveLabel(filteredLog() ? lg.shown : null, lg.all.length);
  if (!page.length) {
    ui.lBody.replaceChildren(el('tr', {}, el('td', { colspan: '4', class: 'empty', text: lg.all.length ? t('rec.lNoMatch') : t('rec.lNone') })));
    return;
  }
  ui.lBody.replaceChildren(...page.map((i) => {
    const r = lg.all[i];
    const lv = level(r.type);
    return el('tr', { class: 'lv-' + lv.toLowerCase() },
      el('td', { text: r.date }), el('td', { text: r.time }),
      el('td', { class: 'level', text: LEVEL_WORDS[lv], title: r.type }), el('td', { text: r.text }));
  }));
}

// --- shared ----------------------------------------------------------------

// Byte lines of a file with CR LF ends; the log's texts are copied in the panel's code page,
// so the file is cut as bytes, never decoded.
function splitLines(bytes) {
  const out = [];
  let from = 0;
  for (let i = 0; i + 1 < bytes.length; i++) {
    if (bytes[i] === 13 && bytes[i + 1] === 10) { out.push(bytes.subarray(from, i)); from = i + 2; i++; }
  }
  out.push(bytes.subarray(from));
  return out;
}

function joinLines(lines) {
  const out = new Uint8Array(lines.reduce((n, l) => n + l.length + 2, 0));
  let at = 0;
  for (const l of lines) { out.set(l, at); at += l.length; out[at++] = 13; out[at++] = 10; }
  return out;
}

function saveLabel(shown, total) {
  return shown ? t('rec.saveShown', { n: shown.length, all: total }) : t('rec.saveAll');
}

// The bridge's own file, cut down to the lines of the shown records when a filter is on:
// after its header line, line n of the file is record n of the list the page holds.
async function saveShown(cmd, name, msg, shown, total) {
  let data;
  try { data = await bridge.download('GET', `cmd=${cmd}&name=${name}`); } catch (e) { say(msg, t('common.downloadFailed', { e: e.message }), 'error'); return; }
  if (shown) {
    const lines = splitLines(new Uint8Array(data));
    const body = lines.slice(1);
    if (body.length && body[body.length - 1].length === 0) body.pop();
    if (body.length !== total) { say(msg, t('rec.changedMeanwhile'), 'error'); return; }
    data = joinLines([lines[0], ...shown.map((i) => body[i])]);
  }
  bridge.saveBytes(data, name);
  say(msg, shown ? t('rec.savedShown', { name, n: shown.length, all: total }) : t('common.downloaded', { name }), 'ok');
}

export function init(a) { app = a; buildJournal(); buildLog(); bridge.onJournal(gotJournal); }

export function onStatus(doc) {
  const s = Number(doc.status);
  const ready = doc.statusready || {};
  const p = doc.progress || {};
  if (j.waiting) {
    if (s === 7) jBar.show(p.msg);
    else if (s < 3) { j.waiting = false; jBar.fail(); say(ui.jMsg, t('rec.linkLost'), 'error'); }
  }
  if (lg.waiting) {
    const max = Number(p.logmax) || 0;
    if (ready.rlog === '2') {
      lg.waiting = false;
      lBar.done();
      fetchLog().then(() => say(ui.lMsg, t('rec.lDone', { n: max || lg.all.length }), 'ok'));
    } else if (s === 6) lBar.show(p.log, max ? t('rec.pctOf', { p: p.log, max }) : `${p.log} %`);
    else if (s === 3 && ready.rlog === '0') {
      lg.waiting = false;
      lBar.done();
      fetchLog().then(() => say(ui.lMsg, lg.all.length ? t('rec.lEnded') : t('rec.lEmpty'), 'ok'));
    } else if (s < 3) { lg.waiting = false; lBar.fail(); say(ui.lMsg, t('rec.linkLost'), 'error'); }
  }
  const why = app.blocker();
  ui.jRead.disabled = j.waiting || !!why;
  ui.lRead.disabled = lg.waiting || !!why;
  ui.jWhy.textContent = j.waiting ? '' : why;
  ui.lWhy.textContent = lg.waiting ? '' : why;
  ui.lStop.disabled = !lg.waiting;
}
