// Commands and firmware tabs.
import * as bridge from './bridge.js';
import { $, el, say, setProgress, progressBar, busy, confirmDialog, answerText } from './dom.js';

let app;
const ui = {};
const fw = { active: false, sawRunning: false, last: 0 };

// One- and two-character values only: the bridge fills them into fixed packets.
const ONE = /^[0-9A-Za-z]$/;
const ONE_OR_TWO = /^[0-9A-Za-z]{1,2}$/;

async function run(cmd, params, what, msg = ui.msg) {
  const ans = await bridge.command(cmd, params).catch(() => null);
  if (!ans) say(msg, 'The bridge did not answer.', 'error');
  else if (ans.result === 'ok') say(msg, `${what}: sent to the panel.`, 'ok');
  else say(msg, `${what}: refused. ${answerText(ans)}`, 'error');
  return ans;
}

function valueField(id, placeholder, max) {
  return el('input', { type: 'text', id, placeholder, maxlength: String(max), size: '4', class: 'num', spellcheck: 'false' });
}

function checked(input, re, what) {
  const v = input.value.trim();
  if (!re.test(v)) { say(ui.msg, `${what}: enter ${re === ONE ? 'one character (1-9)' : 'one or two characters'}.`, 'warn'); input.focus(); return null; }
  return v;
}

function buildCommands() {
  const root = $('#tab-commands');
  ui.msg = el('p', { class: 'msg', id: 'cmd-msg', 'aria-live': 'polite' });
  ui.parts = el('tbody');
  ui.outs = el('tbody');
  ui.zone = valueField('zone-no', 'zone', 1);
  ui.ext = valueField('ext-no', 'no.', 2);
  ui.radio = valueField('radio-no', 'no.', 2);
  const btn = (id, text, fn, cls) => {
    const b = el('button', { type: 'button', id, text, class: cls });
    b.addEventListener('click', () => busy(b, fn));
    return b;
  };
  root.append(ui.msg, el('div', { class: 'cards' },
    el('div', { class: 'card' }, el('h3', { text: 'Partitions' }),
      el('table', { class: 'grid', id: 'cmd-parts' }, el('thead', {}, el('tr', {}, el('th', { text: 'No.' }), el('th', { text: 'State' }), el('th', { text: '' }))), ui.parts)),
    el('div', { class: 'card' }, el('h3', { text: 'Zones' }),
      el('div', { class: 'row' }, el('label', {}, 'Zone ', ui.zone),
        btn('zone-bypass', 'Bypass', () => { const z = checked(ui.zone, ONE, 'Zone'); return z && run(61, '&zona=' + z, `Bypass zone ${z}`); }),
        btn('zone-restore', 'Restore', () => { const z = checked(ui.zone, ONE, 'Zone'); return z && run(62, '&zona=' + z, `Restore zone ${z}`); }, 'secondary'))),
    el('div', { class: 'card' }, el('h3', { text: 'Outputs' }),
      el('table', { class: 'grid', id: 'cmd-outs' }, el('thead', {}, el('tr', {}, el('th', { text: 'No.' }), el('th', { text: 'State' }), el('th', { text: '' }))), ui.outs)),
    el('div', { class: 'card' }, el('h3', { text: 'Expanders and radio devices' }),
      el('div', { class: 'row' }, el('label', {}, 'Expander ', ui.ext),
        btn('ext-43', 'Command 43 (EF)', () => { const v = ui.ext.value.trim(); if (v && !ONE_OR_TWO.test(v)) return checked(ui.ext, ONE_OR_TWO, 'Expander'); return run(43, '&ext=' + v, v ? `Expander ${v}, command 43` : 'All expanders, command 43'); }, 'secondary'),
        btn('ext-44', 'Command 44 (EA)', () => { const v = ui.ext.value.trim(); if (v && !ONE_OR_TWO.test(v)) return checked(ui.ext, ONE_OR_TWO, 'Expander'); return run(44, '&ext=' + v, v ? `Expander ${v}, command 44` : 'All expanders, command 44'); }, 'secondary')),
      el('p', { class: 'hint', text: 'An empty expander number sends the command for all expanders (ER).' }),
      el('div', { class: 'row' }, el('label', {}, 'Radio device ', ui.radio),
        btn('radio-45', 'Radio command (45)', () => { const r = checked(ui.radio, ONE_OR_TWO, 'Radio device'); return r && run(45, '&radio=' + r, `Radio device ${r}`); }, 'secondary'),
        btn('radio-46', 'Radio command 46', () => run(46, '', 'Radio command 46'), 'secondary'))),
    el('div', { class: 'card danger-zone' }, el('h3', { text: 'Panel' }),
      el('div', { class: 'row' },
        btn('cmd-restart', 'Restart panel', async () => {
          if (await confirmDialog('Restart the panel?', 'The panel restarts and the connection closes; reconnect once it is back.', 'Restart')) await run(21, '', 'Restart');
        }, 'danger'),
        btn('cmd-factory', 'Factory reset', async () => {
          if (await confirmDialog('Reset the panel to factory settings?', 'All of the panel\'s settings are lost and the panel restarts. This cannot be undone.', 'Factory reset')) await run(22, '', 'Factory reset');
        }, 'danger')))));
}

function renderRows(body, rows, buttons) {
  const key = JSON.stringify(rows);
  if (body.dataset.key === key) return;
  body.dataset.key = key;
  if (!rows.length) { body.replaceChildren(el('tr', {}, el('td', { colspan: '3', class: 'empty', text: 'none reported' }))); return; }
  body.replaceChildren(...rows.map((r) => el('tr', {}, el('td', { text: r.N }), el('td', { text: r.S || '—' }), el('td', { class: 'actions' }, buttons(r)))));
}

function rowButton(text, fn, cls) {
  const b = el('button', { type: 'button', text, class: cls });
  b.addEventListener('click', () => busy(b, fn));
  return b;
}

// --- firmware --------------------------------------------------------------

function buildFirmware() {
  const root = $('#tab-firmware');
  ui.fwFile = el('input', { type: 'file', id: 'fw-file' });
  ui.fwMain = el('input', { type: 'radio', name: 'fw-cpu', id: 'fw-main', value: '71', checked: true });
  ui.fwCo = el('input', { type: 'radio', name: 'fw-cpu', id: 'fw-co', value: '73' });
  ui.fwSend = el('button', { type: 'button', id: 'fw-send', text: 'Load firmware into the panel' });
  ui.fwBar = progressBar('fw-progress');
  ui.fwMsg = el('p', { class: 'msg', id: 'fw-msg', 'aria-live': 'polite' });
  root.append(el('div', { class: 'panel' },
    el('div', { class: 'row' }, el('label', {}, 'Firmware image ', ui.fwFile)),
    el('div', { class: 'row' }, el('span', { text: 'Processor:' }),
      el('label', { class: 'check' }, ui.fwMain, ' main processor'),
      el('label', { class: 'check' }, ui.fwCo, ' coprocessor')),
    el('div', { class: 'row' }, ui.fwSend, ui.fwBar),
    ui.fwMsg,
    el('p', { class: 'hint', text: 'Keep the adapter plugged in until the panel reports the result. The panel may restart when the update is done.' })));
  ui.fwSend.addEventListener('click', () => busy(ui.fwSend, sendFirmware));
  setProgress(ui.fwBar, 0, '');
}

async function sendFirmware() {
  const f = ui.fwFile.files[0];
  if (!f) { say(ui.fwMsg, 'Choose a firmware image first.', 'warn'); return; }
  if (!f.size) { say(ui.fwMsg, 'The chosen file is empty.', 'error'); return; }
  const co = ui.fwCo.checked;
  const cpu = co ? 'coprocessor' : 'main processor';
  if (!await confirmDialog('Load new firmware?', `${f.name} (${f.size} bytes) goes into the panel's ${cpu}. Do not unplug the adapter while it loads.`, 'Load firmware')) return;
  const bytes = new Uint8Array(await f.arrayBuffer());
  let ans;
  try { ans = await bridge.upload(`cmd=${co ? 73 : 71}`, bytes, 60000); } catch (e) { say(ui.fwMsg, 'The upload failed: the bridge did not answer.', 'error'); return; }
  if (ans.result !== 'ok') { say(ui.fwMsg, `The upload was refused. ${answerText(ans)}`, 'error'); return; }
  fw.active = true;
  fw.sawRunning = false;
  fw.last = 0;
  setProgress(ui.fwBar, 0);
  say(ui.fwMsg, `Sending ${f.name} to the ${cpu}…`);
}

function firmwareStatus(doc) {
  if (!fw.active) return;
  const s = Number(doc.status);
  const r = (doc.statusready || {}).rupd;
  const p = Number((doc.progress || {}).upd) || 0;
  if (r === '1' || s === 8) {
    fw.sawRunning = true;
    fw.last = Math.max(fw.last, p);
    setProgress(ui.fwBar, p);
    say(ui.fwMsg, `Loading firmware… ${p} %`);
  }
  if (r === '2') {
    fw.active = false;
    setProgress(ui.fwBar, 100);
    say(ui.fwMsg, 'The panel reports: firmware loaded successfully.', 'ok');
  } else if (r === '4') {
    fw.active = false;
    say(ui.fwMsg, 'The panel reports an error: the firmware was not loaded.', 'error');
  } else if (s === 1 && fw.sawRunning) {
    fw.active = false;
    if (fw.last >= 100) { setProgress(ui.fwBar, 100); say(ui.fwMsg, 'Firmware sent; the panel closed the connection to restart. Reconnect once it is back.', 'ok'); }
    else say(ui.fwMsg, 'The link was lost during the firmware transfer.', 'error');
  }
}

// --- entry points ------------------------------------------------------------

export function init(a) { app = a; buildCommands(); buildFirmware(); }

export function onStatus(doc) {
  renderRows(ui.parts, (doc.part || []), (r) => [
    ONE.test(r.N) ? rowButton('Arm / disarm', () => run(63, '&part=' + r.N, `Arm/disarm partition ${r.N}`), 'secondary') : el('span', { class: 'hint', text: 'no command' })]);
  renderRows(ui.outs, (doc.ok || []), (r) => ONE.test(r.N)
    ? [rowButton('On', () => run(51, '&ok=' + r.N, `Output ${r.N} on`), 'secondary'), rowButton('Off', () => run(52, '&ok=' + r.N, `Output ${r.N} off`), 'secondary')]
    : [el('span', { class: 'hint', text: 'no command' })]);
  firmwareStatus(doc);
  const s = Number(doc.status);
  const can = s === 3;
  for (const b of document.querySelectorAll('#tab-commands button')) b.disabled = !can;
  ui.fwSend.disabled = !can || fw.active;
}
