// Configuration tab: read, edit, write, import and export.
import * as bridge from './bridge.js';
import {
  configFamily, keyGroup, parseConfigItems, displayValue, wireValue, checkValue,
  configBody, encodeUpload, unsafeChars, encodeDrive,
} from './doc.js';
import { $, el, say, setProgress, progressBar, busy, answerText, confirmDialog } from './dom.js';

let app;
const items = new Map();   // key -> { key, family, panel: [], posted: [], row, inputs, mark }
let shownKeys = [];
let reading = false;
let writing = false;
let postChain = Promise.resolve();
const collapsed = new Set();
const ui = {};

const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

function build() {
  const root = $('#tab-config');
  ui.read = el('button', { type: 'button', id: 'cfg-read', text: 'Read from panel' });
  ui.write = el('button', { type: 'button', id: 'cfg-write', text: 'Write changes to panel' });
  ui.bar = progressBar('cfg-progress');
  ui.changed = el('span', { id: 'cfg-changed', class: 'count' });
  ui.mask = el('input', { type: 'search', id: 'cfg-mask', placeholder: 'key contains…', size: '14', spellcheck: 'false' });
  ui.maskBtn = el('button', { type: 'submit', text: 'Filter' });
  ui.allBtn = el('button', { type: 'button', class: 'secondary', text: 'Show all' });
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
  ui.empty = el('p', { class: 'empty', id: 'cfg-empty', text: 'No configuration loaded. Read it from the panel, import a file or load a device template.' });

  root.append(
    el('div', { class: 'toolbar' }, ui.read, ui.write, ui.bar, ui.changed,
      el('form', { class: 'inline', onsubmit: (e) => { e.preventDefault(); loadConfig(ui.mask.value.trim()); } }, ui.mask, ui.maskBtn, ui.allBtn)),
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
  ui.allBtn.addEventListener('click', () => { ui.mask.value = ''; loadConfig(''); });
  ui.importCfg.addEventListener('click', () => busy(ui.importCfg, () => importFile(4)));
  ui.importTpl.addEventListener('click', () => busy(ui.importTpl, () => importFile(6)));
  ui.cryRow.addEventListener('submit', (e) => { e.preventDefault(); busy(ui.cryOpen, openPackage); });
  ui.loadTpl.addEventListener('click', () => busy(ui.loadTpl, loadTemplate));
  ui.dlCfg.addEventListener('click', () => busy(ui.dlCfg, () => downloadFile(2, 'CONFIG.INI')));
  ui.dlTpl.addEventListener('click', () => busy(ui.dlTpl, () => downloadFile(3, 'CONFIG_TEMPLATE.INI')));
  ui.findDisks.addEventListener('click', () => busy(ui.findDisks, findDisks));
  ui.toDisk.addEventListener('click', () => busy(ui.toDisk, exportToDisk));
  setProgress(ui.bar, 0, '');
}

export function init(a) { app = a; build(); renderCounts(); }

// --- table -----------------------------------------------------------------

function markOf(it) {
  if (it.error) return ['invalid', it.error];
  if (!same(it.current(), it.posted)) return ['edited', 'not sent yet'];
  if (!same(it.posted, it.panel)) return ['changed', 'changed, not written to the panel'];
  return ['', ''];
}

function refreshRow(it) {
  const [cls, text] = markOf(it);
  it.row.className = cls;
  it.mark.textContent = text;
  renderCounts();
}

function renderCounts() {
  let n = 0;
  for (const it of items.values()) if (!same(it.posted, it.panel)) n++;
  ui.changed.textContent = n ? `${n} setting${n > 1 ? 's' : ''} changed, not written` : '';
  const s = app ? app.status : 0;
  ui.write.disabled = writing || reading || s !== 3;
  ui.read.disabled = writing || reading || s !== 3;
  ui.write.title = s === 3 ? '' : 'Needs a connected panel with access';
  ui.read.title = ui.write.title;
}

// Password settings stay hidden on screen until their field is being edited.
function isSecret(key) { return key === '!!' || /^ks[123]/.test(key); }

function makeItem(key, wires) {
  const family = configFamily(key);
  const it = { key, family, panel: wires.slice(), posted: wires.slice(), error: '', inputs: [] };
  it.current = () => it.inputs.map((inp, i) => wireValue(family, i, inp.value));
  return it;
}

function rowFor(it) {
  const cells = el('td', { class: 'values' });
  it.inputs = it.panel.map((w, i) => {
    const secret = isSecret(it.key);
    const inp = el('input', { type: secret ? 'password' : 'text', value: displayValue(it.family, i, w), spellcheck: 'false', autocomplete: 'off', 'aria-label': `${it.key} value ${i + 1}`, dataset: { key: it.key, index: String(i + 1) } });
    if (secret) {
      inp.addEventListener('focus', () => { inp.type = 'text'; });
      inp.addEventListener('blur', () => { inp.type = 'password'; });
    }
    inp.addEventListener('input', () => { it.error = checkValue(inp.value); refreshRow(it); });
    inp.addEventListener('change', () => submitItem(it));
    cells.append(el('label', { class: 'sub' }, el('span', { class: 'idx', text: String(i + 1) }), inp));
    return inp;
  });
  it.mark = el('span', { class: 'mark' });
  it.row = el('tr', { dataset: { key: it.key } },
    el('th', { scope: 'row', text: it.key, title: `family: ${it.family}` }), cells, el('td', {}, it.mark));
  return it.row;
}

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
  const groups = new Map(single.length ? [['general', single]] : []);
  for (const [g, ks] of byName) if (ks.length > 1) groups.set(g, ks);
  const bodies = [];
  for (const [g, ks] of groups) {
    const head = el('tbody', { class: 'group' + (collapsed.has(g) ? ' collapsed' : '') },
      el('tr', {}, el('th', { colspan: '3' },
        el('button', { type: 'button', class: 'toggle', 'aria-expanded': String(!collapsed.has(g)), text: `${g} (${ks.length})` }))));
    const body = el('tbody', { class: 'items', hidden: collapsed.has(g) }, ks.map((k) => rowFor(items.get(k))));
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
  for (const k of keys) refreshRow(items.get(k));
  renderCounts();
}

// fresh: the store was replaced (read, import, template), so old marks go.
async function loadConfig(mask = '', fresh = false) {
  const bad = unsafeChars(mask);
  if (bad) { say(ui.msg, `The filter holds characters that cannot be sent: ${bad}`, 'error'); return; }
  let text;
  try { text = await bridge.getText('configstate=' + mask); } catch (e) { say(ui.msg, 'The bridge did not answer.', 'error'); return; }
  const got = parseConfigItems(text);
  if (fresh) items.clear();
  for (const { key, wire } of got) {
    const old = items.get(key);
    const it = makeItem(key, wire);
    if (old && !same(old.posted, old.panel) && same(wire, old.posted)) it.panel = old.panel;
    items.set(key, it);
  }
  renderTable(got.map((g) => g.key));
  say(ui.msg, mask ? `${got.length} setting(s) whose key contains “${mask}”.` : `${got.length} setting(s) loaded.`, got.length ? 'ok' : 'warn');
}

function submitItem(it) {
  it.error = it.inputs.map((i) => checkValue(i.value)).find((e) => e) || '';
  if (it.error) { refreshRow(it); return postChain; }
  const wires = it.current();
  if (same(wires, it.posted)) { refreshRow(it); return postChain; }
  postChain = postChain.then(async () => {
    try {
      const ans = await bridge.postText('configset', configBody([{ key: it.key, wires }]));
      if (ans.result === 'ok') it.posted = wires; else it.error = 'the bridge refused the change';
    } catch (e) { it.error = 'the bridge did not answer'; }
    refreshRow(it);
  });
  return postChain;
}

// quiet: right after a full read, whose lines the bridge also reports as
// changes; fetching them clears its "update" flag.
export async function fetchUpdates(quiet = false) {
  let text;
  try { text = await bridge.getText('updatestatus'); } catch (e) { say(ui.msg, 'The bridge did not answer.', 'error'); return; }
  const got = parseConfigItems(text);
  const added = [];
  for (const { key, wire } of got) {
    const old = items.get(key);
    if (old && !same(old.posted, old.panel)) continue;  // keep the user's pending edit
    items.set(key, makeItem(key, wire));
    if (!shownKeys.includes(key)) added.push(key);
  }
  renderTable(shownKeys.concat(added));
  if (quiet) return;
  for (const { key } of got) { const it = items.get(key); if (it && it.row) it.row.classList.add('fresh'); }
  say(ui.msg, `${got.length} changed setting(s) fetched from the panel.`, 'ok');
}

// --- panel transfers -------------------------------------------------------

async function readFromPanel() {
  const pending = [...items.values()].filter((it) => !same(it.posted, it.panel)).length;
  if (pending && !await confirmDialog('Discard changes?', `${pending} changed setting(s) have not been written to the panel. Reading the configuration again discards them.`, 'Read anyway')) return;
  const ans = await bridge.command(32).catch(() => null);
  if (!ans) { say(ui.msg, 'The bridge did not answer.', 'error'); return; }
  if (ans.result !== 'ok') { say(ui.msg, `Cannot read the configuration. ${answerText(ans)}`, 'error'); return; }
  reading = true;
  setProgress(ui.bar, 0);
  say(ui.msg, 'Reading the configuration from the panel…');
  renderCounts();
}

async function writeToPanel() {
  await postChain;
  const ans = await bridge.command(31).catch(() => null);
  if (!ans) { say(ui.msg, 'The bridge did not answer.', 'error'); return; }
  if (ans.result !== 'ok') { say(ui.msg, `Cannot write the configuration. ${answerText(ans)}`, 'error'); return; }
  writing = true;
  setProgress(ui.bar, 0);
  say(ui.msg, 'Writing the changes to the panel…');
  renderCounts();
}

export function onStatus(doc, prev) {
  const s = Number(doc.status);
  const cfg = (doc.progress || {}).cfg;
  if (reading) {
    if (s === 4) setProgress(ui.bar, cfg);
    else {
      reading = false;
      if (s === 3) { setProgress(ui.bar, 100); loadConfig('', true).then(() => fetchUpdates(true)).then(() => say(ui.msg, `Configuration read: ${items.size} setting(s).`, 'ok')); }
      else say(ui.msg, 'Reading stopped: the link to the panel changed.', 'error');
    }
  }
  if (writing) {
    if (s === 5) setProgress(ui.bar, cfg);
    else {
      writing = false;
      if (s === 3) {
        setProgress(ui.bar, 100);
        for (const it of items.values()) { it.panel = it.posted.slice(); if (it.row) refreshRow(it); }
        say(ui.msg, 'Changes written to the panel.', 'ok');
      } else say(ui.msg, 'Writing stopped: the link to the panel changed. Write again once it is back.', 'error');
    }
  }
  ui.cryRow.hidden = s !== 11;
  if (!ui.model.value && doc.devtype) ui.model.value = doc.devtype;
  if (!prev || Number(prev.status) !== s) renderCounts();
}

// --- files -----------------------------------------------------------------

async function importFile(cmd) {
  const f = ui.file.files[0];
  if (!f) { say(ui.msg, 'Choose a file first.', 'warn'); return; }
  const cry = /\.cry$/i.test(f.name);
  const bytes = encodeUpload(new Uint8Array(await f.arrayBuffer()));
  let ans;
  try { ans = await bridge.upload(`cmd=${cmd}` + (cry ? '&file=package.cry' : ''), bytes); } catch (e) { say(ui.msg, 'The upload failed: the bridge did not answer.', 'error'); return; }
  if (ans.result !== 'ok') { say(ui.msg, `The upload was refused. ${answerText(ans)}`, 'error'); return; }
  const doc = await app.nextStatus();
  if (cry) {
    if (Number(doc.status) === 11) {
      say(ui.msg, `${f.name} is an encrypted package: enter its password.`, 'warn');
      ui.cryRow.hidden = false;
      ui.cryPass.focus();
    } else say(ui.msg, `${f.name} is not a valid encrypted package.`, 'error');
    return;
  }
  await loadConfig('', true);
  say(ui.msg, `${f.name} imported as ${cmd === 6 ? 'template' : 'configuration'}: ${items.size} setting(s).`, items.size ? 'ok' : 'warn');
}

async function openPackage() {
  const pass = ui.cryPass.value;
  const bad = unsafeChars(pass);
  if (!pass) { say(ui.msg, 'Enter the package password.', 'warn'); return; }
  if (bad) { say(ui.msg, `The password holds characters that cannot be sent: ${bad}`, 'error'); return; }
  const ans = await bridge.command(12, '&pass=' + pass).catch(() => null);
  if (!ans) { say(ui.msg, 'The bridge did not answer.', 'error'); return; }
  if (ans.result === 'ok') {
    ui.cryPass.value = '';
    await loadConfig('', true);
    say(ui.msg, `Package opened: ${items.size} setting(s) loaded.`, 'ok');
  } else say(ui.msg, 'Wrong password or damaged package. Try the password again.', 'error');
}

async function loadTemplate() {
  const model = ui.model.value.trim();
  if (!model) { say(ui.msg, 'Enter a model name.', 'warn'); return; }
  const bad = unsafeChars(model) || (model.includes('/') ? '/' : '');
  if (bad) { say(ui.msg, `The model name holds characters that cannot be used: ${bad}`, 'error'); return; }
  const ans = await bridge.command(1, '&devtype=' + model).catch(() => null);
  if (!ans) { say(ui.msg, 'The bridge did not answer.', 'error'); return; }
  if (ans.result !== 'ok') { say(ui.msg, `No device template for the model ${model.toUpperCase()}.`, 'error'); return; }
  await loadConfig('', true);
  say(ui.msg, `Template of ${model.toUpperCase()} loaded: ${items.size} setting(s).`, 'ok');
}

async function downloadFile(cmd, name) {
  await postChain;
  try {
    const data = await bridge.download('POST', `cmd=${cmd}`);
    bridge.saveBytes(data, name);
    say(ui.msg, `${name} downloaded.`, 'ok');
  } catch (e) { say(ui.msg, `Download failed: ${e.message}`, 'error'); }
}

async function findDisks() {
  let doc;
  try { doc = await bridge.get('getdisk'); } catch (e) { say(ui.msg, 'The bridge did not answer.', 'error'); return; }
  const disks = (doc.result && doc.result.disks) || [];
  ui.disks.replaceChildren(...(disks.length
    ? disks.map((d) => el('option', { value: d.name, text: d.label ? `${d.label} (${d.name})` : d.name }))
    : [el('option', { value: '', text: '(no USB disk found)' })]));
  say(ui.msg, disks.length ? `${disks.length} USB disk(s) found.` : 'No mounted USB disk found.', disks.length ? 'ok' : 'warn');
}

async function exportToDisk() {
  const drive = ui.disks.value;
  if (!drive) { say(ui.msg, 'Find and choose a disk first.', 'warn'); return; }
  await postChain;
  const ans = await bridge.command(5, '&drive=' + encodeDrive(drive)).catch(() => null);
  if (!ans) { say(ui.msg, 'The bridge did not answer.', 'error'); return; }
  if (ans.result === 'ok') say(ui.msg, `CONFIG.INI written to ${drive}.`, 'ok');
  else if (ans.description) say(ui.msg, ans.description, 'error');
  else say(ui.msg, `Could not write CONFIG.INI to ${drive}.`, 'error');
}
