// Configuration tab: the bridge's store and its pending settings, the review
// before every write, reading, importing and exporting.
import * as bridge from './bridge.js';
import {
  configFamily, keyGroup, parseConfigItems, displayValue, wireValue, checkValue,
  configBody, encodeUpload, unsafeChars, encodeDrive,
} from './doc.js';
import { $, el, say, progressBar, busy, answerText, confirmDialog, transferBar, linkLine } from './dom.js';
import * as templates from './templates.js';
import { WindowedTable, pageOrBoxScroller } from './vtable.js';
import { t, tn } from './i18n.js';

// Every text of this tab.
const T = {
  read: t('cfg.read'), write: t('cfg.write'),
  needAccess: t('cfg.needAccess'),
  nothingPending: t('cfg.nothingPending'),
  pending: (n) => (n ? tn('cfg.pending', n) : ''),
  empty: t('cfg.empty'),
  markDraft: t('cfg.markDraft'), markPending: t('cfg.markPending'), markInvalid: (e) => e,
  markPanel: (v) => t('cfg.markPanel', { v }),
  blanksLost: t('cfg.blanksLost'),
  blanksTrimmed: t('cfg.blanksTrimmed'),
  noAnswer: t('common.noAnswer'),
  loaded: (n) => t('cfg.loaded', { n }),
  matching: (n, all) => (n === all ? t('cfg.all', { all }) : t('cfg.matching', { n, all })),
  discardTitle: t('cfg.discardTitle'),
  discardText: (n, what) => tn('cfg.discardText', n, { what }),
  discardOk: t('cfg.discardOk'),
  whatRead: t('cfg.whatRead'), whatImport: t('cfg.whatImport'),
  whatTemplate: t('cfg.whatTemplate'), whatPackage: t('cfg.whatPackage'),
  reviewDiffer: (n) => tn('cfg.reviewDiffer', n),
  reviewUnread: (n) => tn('cfg.reviewUnread', n),
  reviewKeeps: (n) => tn('cfg.reviewKeeps', n),
  reviewKeepsUnread: t('cfg.reviewKeepsUnread'),
  reviewSame: (n) => tn('cfg.reviewSame', n),
  reviewFrom: (origin) => t('cfg.reviewFrom', { origin }),
  reviewModel: (to, panel) => t('cfg.reviewModel', { to, panel }),
  reviewBlank: (k) => t('cfg.reviewBlank', { k }),
  reviewPassChange: (k) => t('cfg.reviewPassChange', { k }),
  reviewHead: [t('cfg.reviewSetting'), t('cfg.reviewPanel'), t('cfg.reviewNew')],
  reviewNotRead: t('cfg.reviewNotRead'), reviewNotSet: t('cfg.reviewNotSet'), reviewEmpty: t('cfg.reviewEmpty'), reviewSecret: t('cfg.reviewSecret'),
  reviewBackup: (when) => t('cfg.reviewBackup', { when }),
  reviewNoBackup: t('cfg.reviewNoBackup'),
  reviewOk: (n) => tn('cfg.reviewOk', n),
  cancel: t('common.cancel'),
  reading: t('cfg.reading'),
  readDone: (n) => t('cfg.readDone', { n }),
  readStopped: t('cfg.readStopped'),
  writing: t('cfg.writing'),
  written: t('cfg.written'),
  writeConfirmed: t('cfg.writeConfirmed'),
  writeDiffers: (keys) => t('cfg.writeDiffers', { keys }),
  writeFailed: (keys) => t('cfg.writeFailed', { keys }),
  writeStopped: t('cfg.writeStopped'),
  writeStoppedKeys: (keys) => t('cfg.writeStoppedKeys', { keys }),
  cannotRead: (a) => t('cfg.cannotRead', { a }),
  cannotWrite: (a) => t('cfg.cannotWrite', { a }),
  nothingToWrite: t('cfg.nothingToWrite'),
  backupSaved: (name) => t('cfg.backupSaved', { name }) + ' ',
  readOnly: {
    bc: t('cfg.ro.bc'), ec: t('cfg.ro.ec'), fe: t('cfg.ro.fe'),
    sv: t('cfg.ro.sv'), vc: t('cfg.ro.vc'), td: t('cfg.ro.td'),
  },
  originFile: (f) => t('cfg.originFile', { f }), originTemplate: (m) => t('cfg.originTemplate', { m }),
  originPackage: (f) => t('cfg.originPackage', { f }),
};

const PANEL_KEY = 'quorvane.panel';
// The phone layout of the stylesheet.
const PHONE = '(max-width: 640px)';
const ORIGIN_KEY = 'quorvane.origin';

let app;
// The editor's model: the bridge's whole store and pending settings, and what the user typed;
// the windowed table renders the rows on screen from it.
let store = new Map();    // key -> wires, as the bridge's store holds them
let writes = new Map();   // key -> wires waiting in the bridge for the write command
const drafts = new Map(); // key -> values typed and not yet sent to the bridge
const errors = new Map(); // key -> why a draft cannot be sent
const fresh = new Set();  // keys the panel sent on its own, fetched last
const cutBlanks = new Map(); // key -> { note, now }: a value the last import cut the blanks of
let allKeys = [];         // the store's keys in its order
let shownKeys = [];       // those the filters let through
let storeModel = '';      // the model named by the store's "td"
let panel = null;         // { model, at, items: {key: wires}, ini: latin-1 text } as last read
let origin = null;        // what replaced the whole configuration, when something did
let loaded = false;
let transfer = null;      // 'read' | 'write' while one runs
let sentAtWrite = null;   // the settings of the running write
let postChain = Promise.resolve();
let posts = 0;            // changes posted so far
const rows = new Map();   // key -> { inputs, row, mark, note, readonly }, rows on screen only
let view;
const collapsed = new Set();
const ui = {};

const same = (a, b) => !!a && !!b && a.length === b.length && a.every((v, i) => v === b[i]);

// Password-class settings: shown and reviewed masked, whatever their value.
export function isSecret(key) { return key === '!!' || /^ks[123]/.test(key); }
function keepsBlanks(key) { return /^(wk|ws|wa)/.test(key); }
const shown = (key, wires) => wires.map((w, i) => displayValue(configFamily(key), i, w)).join('.');

function build() {
  const root = $('#tab-config');
  ui.read = el('button', { type: 'button', id: 'cfg-read', text: T.read });
  ui.write = el('button', { type: 'button', id: 'cfg-write', text: T.write });
  ui.bar = progressBar('cfg-progress', t('cfg.progress'));
  ui.changed = el('span', { id: 'cfg-changed', class: 'count' });
  ui.why = el('span', { id: 'cfg-why', class: 'hint why' });
  ui.mask = el('input', { type: 'search', id: 'cfg-mask', placeholder: t('cfg.keyContainsHint'), size: '14', spellcheck: 'false', 'aria-label': t('cfg.keyContains') });
  ui.valueFilter = el('input', { type: 'search', id: 'cfg-value-filter', placeholder: t('cfg.valueContainsHint'), size: '14', spellcheck: 'false', 'aria-label': t('cfg.valueContains') });
  ui.changedOnly = el('input', { type: 'checkbox', id: 'cfg-changed-only' });
  ui.maskBtn = el('button', { type: 'submit', id: 'cfg-filter', text: t('cfg.filter') });
  ui.allBtn = el('button', { type: 'button', id: 'cfg-all', class: 'secondary', text: t('cfg.showAll') });
  ui.msg = el('p', { id: 'cfg-msg', class: 'msg', 'aria-live': 'polite' });

  ui.file = el('input', { type: 'file', id: 'cfg-file', accept: '.ini,.INI,.cry,.txt', 'aria-label': t('cfg.file') });
  ui.importCfg = el('button', { type: 'button', id: 'cfg-import', text: t('cfg.importCfg') });
  ui.importTpl = el('button', { type: 'button', id: 'cfg-import-template', class: 'secondary', text: t('cfg.importTpl') });
  ui.cryPass = el('input', { type: 'password', id: 'cry-pass', autocomplete: 'off' });
  ui.cryOpen = el('button', { type: 'submit', id: 'cry-open', text: t('cfg.openPackage') });
  ui.cryRow = el('form', { class: 'row banner warn', id: 'cry-row', hidden: true },
    el('span', { text: t('cfg.encrypted') }),
    el('label', {}, t('cfg.packagePass') + ' ', ui.cryPass), ui.cryOpen);
  ui.model = templates.control();
  ui.loadTpl = el('button', { type: 'button', id: 'tpl-load', class: 'secondary', text: t('cfg.loadTpl') });
  ui.dlCfg = el('button', { type: 'button', id: 'cfg-download', class: 'secondary', text: t('cfg.downloadIni') });
  ui.dlTpl = el('button', { type: 'button', id: 'cfg-download-template', class: 'secondary', text: t('cfg.downloadTpl') });
  ui.findDisks = el('button', { type: 'button', id: 'disk-find', class: 'secondary', text: t('cfg.findDisks') });
  ui.disks = el('select', { id: 'disk-select', 'aria-label': t('cfg.disk') }, el('option', { value: '', text: t('cfg.pressFind') }));
  ui.toDisk = el('button', { type: 'button', id: 'disk-export', text: t('cfg.toDisk') });

  ui.body = el('tbody', { class: 'items' });
  ui.table = el('table', { class: 'grid config', id: 'cfg-table' },
    el('colgroup', {}, el('col', { class: 'c-key' }), el('col', {}), el('col', { class: 'c-state' })),
    el('thead', {}, el('tr', {}, el('th', { text: t('cfg.colKey') }), el('th', { text: t('cfg.colValues') }), el('th', { text: t('col.state') }))),
    ui.body);
  ui.scroller = el('div', { class: 'cfg-scroll', id: 'cfg-scroll' }, ui.table);
  view = new WindowedTable({ scroller: pageOrBoxScroller(ui.scroller, PHONE), body: ui.body, cols: 3, render: renderLine, onRemove: (l) => rows.delete(l.id) });
  ui.empty = el('p', { class: 'empty', id: 'cfg-empty', text: T.empty });

  root.append(
    el('div', { class: 'toolbar' }, ui.read, ui.write, ui.why, ui.bar, ui.changed,
      el('form', { class: 'inline', id: 'cfg-filter-form', onsubmit: (e) => { e.preventDefault(); refresh(true).then(() => applyFilter(true)); } },
        ui.mask, ui.valueFilter, el('label', { class: 'check' }, ui.changedOnly, ' ' + t('cfg.changedOnly')), ui.maskBtn, ui.allBtn)),
    ui.msg,
    el('details', { class: 'panel', open: true },
      el('summary', { text: t('cfg.files') }),
      el('div', { class: 'row' }, ui.file, ui.importCfg, ui.importTpl),
      ui.cryRow,
      el('div', { class: 'row' }, ui.model, ui.loadTpl, el('span', { class: 'sep' }), ui.dlCfg, ui.dlTpl),
      el('div', { class: 'row' }, ui.findDisks, ui.disks, ui.toDisk)),
    ui.empty, ui.scroller);

  ui.read.addEventListener('click', () => busy(ui.read, readFromPanel));
  ui.write.addEventListener('click', () => busy(ui.write, writeToPanel));
  ui.allBtn.addEventListener('click', () => {
    clearFilters();
    refresh(true).then(() => applyFilter(true));
  });
  for (const f of [ui.mask, ui.valueFilter, ui.changedOnly]) f.addEventListener('input', () => applyFilter(false));
  ui.body.addEventListener('keydown', moveByKeys);
  // Rows off screen are not in the page, so the browser's find cannot reach them: the
  // editor's own filter searches every setting instead.
  document.addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && e.key === 'f' && !$('#tab-config').hidden) { e.preventDefault(); ui.mask.focus(); ui.mask.select(); }
  });
  ui.importCfg.addEventListener('click', () => busy(ui.importCfg, () => importFile(4)));
  ui.importTpl.addEventListener('click', () => busy(ui.importTpl, () => importFile(6)));
  ui.cryRow.addEventListener('submit', (e) => { e.preventDefault(); busy(ui.cryOpen, openPackage); });
  ui.loadTpl.addEventListener('click', () => busy(ui.loadTpl, loadTemplate));
  ui.dlCfg.addEventListener('click', () => busy(ui.dlCfg, () => downloadFile(2, 'CONFIG.INI')));
  ui.dlTpl.addEventListener('click', () => busy(ui.dlTpl, () => downloadFile(3, 'CONFIG_TEMPLATE.INI')));
  ui.findDisks.addEventListener('click', () => busy(ui.findDisks, findDisks));
  ui.toDisk.addEventListener('click', () => busy(ui.toDisk, exportToDisk));
  ui.barCtl = transferBar(ui.bar);
}

export function init(a) {
  app = a;
  build();
  panel = readSession(PANEL_KEY);
  origin = readSession(ORIGIN_KEY);
  // A tab that comes after a reload brings its copy back to a worker that has none.
  bridge.onHello((sharedNow) => {
    if (sharedNow.panel === undefined && panel) bridge.share('panel', panel);
    if (sharedNow.origin === undefined && origin) bridge.share('origin', origin);
  });
  bridge.onShared((key, value) => {
    if (key === 'panel') { panel = value; writeSession(PANEL_KEY, value); renderAll(); }
    else if (key === 'origin') { origin = value; writeSession(ORIGIN_KEY, value); }
    else if (key === 'cfgrev' && loaded && !String(value).startsWith(TAB + ':')) refresh(true);
  });
  renderCounts();
  refresh(true);
}

function readSession(k) { try { return JSON.parse(sessionStorage.getItem(k) || 'null'); } catch (_) { return null; } }
function writeSession(k, v) {
  try { if (v === null || v === undefined) sessionStorage.removeItem(k); else sessionStorage.setItem(k, JSON.stringify(v)); } catch (_) { /* full: the worker keeps it */ }
}
// Tells the other tabs that the bridge's store changed.
const TAB = Math.random().toString(36).slice(2);
function changed() { bridge.share('cfgrev', `${TAB}:${Date.now()}`); }
function setOrigin(o) { origin = o; writeSession(ORIGIN_KEY, o); bridge.share('origin', o); }

// --- the mirror of the bridge ------------------------------------------------

// Reads the whole store and the pending settings from the bridge. Values typed and not
// yet sent stay in the model and in their fields.
export async function refresh(quiet = false) {
  let storeText; let writesText;
  // Read again when a change was posted meanwhile: the answers would show the store before it.
  for (let gen = -1; gen !== posts;) {
    await flushDrafts();
    gen = posts;
    try {
      storeText = await bridge.getText('configstate=');
      writesText = await bridge.getText('configwrites');
    } catch (e) { say(ui.msg, T.noAnswer, 'error'); return false; }
  }
  // For the browser benchmark: the documents are here.
  performance.mark('qv:cfg-doc');
  store = new Map(parseConfigItems(storeText).map((i) => [i.key, i.wire]));
  writes = new Map(parseConfigItems(writesText).map((i) => [i.key, i.wire]));
  const td = store.get('td');
  storeModel = td ? shown('td', td).toUpperCase() : '';
  if (!writes.size && origin) setOrigin(null);
  for (const [key, vals] of drafts) {
    if (!store.has(key) || same(vals, displayed(key))) { drafts.delete(key); errors.delete(key); }
  }
  keepDrafts();
  loaded = true;
  allKeys = [...store.keys()];
  applyFilter(false);
  performance.mark('qv:cfg-shown');
  if (!quiet) say(ui.msg, T.loaded(store.size), store.size ? 'ok' : 'warn');
  return true;
}

// The store's values of a setting as the fields show them.
function displayed(key) { return (store.get(key) || []).map((w, i) => displayValue(configFamily(key), i, w)); }
function valuesOf(key) { return drafts.get(key) || displayed(key); }

// Values typed and not yet sent outlive a reload of the tab.
const DRAFTS_KEY = 'quorvane.drafts';
function keepDrafts() { writeSession(DRAFTS_KEY, drafts.size ? [...drafts] : null); }
for (const [k, v] of readSession(DRAFTS_KEY) || []) if (typeof k === 'string' && Array.isArray(v)) drafts.set(k, v.map(String));

// Settings typed or waiting in the bridge that the panel has not got yet.
export function pendingCount() { return new Set([...writes.keys(), ...drafts.keys()]).size; }

// Sends every draft, before anything reads the store back.
async function flushDrafts() {
  for (const key of [...drafts.keys()]) submitItem(key);
  await postChain;
}

function submitItem(key) {
  if (key in T.readOnly) return postChain;
  const values = drafts.get(key);
  if (!values) { markRow(key); return postChain; }
  const error = values.map(checkValue).find((e) => e) || '';
  if (error) { errors.set(key, error); markRow(key); return postChain; }
  errors.delete(key);
  const wires = values.map((v, i) => wireValue(configFamily(key), i, v));
  if (same(wires, store.get(key))) { drafts.delete(key); keepDrafts(); markRow(key); return postChain; }
  posts += 1;
  postChain = postChain.then(async () => {
    try {
      const ans = await bridge.postText('configset', configBody([{ key, wires }]));
      if (ans.result === 'ok') {
        store.set(key, wires);
        writes.set(key, wires);
        // Typed on meanwhile: that is a new draft.
        if (same(drafts.get(key), values)) drafts.delete(key);
        keepDrafts();
        changed();
      } else errors.set(key, t('cfg.refused'));
    } catch (e) { errors.set(key, t('cfg.noAnswerLower')); }
    markRow(key);
    renderCounts();
  });
  return postChain;
}

// The values an import changed by its blank rule alone, against the panel's last read or the
// store before it: said there, once, since the user cannot see it in the value itself.
function noteCutBlanks(before) {
  cutBlanks.clear();
  const panelShown = (key) => panel && panel.items[key] && panel.items[key].map((w, i) => displayValue(configFamily(key), i, w));
  for (const key of store.keys()) {
    if (keepsBlanks(key)) continue;
    const cut = isSecret(key) ? (v) => v.replace(/^ +| +$/g, '') : (v) => v.replaceAll(' ', '');
    const now = displayed(key);
    const byRule = (was) => was && was.length === now.length && !same(was, now) && same(was.map(cut), now);
    if (byRule(panelShown(key)) || byRule(before.get(key))) cutBlanks.set(key, { note: isSecret(key) ? T.blanksTrimmed : T.blanksLost, now });
  }
  for (const key of rows.keys()) markRow(key);
}

function shownNow() { return new Map([...store.keys()].map((k) => [k, displayed(k)])); }

function markRow(key) {
  const r = rows.get(key);
  if (!r) return;
  let cls = ''; let text = '';
  if (r.readonly) { cls = 'readonly'; text = T.readOnly[key]; } else if (errors.has(key)) { cls = 'invalid'; text = T.markInvalid(errors.get(key)); } else if (drafts.has(key)) { cls = 'edited'; text = T.markDraft; } else if (writes.has(key)) {
    cls = 'changed';
    text = T.markPending;
    const was = panel && panel.items[key];
    if (was && !same(was, writes.get(key))) text += ` (${T.markPanel(isSecret(key) ? T.reviewSecret : shown(key, was))})`;
  }
  r.row.className = cls + (fresh.has(key) ? ' fresh' : '');
  r.mark.textContent = text;
  // Until the value changes again, whatever changes it.
  const cut = cutBlanks.get(key);
  const note = cut && !drafts.has(key) && same(cut.now, displayed(key)) ? cut.note : '';
  r.note.textContent = note;
  r.note.hidden = !note;
}

function renderCounts() {
  ui.changed.textContent = T.pending(writes.size);
  const s = app ? app.status : 0;
  // A package waiting for its password leaves the open link as it was.
  const linked = (s === 3 || (s === 11 && app.linkOpen)) && !app.silent;
  const can = linked && !transfer;
  ui.why.textContent = linked || transfer ? '' : app.blocker(s !== 11);
  ui.read.disabled = !can;
  ui.write.disabled = !can || writes.size === 0;
  ui.read.title = linked ? '' : T.needAccess;
  ui.write.title = !linked ? T.needAccess : (writes.size ? '' : T.nothingPending);
}

// The two families named by a word; the others by the key letters they stand for.
function familyWord(family) {
  if (family === 'text') return t('cfg.famText');
  if (family === 'plain') return t('cfg.famPlain');
  return family;
}

function rowFor(key) {
  const values = valuesOf(key);
  const family = configFamily(key);
  const secret = isSecret(key);
  const readonly = key in T.readOnly;
  const r = { inputs: [], readonly };
  const cells = el('td', { class: 'values' });
  r.inputs = values.map((v, i) => {
    const inp = el('input', {
      type: secret ? 'password' : 'text', value: v, spellcheck: 'false', autocomplete: 'off',
      'aria-label': t('cfg.valueLabel', { key, n: i + 1 }), readonly: readonly || undefined,
      placeholder: secret ? T.reviewEmpty : undefined, class: secret ? 'secret' : undefined,
      dataset: { key, index: String(i + 1) },
    });
    if (secret) {
      inp.addEventListener('focus', () => { inp.type = 'text'; });
      inp.addEventListener('blur', () => { inp.type = 'password'; });
    }
    inp.addEventListener('input', () => {
      const vals = valuesOf(key).slice();
      vals[i] = inp.value;
      if (same(vals, displayed(key))) drafts.delete(key); else drafts.set(key, vals);
      keepDrafts();
      const error = checkValue(inp.value);
      if (error) errors.set(key, error); else errors.delete(key);
      markRow(key);
    });
    inp.addEventListener('change', () => submitItem(key));
    cells.append(el('label', { class: 'sub' }, el('span', { class: 'idx', text: String(i + 1) }), inp));
    return inp;
  });
  if (secret) cells.append(el('span', { class: 'hint', text: t('cfg.passHidden') }));
  r.note = el('span', { class: 'hint blank-note', hidden: true });
  cells.append(r.note);
  r.mark = el('span', { class: 'mark' });
  r.row = el('tr', { dataset: { key } }, el('th', { scope: 'row', text: key, title: t('cfg.family', { family: familyWord(family) }) }), cells, el('td', {}, r.mark));
  rows.set(key, r);
  markRow(key);
  return r.row;
}

function groupRow(line) {
  const open = !collapsed.has(line.group);
  const b = el('button', { type: 'button', class: 'toggle', 'aria-expanded': String(open), text: `${line.group} (${line.count})` });
  b.addEventListener('click', () => {
    if (open) collapsed.add(line.group); else collapsed.delete(line.group);
    renderTable(shownKeys);
    const again = view.reveal(line.id);
    if (again) again.querySelector('button').focus();
  });
  return el('tr', { class: 'group' }, el('th', { colspan: '3' }, b));
}

function renderLine(line) { return line.group ? groupRow(line) : rowFor(line.id); }

// The shown keys in groups of one family each, as lines of the windowed table.
function renderTable(keys) {
  shownKeys = keys;
  const byName = new Map();
  for (const k of keys) {
    const g = keyGroup(k);
    if (!byName.has(g)) byName.set(g, []);
    byName.get(g).push(k);
  }
  // Families of one setting each go together, so the table is not all headings.
  const single = [...byName.values()].filter((ks) => ks.length === 1).map((ks) => ks[0]);
  const groups = new Map(single.length ? [[t('cfg.general'), single]] : []);
  for (const [g, ks] of byName) if (ks.length > 1) groups.set(g, ks);
  const lines = [];
  for (const [g, ks] of groups) {
    lines.push({ id: '\u0000' + g, group: g, sig: `${ks.length}/${collapsed.has(g)}`, count: ks.length });
    if (!collapsed.has(g)) for (const k of ks) lines.push({ id: k, sig: store.get(k).length });
  }
  ui.empty.hidden = keys.length > 0;
  ui.scroller.hidden = keys.length === 0;
  view.setLines(lines);
  // Rows kept on screen show the store as it is now, unless the user is typing in them.
  for (const [key, r] of rows) {
    if (drafts.has(key)) continue;
    displayed(key).forEach((v, i) => { if (r.inputs[i].value !== v) r.inputs[i].value = v; });
  }
  renderAll();
}

function clearFilters() { ui.mask.value = ''; ui.valueFilter.value = ''; ui.changedOnly.checked = false; }

// Filters work on the model, over every setting: key and value texts, changed only.
function applyFilter(announce) {
  const key = ui.mask.value.trim().toLowerCase();
  const value = ui.valueFilter.value.toLowerCase();
  const only = ui.changedOnly.checked;
  const keys = (!key && !value && !only) ? allKeys : allKeys.filter((k) => (!key || k.toLowerCase().includes(key))
    && (!value || valuesOf(k).some((v) => v.toLowerCase().includes(value)))
    && (!only || drafts.has(k) || writes.has(k) || errors.has(k)));
  renderTable(keys);
  if (announce || keys.length !== allKeys.length) say(ui.msg, T.matching(keys.length, allKeys.length), keys.length ? 'ok' : 'warn');
}

// Up and down arrows move between the same field of neighbouring settings, bringing
// rows in as they are reached.
function moveByKeys(e) {
  if ((e.key !== 'ArrowDown' && e.key !== 'ArrowUp') || !e.target.dataset.key) return;
  const lines = view.lines;
  let i = view.index.get(e.target.dataset.key);
  const step = e.key === 'ArrowDown' ? 1 : -1;
  do i += step; while (i >= 0 && i < lines.length && lines[i].group);
  if (i < 0 || i >= lines.length) return;
  e.preventDefault();
  const row = view.reveal(lines[i].id);
  const fields = row ? row.querySelectorAll('input') : [];
  const n = Math.min(Number(e.target.dataset.index), fields.length);
  if (n) fields[n - 1].focus();
}

function renderAll() {
  for (const k of rows.keys()) markRow(k);
  renderCounts();
}

// quiet: right after a full read, whose lines the bridge also reports as
// changes; fetching them clears its "update" flag.
export async function fetchUpdates(quiet = false) {
  let text;
  try { text = await bridge.getText('updatestatus'); } catch (e) { say(ui.msg, T.noAnswer, 'error'); return; }
  const got = parseConfigItems(text);
  await refresh(true);
  changed();
  if (quiet) return;
  fresh.clear();
  for (const { key } of got) fresh.add(key);
  renderAll();
  say(ui.msg, t('cfg.fetched', { n: got.length }), 'ok');
}

// The one question before anything replaces the store.
async function askDiscard(what) {
  await flushDrafts();
  try { writes = new Map(parseConfigItems(await bridge.getText('configwrites')).map((i) => [i.key, i.wire])); } catch (_) { /* keep what is known */ }
  renderCounts();
  if (!writes.size) return true;
  return confirmDialog(T.discardTitle, T.discardText(writes.size, what), T.discardOk);
}

// --- panel transfers -------------------------------------------------------

async function readFromPanel() {
  if (!await askDiscard(T.whatRead)) return;
  const ans = await bridge.command(32).catch(() => null);
  if (!ans) { say(ui.msg, T.noAnswer, 'error'); return; }
  if (ans.result !== 'ok') { say(ui.msg, T.cannotRead(answerText(ans)), 'error'); return; }
  startTransfer('read');
  say(ui.msg, T.reading);
}

function startTransfer(kind) {
  transfer = kind;
  ui.barCtl.start();
  renderCounts();
}

// After the read: the store becomes the panel's values as last read, and its
// CONFIG.INI is kept once as the panel's backup.
async function takeBackup() {
  cutBlanks.clear();
  await refresh(true);
  let ini = '';
  try { ini = new TextDecoder('latin1').decode(await bridge.download('POST', 'cmd=2')); } catch (_) { ini = ''; }
  const snap = { model: storeModel || (app.doc && app.doc.devtype) || '', at: new Date().toISOString(), items: Object.fromEntries(store), ini };
  panel = snap;
  writeSession(PANEL_KEY, snap);
  bridge.share('panel', snap);
  setOrigin(null);
  changed();
  renderAll();
}

// After a write the panel holds what was sent; the backup stays the one read.
function notePanelWritten() {
  if (!panel || !sentAtWrite) return;
  panel = { ...panel, items: { ...panel.items, ...Object.fromEntries(sentAtWrite) } };
  sentAtWrite = null;
  writeSession(PANEL_KEY, panel);
  bridge.share('panel', panel);
}

// The status code says only that the write ended; the bridge's account says how.
async function reportWrite() {
  let w = null;
  try { w = (await bridge.get('writestate')).result; } catch (_) { w = null; }
  await refresh(true);
  changed();
  const outcome = w ? w.outcome : '';
  const keys = (...states) => ((w && w.settings) || []).filter((x) => states.includes(x.state)).map((x) => x.key).join(', ');
  const done = outcome === 'verified' || outcome === 'confirmed';
  // Not confirmed by the panel: still pending, whatever became of the rest.
  const left = keys('pending', 'sent', 'refused');
  if (done && !left) {
    notePanelWritten();
    setOrigin(null);
    say(ui.msg, outcome === 'verified' ? T.written : T.writeConfirmed, 'ok');
  } else if (outcome === 'differs') {
    say(ui.msg, T.writeDiffers(keys('differs')), 'error');
  } else if (done || outcome === 'failed') {
    say(ui.msg, T.writeFailed(left), 'error');
  } else {
    say(ui.msg, left ? T.writeStoppedKeys(left) : T.writeStopped, 'error');
  }
}

function stamp(iso) { return iso.replace(/[-:]/g, '').replace('T', '-').slice(0, 13); }

// The pending settings through the review, as the write button does.
export function writePending() { return busy(ui.write, writeToPanel); }

async function writeToPanel() {
  await flushDrafts();
  if (!await refresh(true)) return;
  if (!writes.size) { say(ui.msg, T.nothingToWrite, 'warn'); return; }
  const choice = await review();
  if (!choice) return;
  let saved = '';
  if (choice.backup && panel && panel.ini) {
    saved = `CONFIG-${panel.model || 'panel'}-${stamp(panel.at)}-backup.INI`;
    bridge.saveBytes(Uint8Array.from(panel.ini, (c) => c.charCodeAt(0)), saved);
  }
  const ans = await bridge.command(31).catch(() => null);
  if (!ans) { say(ui.msg, T.noAnswer, 'error'); return; }
  if (ans.result !== 'ok') { say(ui.msg, T.cannotWrite(answerText(ans)), 'error'); return; }
  sentAtWrite = new Map(writes);
  startTransfer('write');
  say(ui.msg, (saved ? T.backupSaved(saved) : '') + T.writing);
}

function reviewWarnings(list) {
  const out = [];
  const panelModel = String((app.doc && app.doc.devtype) || '').toUpperCase();
  const toModel = (writes.has('td') ? shown('td', writes.get('td')) : storeModel).toUpperCase();
  if (panelModel && toModel && panelModel !== toModel) out.push(T.reviewModel(toModel, panelModel));
  for (const [key, wires] of list) {
    if (!isSecret(key)) continue;
    const v = shown(key, wires);
    const was = panel && panel.items[key];
    if (v === '' && (!was || shown(key, was) !== '')) out.push(T.reviewBlank(key));
    else if (v !== '' && (!was || !same(was, wires))) out.push(T.reviewPassChange(key));
  }
  return out;
}

// Lists what the write sends, those that change the panel first; resolves { backup } on the one
// confirmation, or null. A write sends only its own settings: the panel keeps all the others.
function review() {
  const list = [...writes.entries()];
  const read = panel ? panel.items : null;
  // A setting differs unless the panel was read and holds the same value.
  const differs = ([key, wires]) => !read || !read[key] || !same(read[key], wires);
  const changes = list.filter(differs);
  const unchanged = list.filter((e) => !differs(e));
  const others = read ? Object.keys(read).filter((k) => !writes.has(k)).length : 0;
  const rowsOf = (entries) => el('tbody', {}, entries.map(([key, wires]) => el('tr', { dataset: { key } },
    el('th', { scope: 'row', text: key }), cell(key, read && read[key], true), cell(key, wires))));
  const tableOf = (id, entries, label) => el('div', { class: 'review-list', tabindex: '0', role: 'region', 'aria-label': label }, el('table', { class: 'grid', id },
    el('colgroup', {}, el('col', { class: 'c-key' }), el('col', {}), el('col', {})),
    el('thead', {}, el('tr', {}, T.reviewHead.map((h) => el('th', { scope: 'col', text: h })))), rowsOf(entries)));
  const cell = (key, wires, old) => {
    if (!wires) return el('td', { class: 'muted', text: old && panel ? T.reviewNotSet : T.reviewNotRead });
    const v = shown(key, wires);
    if (isSecret(key)) return el('td', { class: 'secret', text: v === '' ? T.reviewEmpty : T.reviewSecret });
    return el('td', { text: v === '' ? T.reviewEmpty : v });
  };
  const warnings = reviewWarnings(list);
  const backup = el('input', { type: 'checkbox', id: 'review-backup', checked: !!(panel && panel.ini), disabled: !(panel && panel.ini) });
  return new Promise((resolve) => {
    let done = false;
    const finish = (v) => { if (done) return; done = true; dlg.close(); resolve(v); };
    const dlg = el('dialog', { class: 'confirm review', id: 'review' },
      linkLine(),
      el('h2', { id: 'review-count', text: read ? T.reviewDiffer(changes.length) : T.reviewUnread(changes.length) }),
      el('p', { id: 'review-scope', text: (origin && origin.text ? T.reviewFrom(origin.text) + ' ' : '') + (read ? T.reviewKeeps(others) : T.reviewKeepsUnread) }),
      warnings.length ? el('ul', { class: 'warnings', id: 'review-warnings' }, warnings.map((w) => el('li', { text: w }))) : null,
      changes.length ? tableOf('review-table', changes, t('cfg.reviewList')) : null,
      unchanged.length ? el('details', { id: 'review-same' }, el('summary', { text: T.reviewSame(unchanged.length) }), tableOf('review-same-table', unchanged, T.reviewSame(unchanged.length))) : null,
      panel && panel.ini
        ? el('label', { class: 'check' }, backup, T.reviewBackup(new Date(panel.at).toLocaleString()))
        : el('p', { class: 'hint', text: T.reviewNoBackup }),
      el('div', { class: 'buttons' },
        el('button', { type: 'button', class: 'secondary', id: 'review-cancel', text: T.cancel, onclick: () => finish(null) }),
        el('button', { type: 'button', class: 'danger', id: 'review-ok', text: T.reviewOk(list.length), onclick: () => finish({ backup: backup.checked }) })));
    dlg.addEventListener('close', () => { dlg.remove(); finish(null); });
    document.body.append(dlg);
    dlg.showModal();
  });
}

export function onStatus(doc, prev) {
  const s = Number(doc.status);
  // A status change may mean the bridge emptied or replaced its store (a lost link, another tab).
  if (prev && Number(prev.status) !== s && !transfer && loaded) refresh(true);
  const cfg = (doc.progress || {}).cfg;
  // A transfer that another tab (or this tab before a reload) started is followed too.
  if (!transfer && (s === 4 || s === 5)) startTransfer(s === 4 ? 'read-seen' : 'write-seen');
  if (transfer) {
    const running = transfer.startsWith('read') ? 4 : 5;
    if (s === running) ui.barCtl.show(cfg);
    else {
      const kind = transfer;
      transfer = null;
      if (s === 3) {
        ui.barCtl.done();
        if (kind === 'read') takeBackup().then(() => fetchUpdates(true)).then(() => say(ui.msg, T.readDone(store.size), 'ok'));
        else if (kind === 'write') reportWrite(); else refresh(true);
      } else {
        ui.barCtl.fail();
        if (kind === 'read') say(ui.msg, T.readStopped, 'error');
        if (kind === 'write') reportWrite(); else refresh(true);
      }
    }
  }
  ui.cryRow.hidden = s !== 11;
  templates.onStatus(doc);
  renderCounts();
}

// --- files -----------------------------------------------------------------

async function importFile(cmd) {
  const f = ui.file.files[0];
  if (!f) { say(ui.msg, t('cfg.chooseFile'), 'warn'); return; }
  const cry = /\.cry$/i.test(f.name);
  if (cmd === 4 && !await askDiscard(cry ? T.whatPackage : T.whatImport)) return;
  const bytes = encodeUpload(new Uint8Array(await f.arrayBuffer()));
  const before = shownNow();
  let ans;
  try { ans = await bridge.upload(`cmd=${cmd}` + (cry ? '&file=package.cry' : ''), bytes); } catch (e) { say(ui.msg, t('common.uploadNoAnswer'), 'error'); return; }
  if (ans.result !== 'ok') { say(ui.msg, t('common.uploadRefused', { a: answerText(ans) }), 'error'); return; }
  const doc = await app.nextStatus();
  if (cry) {
    if (Number(doc.status) === 11) {
      ui.cryRow.dataset.file = f.name;
      say(ui.msg, t('cfg.isPackage', { f: f.name }), 'warn');
      ui.cryRow.hidden = false;
      ui.cryPass.focus();
    } else say(ui.msg, t('cfg.notPackage', { f: f.name }), 'error');
    return;
  }
  if (cmd === 4) setOrigin({ text: T.originFile(f.name) });
  clearFilters();
  await refresh(true);
  noteCutBlanks(before);
  changed();
  const what = { f: f.name, n: store.size };
  say(ui.msg, cmd === 6 ? t('cfg.importedTpl', what) : t('cfg.importedCfg', what), store.size ? 'ok' : 'warn');
}

async function openPackage() {
  const pass = ui.cryPass.value;
  const bad = unsafeChars(pass);
  if (!pass) { say(ui.msg, t('cfg.enterPackagePass'), 'warn'); return; }
  if (bad) { say(ui.msg, t('conn.badPassChars', { bad }), 'error'); return; }
  const ans = await bridge.command(12, '&pass=' + pass).catch(() => null);
  if (!ans) { say(ui.msg, T.noAnswer, 'error'); return; }
  if (ans.result === 'ok') {
    ui.cryPass.value = '';
    setOrigin({ text: T.originPackage(ui.cryRow.dataset.file || 'package') });
    const before = shownNow();
    clearFilters();
    await refresh(true);
    noteCutBlanks(before);
    changed();
    say(ui.msg, t('cfg.packageOpened', { n: store.size }), 'ok');
  } else say(ui.msg, t('cfg.packageWrong'), 'error');
}

async function loadTemplate() {
  const model = ui.model.value.trim();
  if (!model) { say(ui.msg, t('cfg.chooseModel'), 'warn'); return; }
  const bad = unsafeChars(model) || (model.includes('/') ? '/' : '');
  if (bad) { say(ui.msg, t('cfg.badModel', { bad }), 'error'); return; }
  if (!await askDiscard(T.whatTemplate)) return;
  const ans = await bridge.command(1, '&devtype=' + model).catch(() => null);
  if (!ans) { say(ui.msg, T.noAnswer, 'error'); return; }
  if (ans.result !== 'ok') { say(ui.msg, t('cfg.noTemplate', { m: model.toUpperCase() }), 'error'); return; }
  setOrigin({ text: T.originTemplate(model.toUpperCase()) });
  clearFilters();
  await refresh(true);
  changed();
  say(ui.msg, t('cfg.tplLoaded', { m: model.toUpperCase(), n: store.size }), 'ok');
}

async function downloadFile(cmd, name) {
  await flushDrafts();
  try {
    const data = await bridge.download('POST', `cmd=${cmd}`);
    bridge.saveBytes(data, name);
    say(ui.msg, t('common.downloaded', { name }), 'ok');
  } catch (e) { say(ui.msg, t('common.downloadFailed', { e: e.message }), 'error'); }
}

async function findDisks() {
  let doc;
  try { doc = await bridge.get('getdisk'); } catch (e) { say(ui.msg, T.noAnswer, 'error'); return; }
  const disks = (doc.result && doc.result.disks) || [];
  ui.disks.replaceChildren(...(disks.length
    ? disks.map((d) => el('option', { value: d.name, text: d.label ? `${d.label} (${d.name})` : d.name }))
    : [el('option', { value: '', text: t('cfg.noDisk') })]));
  say(ui.msg, disks.length ? t('cfg.disksFound', { n: disks.length }) : t('cfg.noMountedDisk'), disks.length ? 'ok' : 'warn');
}

async function exportToDisk() {
  const drive = ui.disks.value;
  if (!drive) { say(ui.msg, t('cfg.chooseDisk'), 'warn'); return; }
  await flushDrafts();
  const ans = await bridge.command(5, '&drive=' + encodeDrive(drive)).catch(() => null);
  if (!ans) { say(ui.msg, T.noAnswer, 'error'); return; }
  if (ans.result === 'ok') say(ui.msg, t('cfg.diskWritten', { drive }), 'ok');
  else if (ans.description) say(ui.msg, ans.description, 'error');
  else say(ui.msg, t('cfg.diskFailed', { drive }), 'error');
}
