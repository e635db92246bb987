// Commands and firmware tabs.
import * as bridge from './bridge.js';
import { $, el, say, progressBar, busy, confirmDialog, answerText, transferBar } from './dom.js';

let fwBar;

let app;
const ui = {};
const fw = { active: false, sawRunning: false, last: 0 };

// Every text of the commands and firmware tabs.
const T = {
  noAnswer: 'The bridge did not answer.',
  sent: (what) => `${what}: the bridge accepted it and queued it for the panel.`,
  acked: (what, now) => `${what}: done — the panel now reports ${now}.`,
  noChange: (what) => `${what}: queued for the panel; its telemetry shows no change yet.`,
  refused: (what, a) => `${what}: refused by the bridge. ${a}`,
  confirmTitle: (what) => `${what}?`,
  confirmText: (what) => `This sends “${what}” to the panel.`,
  zoneBad: 'Zone: enter one digit from 1 to 9 — the command carries one character only, so longer zone numbers cannot be sent.',
  extBad: 'Expander: enter a number from 1 to 32, or leave it empty for all expanders.',
  radioBad: 'Radio device: enter a number from 1 to 99.',
  noCommand: 'no command for this number',
  armDisarm: (n) => `Arm/disarm partition ${n}`,
  outOn: (n) => `Switch output ${n} on`, outOff: (n) => `Switch output ${n} off`,
  bypass: (n) => `Bypass zone ${n}`, restore: (n) => `Restore zone ${n}`,
  ext43: (n) => (n ? `Expander ${n}: command 43 (EF)` : 'All expanders: command 43 (ER)'),
  ext44: (n) => (n ? `Expander ${n}: command 44 (EA)` : 'All expanders: command 44 (ER)'),
  radio45: (n) => `Radio device ${n}: command 45`, radio46: 'Radio devices: command 46',
  fwLost: 'The link was lost during the firmware transfer: it ended without a result. Check the panel before you try again.',
  fwNoResult: 'The firmware transfer ended without a result from the panel.',
};

// The command packets carry the number as one or two characters.
const ONE = /^[1-9]$/;
const EXT = (v) => /^[0-9]{1,2}$/.test(v) && Number(v) >= 1 && Number(v) <= 32;
const RADIO = (v) => /^[0-9]{1,2}$/.test(v) && Number(v) >= 1;

// Asks first, sends, then says whether the panel's telemetry shows the effect.
async function run(cmd, params, what, msg = ui.msg, watch = null) {
  if (!await confirmDialog(T.confirmTitle(what), T.confirmText(what), what)) return null;
  const before = watch ? watch(app.doc) : undefined;
  const ans = await bridge.command(cmd, params).catch(() => null);
  if (!ans) { say(msg, T.noAnswer, 'error'); return ans; }
  if (ans.result !== 'ok') { say(msg, T.refused(what, answerText(ans)), 'error'); return ans; }
  say(msg, T.sent(what), 'ok');
  if (watch) {
    for (let i = 0; i < 8; i++) {
      const doc = await app.nextStatus();
      const now = watch(doc);
      if (now !== before) { say(msg, T.acked(what, now), 'ok'); return ans; }
    }
    say(msg, T.noChange(what), 'warn');
  }
  return ans;
}

const stateOf = (list, n) => (doc) => {
  const r = ((doc && doc[list]) || []).find((x) => x.N === n);
  return r ? `state ${r.S || '—'}` : 'nothing';
};

function valueField(id, placeholder) {
  return el('input', { type: 'text', id, placeholder, size: '4', class: 'num', spellcheck: 'false', inputmode: 'numeric' });
}

// Refuses what the command cannot carry, never cuts it.
function checked(input, ok, bad) {
  const v = input.value.trim();
  if (!ok(v)) { say(ui.msg, bad, 'error'); input.focus(); return null; }
  return v;
}

function buildCommands() {
  const root = $('#tab-commands');
  ui.msg = el('p', { class: 'msg', id: 'cmd-msg', 'aria-live': 'polite' });
  ui.parts = el('tbody');
  ui.outs = el('tbody');
  ui.zones = el('tbody');
  ui.zone = valueField('zone-no', 'zone');
  ui.ext = valueField('ext-no', 'no.');
  ui.radio = valueField('radio-no', 'no.');
  const btn = (id, text, fn, cls) => {
    const b = el('button', { type: 'button', id, text, class: cls });
    b.addEventListener('click', () => busy(b, fn));
    return b;
  };
  const zoneCmd = (cmd, word) => () => { const z = checked(ui.zone, (v) => ONE.test(v), T.zoneBad); return z && run(cmd, '&zona=' + z, word(z)); };
  const extCmd = (cmd, word) => () => {
    const v = ui.ext.value.trim();
    if (v && !EXT(v)) return checked(ui.ext, EXT, T.extBad);
    return run(cmd, '&ext=' + v, word(v));
  };
  const grid = (id, body) => el('table', { class: 'grid', id }, el('thead', {}, el('tr', {}, el('th', { text: 'No.' }), el('th', { text: 'State' }), el('th', { text: '' }))), body);
  root.append(ui.msg, el('div', { class: 'cards' },
    el('div', { class: 'card' }, el('h3', { text: 'Partitions' }), grid('cmd-parts', ui.parts)),
    el('div', { class: 'card' }, el('h3', { text: 'Zones' }), grid('cmd-zones', ui.zones),
      el('div', { class: 'row' }, el('label', {}, 'Other zone ', ui.zone),
        btn('zone-bypass', 'Bypass', zoneCmd(61, T.bypass)),
        btn('zone-restore', 'Restore', zoneCmd(62, T.restore), 'secondary'))),
    el('div', { class: 'card' }, el('h3', { text: 'Outputs' }), grid('cmd-outs', ui.outs)),
    el('div', { class: 'card' }, el('h3', { text: 'Expanders and radio devices' }),
      el('div', { class: 'row' }, el('label', {}, 'Expander ', ui.ext),
        btn('ext-43', 'Command 43 (EF)', extCmd(43, T.ext43), 'secondary'),
        btn('ext-44', 'Command 44 (EA)', extCmd(44, T.ext44), 'secondary')),
      el('p', { class: 'hint', text: 'An empty expander number sends the command for all expanders (ER).' }),
      el('div', { class: 'row' }, el('label', {}, 'Radio device ', ui.radio),
        btn('radio-45', 'Radio command (45)', () => { const r = checked(ui.radio, RADIO, T.radioBad); return r && run(45, '&radio=' + r, T.radio45(r)); }, 'secondary'),
        btn('radio-46', 'Radio command 46', () => run(46, '', T.radio46), 'secondary'))),
    el('div', { class: 'card danger-zone' }, el('h3', { text: 'Panel' }),
      el('div', { class: 'row' },
        btn('cmd-restart', 'Restart panel', async () => {
          if (await confirmDialog('Restart the panel?', 'The panel restarts and the connection closes; reconnect once it is back.', 'Restart')) await send(21, 'Restart');
        }, 'danger'),
        btn('cmd-factory', 'Factory reset', async () => {
          if (await confirmDialog('Reset the panel to factory settings?', 'All of the panel\'s settings are lost and the panel restarts. This cannot be undone.', 'Factory reset')) await send(22, 'Factory reset');
        }, 'danger')))));
}

// For the two commands that ask with their own words.
async function send(cmd, what) {
  const ans = await bridge.command(cmd, '').catch(() => null);
  if (!ans) say(ui.msg, T.noAnswer, 'error');
  else if (ans.result === 'ok') say(ui.msg, T.sent(what), 'ok');
  else say(ui.msg, T.refused(what, answerText(ans)), 'error');
}

function renderRows(body, rows, buttons, word = (r) => r.S || '—') {
  const key = JSON.stringify(rows);
  if (body.dataset.key === key) return;
  body.dataset.key = key;
  if (!rows.length) { body.replaceChildren(el('tr', {}, el('td', { colspan: '3', class: 'empty', text: 'none reported' }))); return; }
  body.replaceChildren(...rows.map((r) => el('tr', { dataset: { n: r.N } }, el('td', { text: r.N }), el('td', { text: word(r) }), el('td', { class: 'actions' }, buttons(r)))));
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
  fwBar = transferBar(ui.fwBar, 15000);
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
  fwBar.start();
  say(ui.fwMsg, `Sending ${f.name} to the ${cpu}…`);
}

function firmwareStatus(doc, silence) {
  if (!fw.active) return;
  const s = Number(doc.status);
  const r = (doc.statusready || {}).rupd;
  const p = Number((doc.progress || {}).upd) || 0;
  if (r === '1' || s === 8) {
    fw.sawRunning = true;
    fw.last = Math.max(fw.last, p);
    fwBar.show(p);
    say(ui.fwMsg, `Loading firmware… ${p} %`);
  }
  if (r === '2') {
    fw.active = false;
    fwBar.done();
    say(ui.fwMsg, 'The panel reports: firmware loaded successfully.', 'ok');
  } else if (r === '4' && s === 1) {
    // The bridge ends a transfer whose line was lost with this pair: no word came from the panel.
    fw.active = false;
    fwBar.fail();
    say(ui.fwMsg, T.fwLost, 'error');
  } else if (r === '4') {
    fw.active = false;
    fwBar.fail();
    say(ui.fwMsg, 'The panel reports an error: the firmware was not loaded.', 'error');
  } else if (fw.sawRunning && s !== 8 && (s === 1 || silence === null)) {
    fw.active = false;
    fwBar.fail();
    say(ui.fwMsg, T.fwLost, 'error');
  } else if (fw.sawRunning && s !== 8 && r !== '1') {
    fw.active = false;
    fwBar.fail();
    say(ui.fwMsg, T.fwNoResult, 'error');
  }
}

// --- entry points ------------------------------------------------------------

export function init(a) { app = a; buildCommands(); buildFirmware(); }

export function onStatus(doc, prev, silence) {
  renderRows(ui.parts, (doc.part || []), (r) => [
    ONE.test(r.N) ? rowButton('Arm / disarm', () => run(63, '&part=' + r.N, T.armDisarm(r.N), ui.msg, stateOf('part', r.N)), 'secondary') : el('span', { class: 'hint', text: T.noCommand })]);
  renderRows(ui.outs, (doc.ok || []), (r) => (ONE.test(r.N)
    ? [rowButton('On', () => run(51, '&ok=' + r.N, T.outOn(r.N), ui.msg, stateOf('ok', r.N)), 'secondary'), rowButton('Off', () => run(52, '&ok=' + r.N, T.outOff(r.N), ui.msg, stateOf('ok', r.N)), 'secondary')]
    : [el('span', { class: 'hint', text: T.noCommand })]));
  renderRows(ui.zones, (doc.lm || []), (r) => (ONE.test(r.N)
    ? [rowButton('Bypass', () => run(61, '&zona=' + r.N, T.bypass(r.N), ui.msg, stateOf('lm', r.N)), 'secondary'), rowButton('Restore', () => run(62, '&zona=' + r.N, T.restore(r.N), ui.msg, stateOf('lm', r.N)), 'secondary')]
    : [el('span', { class: 'hint', text: T.noCommand })]));
  firmwareStatus(doc, silence);
  const s = Number(doc.status);
  const can = s === 3;
  for (const b of document.querySelectorAll('#tab-commands button')) b.disabled = !can;
  ui.fwSend.disabled = !can || fw.active;
}
