// Configuration tab: the bridge's store and its pending settings, the review
// before every write, reading, importing and exporting.
import * as bridge from './bridge.js';
import {
  configFamily, keyGroup, parseConfigItems, displayValue, wireValue, checkValue,
  configBody, encodeUpload, unsafeChars, encodeDrive,
} from './doc.js';
import { $, el, say, progressBar, busy, answerText, confirmDialog, transferBar, linkLine } from './dom.js';

// Every text of this tab.
const T = {
  read: 'Read from panel', write: 'Write changes to panel',
  needAccess: 'Needs a connected panel with access',
  nothingPending: 'No setting is waiting to be written',
  pending: (n) => (n ? `${n} setting${n > 1 ? 's' : ''} will be written to the panel` : ''),
  empty: 'No configuration loaded. Read it from the panel, import a file or load a device template.',
  markDraft: 'edited, not sent to the bridge yet', markPending: 'will be written', markInvalid: (e) => e,
  markPanel: (v) => `panel: ${v}`,
  blanksLost: 'A CONFIG.INI export and import removes the blanks of this value.',
  blanksTrimmed: 'A CONFIG.INI export and import cuts the blanks at both ends of this value.',
  noAnswer: 'The bridge did not answer.',
  loaded: (n, mask) => (mask ? `${n} setting(s) whose key contains “${mask}”.` : `${n} setting(s) loaded.`),
  discardTitle: 'Discard pending settings?',
  discardText: (n, what) => `${n} setting${n > 1 ? 's' : ''} waiting to be written to the panel would be discarded by ${what}.`,
  discardOk: 'Discard them',
  whatRead: 'reading the configuration again', whatImport: 'importing this file',
  whatTemplate: 'loading the device template', whatPackage: 'opening the package',
  reviewTitle: (n) => `Write ${n} setting${n > 1 ? 's' : ''} to the panel?`,
  reviewReplace: (origin) => `The panel's whole configuration will be replaced by ${origin || 'a loaded configuration'}: every setting below is written.`,
  reviewModel: (to, panel) => `The configuration is for the model ${to}, but the connected panel is a ${panel}.`,
  reviewBlank: (k) => `The password setting ${k} would be blanked.`,
  reviewPassChange: (k) => `The password setting ${k} would be changed.`,
  reviewHead: ['Setting', 'Panel (as last read or written)', 'New value'],
  reviewNotRead: 'not read', reviewNotSet: '(not in the panel)', reviewEmpty: '(empty)', reviewSecret: '•••••• (hidden)',
  reviewBackup: (when) => `Save the panel's backup (CONFIG.INI as read ${when}) before writing`,
  reviewNoBackup: 'No backup of this panel: its configuration was not read in this session.',
  reviewOk: (n) => `Write ${n} setting${n > 1 ? 's' : ''}`,
  cancel: 'Cancel',
  reading: 'Reading the configuration from the panel…',
  readDone: (n) => `Configuration read: ${n} setting(s). Its CONFIG.INI is kept as the panel's backup.`,
  readStopped: 'Reading stopped: the link to the panel changed.',
  writing: 'Writing the settings to the panel…',
  written: 'Settings written to the panel.',
  writeStopped: 'Writing stopped: the link to the panel changed. Write again once it is back.',
  cannotRead: (a) => `Cannot read the configuration. ${a}`,
  cannotWrite: (a) => `Cannot write the configuration. ${a}`,
  nothingToWrite: 'No setting is waiting to be written.',
  backupSaved: (name) => `Backup saved as ${name}. `,
  readOnly: {
    bc: 'Transfer line: the number of lines the panel sent. Not a setting.',
    ec: 'Transfer line: ends the configuration. Not a setting.',
    fe: 'Transfer line: starts a configuration file. Not a setting.',
    sv: 'Identity line: the panel\'s version. Not a setting.',
    vc: 'Identity line: the panel\'s type number. Not a setting.',
    td: 'Identity line: the panel\'s model. Not a setting.',
  },
  originFile: (f) => `the file ${f}`, originTemplate: (m) => `the device template of ${m}`,
  originPackage: (f) => `the package ${f}`,
};

const PANEL_KEY = 'quorvane.panel';
const ORIGIN_KEY = 'quorvane.origin';

let app;
let store = new Map();    // key -> wires, as the bridge's store holds them (filtered by the mask)
let writes = new Map();   // key -> wires waiting in the bridge for the write command
let storeModel = '';      // the model named by the store's "td"
let panel = null;         // { model, at, items: {key: wires}, ini: latin-1 text } as last read
let origin = null;        // what replaced the whole configuration, when something did
let mask = '';
let loaded = false;
let transfer = null;      // 'read' | 'write' while one runs
let sentAtWrite = null;   // the settings of the running write
let postChain = Promise.resolve();
let posts = 0;            // changes posted so far
const rows = new Map();   // key -> { inputs, row, mark }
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
  ui.bar = progressBar('cfg-progress');
  ui.changed = el('span', { id: 'cfg-changed', class: 'count' });
  ui.mask = el('input', { type: 'search', id: 'cfg-mask', placeholder: 'key contains…', size: '14', spellcheck: 'false' });
  ui.maskBtn = el('button', { type: 'submit', id: 'cfg-filter', text: 'Filter' });
  ui.allBtn = el('button', { type: 'button', id: 'cfg-all', class: 'secondary', text: 'Show all' });
  ui.msg = el('p', { id: 'cfg-msg', class: 'msg', 'aria-live': 'polite' });

  ui.file = el('input', { type: 'file', id: 'cfg-file', accept: '.ini,.INI,.cry,.txt' });
  ui.importCfg = el('button', { type: 'button', id: 'cfg-import', text: 'Import as configuration' });
  ui.importTpl = el('button', { type: 'button', id: 'cfg-import-template', class: 'secondary', text: 'Import as template' });
  ui.cryPass = el('input', { type: 'password', id: 'cry-pass', autocomplete: 'off' });
  ui.cryOpen = el('button', { type: 'submit', id: 'cry-open', text: 'Open package' });
  ui.cryRow = el('form', { class: 'row banner warn', id: 'cry-row', hidden: true },
    el('span', { text: 'The uploaded package is encrypted.' }),
    el('label', {}, 'Package password ', ui.cryPass), ui.cryOpen);
  ui.model = el('input', { type: 'text', id: 'tpl-model', size: '10', placeholder: 'model', spellcheck: 'false' });
  ui.loadTpl = el('button', { type: 'button', id: 'tpl-load', class: 'secondary', text: 'Load device template' });
  ui.dlCfg = el('button', { type: 'button', id: 'cfg-download', class: 'secondary', text: 'Download CONFIG.INI' });
  ui.dlTpl = el('button', { type: 'button', id: 'cfg-download-template', class: 'secondary', text: 'Download template' });
  ui.findDisks = el('button', { type: 'button', id: 'disk-find', class: 'secondary', text: 'Find disks' });
  ui.disks = el('select', { id: 'disk-select' }, el('option', { value: '', text: '(press Find disks)' }));
  ui.toDisk = el('button', { type: 'button', id: 'disk-export', text: 'Export to disk' });

  ui.table = el('table', { class: 'grid config', id: 'cfg-table' },
    el('thead', {}, el('tr', {}, el('th', { text: 'Key' }), el('th', { text: 'Values' }), el('th', { text: 'State' }))));
  ui.empty = el('p', { class: 'empty', id: 'cfg-empty', text: T.empty });

  root.append(
    el('div', { class: 'toolbar' }, ui.read, ui.write, ui.bar, ui.changed,
      el('form', { class: 'inline', onsubmit: (e) => { e.preventDefault(); refresh(ui.mask.value.trim()); } }, ui.mask, ui.maskBtn, ui.allBtn)),
    ui.msg,
    el('details', { class: 'panel', open: true },
      el('summary', { text: 'Files, templates and disks' }),
      el('div', { class: 'row' }, ui.file, ui.importCfg, ui.importTpl),
      ui.cryRow,
      el('div', { class: 'row' }, ui.model, ui.loadTpl, el('span', { class: 'sep' }), ui.dlCfg, ui.dlTpl),
      el('div', { class: 'row' }, ui.findDisks, ui.disks, ui.toDisk)),
    ui.empty, ui.table);

  ui.read.addEventListener('click', () => busy(ui.read, readFromPanel));
  ui.write.addEventListener('click', () => busy(ui.write, writeToPanel));
  ui.allBtn.addEventListener('click', () => { ui.mask.value = ''; refresh(''); });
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
    else if (key === 'cfgrev' && loaded && !String(value).startsWith(TAB + ':')) refresh(mask, true);
  });
  renderCounts();
  refresh('', true);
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

// Reads the store (under the mask) and the pending settings from the bridge.
// Values typed and not yet sent stay in their fields.
async function refresh(newMask = mask, quiet = false) {
  const bad = unsafeChars(newMask);
  if (bad) { say(ui.msg, `The filter holds characters that cannot be sent: ${bad}`, 'error'); return false; }
  let storeText; let writesText; let tdText;
  // Read again when a change was posted meanwhile: the answers would show the store before it.
  for (let gen = -1; gen !== posts;) {
    await flushDrafts();
    gen = posts;
    try {
      storeText = await bridge.getText('configstate=' + newMask);
      writesText = await bridge.getText('configwrites');
      tdText = newMask === '' ? storeText : await bridge.getText('configstate=td');
    } catch (e) { say(ui.msg, T.noAnswer, 'error'); return false; }
  }
  const drafts = collectDrafts();
  const before = store;
  mask = newMask;
  store = new Map(parseConfigItems(storeText).map((i) => [i.key, i.wire]));
  writes = new Map(parseConfigItems(writesText).map((i) => [i.key, i.wire]));
  const td = parseConfigItems(tdText).find((i) => i.key === 'td');
  storeModel = td ? shown('td', td.wire).toUpperCase() : '';
  if (!writes.size && origin) setOrigin(null);
  loaded = true;
  const keys = [...store.keys()];
  // The same settings as shown: values change in place, so a field being typed in keeps its focus.
  if (keys.length === rows.size && keys.every((k) => rows.has(k) && (before.get(k) || []).length === store.get(k).length)) {
    for (const k of keys) {
      if (drafts.has(k)) continue;
      rows.get(k).inputs.forEach((inp, i) => { inp.value = displayValue(configFamily(k), i, store.get(k)[i]); });
    }
    renderAll();
  } else renderTable(keys, drafts);
  if (!quiet) say(ui.msg, T.loaded(store.size, mask), store.size ? 'ok' : 'warn');
  return true;
}

function collectDrafts() {
  const d = new Map();
  for (const [key, r] of rows) {
    const vals = r.inputs.map((i) => i.value);
    const base = store.get(key);
    if (base && !same(vals, base.map((w, i) => displayValue(configFamily(key), i, w)))) d.set(key, vals);
  }
  return d;
}

// Sends every field that differs from the store, before anything reads it back.
async function flushDrafts() {
  for (const [key, r] of rows) submitItem(key, r);
  await postChain;
}

function current(key, r) { return r.inputs.map((inp, i) => wireValue(configFamily(key), i, inp.value)); }

function submitItem(key, r) {
  if (r.readonly) return postChain;
  r.error = r.inputs.map((i) => checkValue(i.value)).find((e) => e) || '';
  if (r.error) { markRow(key); return postChain; }
  const wires = current(key, r);
  if (same(wires, store.get(key))) { markRow(key); return postChain; }
  posts += 1;
  postChain = postChain.then(async () => {
    try {
      const ans = await bridge.postText('configset', configBody([{ key, wires }]));
      if (ans.result === 'ok') { store.set(key, wires); writes.set(key, wires); changed(); } else r.error = 'the bridge refused the change';
    } catch (e) { r.error = 'the bridge did not answer'; }
    markRow(key);
    renderCounts();
  });
  return postChain;
}

function blankNote(key, values) {
  if (keepsBlanks(key) || !values.some((v) => v.includes(' '))) return '';
  if (isSecret(key)) return values.some((v) => v !== v.replace(/^ +| +$/g, '')) ? T.blanksTrimmed : '';
  return T.blanksLost;
}

function markRow(key) {
  const r = rows.get(key);
  if (!r) return;
  const vals = r.inputs.map((i) => i.value);
  const base = store.get(key) || [];
  const draft = !same(vals, base.map((w, i) => displayValue(configFamily(key), i, w)));
  let cls = ''; let text = '';
  if (r.readonly) { cls = 'readonly'; text = T.readOnly[key]; } else if (r.error) { cls = 'invalid'; text = T.markInvalid(r.error); } else if (draft) { cls = 'edited'; text = T.markDraft; } else if (writes.has(key)) {
    cls = 'changed';
    text = T.markPending;
    const was = panel && panel.items[key];
    if (was && !same(was, writes.get(key))) text += ` (${T.markPanel(isSecret(key) ? T.reviewSecret : shown(key, was))})`;
  }
  r.row.className = cls;
  r.mark.textContent = text;
  const note = blankNote(key, vals);
  r.note.textContent = note;
  r.note.hidden = !note;
}

function renderCounts() {
  ui.changed.textContent = T.pending(writes.size);
  const s = app ? app.status : 0;
  // A package waiting for its password leaves the open link as it was.
  const linked = s === 3 || (s === 11 && app.linkOpen);
  const can = linked && !transfer;
  ui.read.disabled = !can;
  ui.write.disabled = !can || writes.size === 0;
  ui.read.title = linked ? '' : T.needAccess;
  ui.write.title = !linked ? T.needAccess : (writes.size ? '' : T.nothingPending);
}

function rowFor(key, values) {
  const family = configFamily(key);
  const secret = isSecret(key);
  const readonly = key in T.readOnly;
  const r = { inputs: [], error: '', readonly };
  const cells = el('td', { class: 'values' });
  r.inputs = values.map((v, i) => {
    const inp = el('input', {
      type: secret ? 'password' : 'text', value: v, spellcheck: 'false', autocomplete: 'off',
      'aria-label': `${key} value ${i + 1}`, readonly: readonly || undefined,
      placeholder: secret ? T.reviewEmpty : undefined, class: secret ? 'secret' : undefined,
      dataset: { key, index: String(i + 1) },
    });
    if (secret) {
      inp.addEventListener('focus', () => { inp.type = 'text'; });
      inp.addEventListener('blur', () => { inp.type = 'password'; });
    }
    inp.addEventListener('input', () => { r.error = checkValue(inp.value); markRow(key); });
    inp.addEventListener('change', () => submitItem(key, r));
    cells.append(el('label', { class: 'sub' }, el('span', { class: 'idx', text: String(i + 1) }), inp));
    return inp;
  });
  if (secret) cells.append(el('span', { class: 'hint', text: 'password, hidden' }));
  r.note = el('span', { class: 'hint blank-note', hidden: true });
  cells.append(r.note);
  r.mark = el('span', { class: 'mark' });
  r.row = el('tr', { dataset: { key } }, el('th', { scope: 'row', text: key, title: `family: ${family}` }), cells, el('td', {}, r.mark));
  rows.set(key, r);
  return r.row;
}

function renderTable(keys, drafts = new Map()) {
  rows.clear();
  const byName = new Map();
  for (const k of keys) {
    const g = keyGroup(k);
    if (!byName.has(g)) byName.set(g, []);
    byName.get(g).push(k);
  }
  // Families of one setting each go together, so the table is not all headings.
  const single = [...byName.values()].filter((ks) => ks.length === 1).map((ks) => ks[0]);
  const groups = new Map(single.length ? [['general', single]] : []);
  for (const [g, ks] of byName) if (ks.length > 1) groups.set(g, ks);
  const bodies = [];
  for (const [g, ks] of groups) {
    const head = el('tbody', { class: 'group' + (collapsed.has(g) ? ' collapsed' : '') },
      el('tr', {}, el('th', { colspan: '3' },
        el('button', { type: 'button', class: 'toggle', 'aria-expanded': String(!collapsed.has(g)), text: `${g} (${ks.length})` }))));
    const body = el('tbody', { class: 'items', hidden: collapsed.has(g) }, ks.map((k) => rowFor(k,
      drafts.get(k) || store.get(k).map((w, i) => displayValue(configFamily(k), i, w)))));
    head.querySelector('button').addEventListener('click', (e) => {
      const open = body.hidden;
      body.hidden = !open;
      e.currentTarget.setAttribute('aria-expanded', String(open));
      if (open) collapsed.delete(g); else collapsed.add(g);
    });
    bodies.push(head, body);
  }
  ui.table.querySelectorAll('tbody').forEach((b) => b.remove());
  ui.table.append(...bodies);
  ui.empty.hidden = keys.length > 0;
  ui.table.hidden = keys.length === 0;
  renderAll();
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
  await refresh(mask, true);
  changed();
  if (quiet) return;
  for (const { key } of got) { const r = rows.get(key); if (r) r.row.classList.add('fresh'); }
  say(ui.msg, `${got.length} changed setting(s) fetched from the panel.`, 'ok');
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
  await refresh('', true);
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

function stamp(iso) { return iso.replace(/[-:]/g, '').replace('T', '-').slice(0, 13); }

async function writeToPanel() {
  await flushDrafts();
  if (!await refresh(mask, true)) return;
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

function replacedWhole() {
  if (origin) return true;
  const keys = [...store.keys()].filter((k) => !(isSecret(k) && !writes.has(k)));
  return mask === '' && keys.length > 3 && keys.every((k) => writes.has(k));
}

// Lists what the write sends; resolves { backup } on the one confirmation, or null.
function review() {
  const list = [...writes.entries()];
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
      el('h3', { text: T.reviewTitle(list.length) }),
      replacedWhole() ? el('p', { class: 'warn-line', id: 'review-replace', text: T.reviewReplace(origin && origin.text) }) : null,
      warnings.length ? el('ul', { class: 'warnings', id: 'review-warnings' }, warnings.map((w) => el('li', { text: w }))) : null,
      el('div', { class: 'review-list' }, el('table', { class: 'grid', id: 'review-table' },
        el('thead', {}, el('tr', {}, T.reviewHead.map((h) => el('th', { text: h })))),
        el('tbody', {}, list.map(([key, wires]) => el('tr', { dataset: { key } },
          el('th', { scope: 'row', text: key }), cell(key, panel && panel.items[key], true), cell(key, wires)))))),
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
  if (prev && Number(prev.status) !== s && !transfer && loaded) refresh(mask, true);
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
        else if (kind === 'write') { notePanelWritten(); setOrigin(null); refresh(mask, true).then(() => { changed(); say(ui.msg, T.written, 'ok'); }); } else refresh(mask, true);
      } else {
        ui.barCtl.fail();
        if (kind === 'read') say(ui.msg, T.readStopped, 'error');
        else if (kind === 'write') say(ui.msg, T.writeStopped, 'error');
        refresh(mask, true);
      }
    }
  }
  ui.cryRow.hidden = s !== 11;
  if (!ui.model.value && doc.devtype) ui.model.value = doc.devtype;
  renderCounts();
}

// --- files -----------------------------------------------------------------

async function importFile(cmd) {
  const f = ui.file.files[0];
  if (!f) { say(ui.msg, 'Choose a file first.', 'warn'); return; }
  const cry = /\.cry$/i.test(f.name);
  if (cmd === 4 && !await askDiscard(cry ? T.whatPackage : T.whatImport)) return;
  const bytes = encodeUpload(new Uint8Array(await f.arrayBuffer()));
  let ans;
  try { ans = await bridge.upload(`cmd=${cmd}` + (cry ? '&file=package.cry' : ''), bytes); } catch (e) { say(ui.msg, 'The upload failed: the bridge did not answer.', 'error'); return; }
  if (ans.result !== 'ok') { say(ui.msg, `The upload was refused. ${answerText(ans)}`, 'error'); return; }
  const doc = await app.nextStatus();
  if (cry) {
    if (Number(doc.status) === 11) {
      ui.cryRow.dataset.file = f.name;
      say(ui.msg, `${f.name} is an encrypted package: enter its password.`, 'warn');
      ui.cryRow.hidden = false;
      ui.cryPass.focus();
    } else say(ui.msg, `${f.name} is not a valid encrypted package.`, 'error');
    return;
  }
  if (cmd === 4) setOrigin({ text: T.originFile(f.name) });
  await refresh('', true);
  ui.mask.value = '';
  changed();
  say(ui.msg, `${f.name} imported as ${cmd === 6 ? 'template' : 'configuration'}: ${store.size} setting(s).`, store.size ? 'ok' : 'warn');
}

async function openPackage() {
  const pass = ui.cryPass.value;
  const bad = unsafeChars(pass);
  if (!pass) { say(ui.msg, 'Enter the package password.', 'warn'); return; }
  if (bad) { say(ui.msg, `The password holds characters that cannot be sent: ${bad}`, 'error'); return; }
  const ans = await bridge.command(12, '&pass=' + pass).catch(() => null);
  if (!ans) { say(ui.msg, T.noAnswer, 'error'); return; }
  if (ans.result === 'ok') {
    ui.cryPass.value = '';
    setOrigin({ text: T.originPackage(ui.cryRow.dataset.file || 'package') });
    await refresh('', true);
    ui.mask.value = '';
    changed();
    say(ui.msg, `Package opened: ${store.size} setting(s) loaded.`, 'ok');
  } else say(ui.msg, 'Wrong password or damaged package. Try the password again.', 'error');
}

async function loadTemplate() {
  const model = ui.model.value.trim();
  if (!model) { say(ui.msg, 'Enter a model name.', 'warn'); return; }
  const bad = unsafeChars(model) || (model.includes('/') ? '/' : '');
  if (bad) { say(ui.msg, `The model name holds characters that cannot be used: ${bad}`, 'error'); return; }
  if (!await askDiscard(T.whatTemplate)) return;
  const ans = await bridge.command(1, '&devtype=' + model).catch(() => null);
  if (!ans) { say(ui.msg, T.noAnswer, 'error'); return; }
  if (ans.result !== 'ok') { say(ui.msg, `No device template for the model ${model.toUpperCase()}.`, 'error'); return; }
  setOrigin({ text: T.originTemplate(model.toUpperCase()) });
  await refresh('', true);
  ui.mask.value = '';
  changed();
  say(ui.msg, `Template of ${model.toUpperCase()} loaded: ${store.size} setting(s).`, 'ok');
}

async function downloadFile(cmd, name) {
  await flushDrafts();
  try {
    const data = await bridge.download('POST', `cmd=${cmd}`);
    bridge.saveBytes(data, name);
    say(ui.msg, `${name} downloaded.`, 'ok');
  } catch (e) { say(ui.msg, `Download failed: ${e.message}`, 'error'); }
}

async function findDisks() {
  let doc;
  try { doc = await bridge.get('getdisk'); } catch (e) { say(ui.msg, T.noAnswer, 'error'); return; }
  const disks = (doc.result && doc.result.disks) || [];
  ui.disks.replaceChildren(...(disks.length
    ? disks.map((d) => el('option', { value: d.name, text: d.label ? `${d.label} (${d.name})` : d.name }))
    : [el('option', { value: '', text: '(no USB disk found)' })]));
  say(ui.msg, disks.length ? `${disks.length} USB disk(s) found.` : 'No mounted USB disk found.', disks.length ? 'ok' : 'warn');
}

async function exportToDisk() {
  const drive = ui.disks.value;
  if (!drive) { say(ui.msg, 'Find and choose a disk first.', 'warn'); return; }
  await flushDrafts();
  const ans = await bridge.command(5, '&drive=' + encodeDrive(drive)).catch(() => null);
  if (!ans) { say(ui.msg, T.noAnswer, 'error'); return; }
  if (ans.result === 'ok') say(ui.msg, `CONFIG.INI written to ${drive}.`, 'ok');
  else if (ans.description) say(ui.msg, ans.description, 'error');
  else say(ui.msg, `Could not write CONFIG.INI to ${drive}.`, 'error');
}
