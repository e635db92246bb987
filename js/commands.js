// Commands and firmware tabs.
import * as bridge from './bridge.js';
import { $, el, say, progressBar, busy, confirmDialog, answerText, transferBar } from './dom.js';
import { t } from './i18n.js';

let fwBar;

let app;
const ui = {};
const fw = { active: false, sawRunning: false, last: 0 };

// Every text of the commands and firmware tabs.
const T = {
  noAnswer: t('common.noAnswer'),
  sent: (what) => t('cmd.sent', { what }),
  acked: (what, now) => t('cmd.acked', { what, now }),
  noChange: (what) => t('cmd.noChange', { what }),
  refused: (what, a) => t('cmd.refused', { what, a }),
  confirmTitle: (what) => t('cmd.confirmTitle', { what }),
  confirmText: (what) => t('cmd.confirmText', { what }),
  zoneBad: t('cmd.zoneBad'),
  extBad: t('cmd.extBad'),
  radioBad: t('cmd.radioBad'),
  noCommand: t('cmd.noCommand'),
  armDisarm: (n) => t('cmd.armDisarm', { n }),
  outOn: (n) => t('cmd.outOn', { n }), outOff: (n) => t('cmd.outOff', { n }),
  bypass: (n) => t('cmd.bypass', { n }), restore: (n) => t('cmd.restore', { n }),
  ext43: (n) => (n ? t('cmd.ext43', { n }) : t('cmd.ext43all')),
  ext44: (n) => (n ? t('cmd.ext44', { n }) : t('cmd.ext44all')),
  radio45: (n) => t('cmd.radio45', { n }), radio46: t('cmd.radio46'),
  fwLost: t('fw.lost'),
  fwNoResult: t('fw.noResult'),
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
  return r ? t('cmd.stateWord', { s: r.S || '—' }) : t('cmd.nothing');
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
  ui.zone = valueField('zone-no', t('cmd.zoneHint'));
  ui.ext = valueField('ext-no', t('cmd.noHint'));
  ui.radio = valueField('radio-no', t('cmd.noHint'));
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
  const grid = (id, body) => el('table', { class: 'grid', tabindex: '0', id }, el('thead', {}, el('tr', {}, el('th', { text: t('col.no') }), el('th', { text: t('col.state') }), el('th', {}, el('span', { class: 'sr-only', text: t('tab.commands') })))), body);
  root.append(ui.msg, el('div', { class: 'cards' },
    el('div', { class: 'card' }, el('h2', { text: t('status.parts') }), grid('cmd-parts', ui.parts)),
    el('div', { class: 'card' }, el('h2', { text: t('cmd.zones') }), grid('cmd-zones', ui.zones),
      el('div', { class: 'row' }, el('label', {}, t('cmd.otherZone') + ' ', ui.zone),
        btn('zone-bypass', t('cmd.bypassBtn'), zoneCmd(61, T.bypass)),
        btn('zone-restore', t('cmd.restoreBtn'), zoneCmd(62, T.restore), 'secondary'))),
    el('div', { class: 'card' }, el('h2', { text: t('status.outs') }), grid('cmd-outs', ui.outs)),
    el('div', { class: 'card' }, el('h2', { text: t('cmd.extRadio') }),
      el('div', { class: 'row' }, el('label', {}, t('cmd.expander') + ' ', ui.ext),
        btn('ext-43', t('cmd.btn43'), extCmd(43, T.ext43), 'secondary'),
        btn('ext-44', t('cmd.btn44'), extCmd(44, T.ext44), 'secondary')),
      el('p', { class: 'hint', text: t('cmd.extHint') }),
      el('div', { class: 'row' }, el('label', {}, t('cmd.radio') + ' ', ui.radio),
        btn('radio-45', t('cmd.btn45'), () => { const r = checked(ui.radio, RADIO, T.radioBad); return r && run(45, '&radio=' + r, T.radio45(r)); }, 'secondary'),
        btn('radio-46', t('cmd.btn46'), () => run(46, '', T.radio46), 'secondary'))),
    el('div', { class: 'card danger-zone' }, el('h2', { text: t('status.panel') }),
      el('div', { class: 'row' },
        btn('cmd-restart', t('cmd.restartBtn'), async () => {
          if (await confirmDialog(t('cmd.restartTitle'), t('cmd.restartText'), t('cmd.restart'))) await send(21, t('cmd.restart'));
        }, 'danger'),
        btn('cmd-factory', t('cmd.factory'), async () => {
          if (await confirmDialog(t('cmd.factoryTitle'), t('cmd.factoryText'), t('cmd.factory'))) await send(22, t('cmd.factory'));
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
  if (!rows.length) { body.replaceChildren(el('tr', {}, el('td', { colspan: '3', class: 'empty', text: t('status.noneReported') }))); return; }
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
  ui.fwSend = el('button', { type: 'button', id: 'fw-send', text: t('fw.send') });
  ui.fwBar = progressBar('fw-progress', t('transfer.fwLong'));
  ui.fwMsg = el('p', { class: 'msg', id: 'fw-msg', 'aria-live': 'polite' });
  root.append(el('div', { class: 'panel' },
    el('div', { class: 'row' }, el('label', {}, t('fw.image') + ' ', ui.fwFile)),
    el('div', { class: 'row' }, el('span', { text: t('fw.processor') }),
      el('label', { class: 'check' }, ui.fwMain, ' ' + t('fw.main')),
      el('label', { class: 'check' }, ui.fwCo, ' ' + t('fw.co'))),
    el('div', { class: 'row' }, ui.fwSend, ui.fwBar),
    ui.fwMsg,
    el('p', { class: 'hint', text: t('fw.hint') })));
  ui.fwSend.addEventListener('click', () => busy(ui.fwSend, sendFirmware));
  fwBar = transferBar(ui.fwBar, 15000);
}

async function sendFirmware() {
  const f = ui.fwFile.files[0];
  if (!f) { say(ui.fwMsg, t('fw.choose'), 'warn'); return; }
  if (!f.size) { say(ui.fwMsg, t('fw.empty'), 'error'); return; }
  const co = ui.fwCo.checked;
  const cpu = co ? t('fw.toCo') : t('fw.toMain');
  if (!await confirmDialog(t('fw.confirmTitle'), t('fw.confirmText', { f: f.name, size: f.size, cpu }), t('fw.confirmOk'))) return;
  const bytes = new Uint8Array(await f.arrayBuffer());
  let ans;
  try { ans = await bridge.upload(`cmd=${co ? 73 : 71}`, bytes, 60000); } catch (e) { say(ui.fwMsg, t('common.uploadNoAnswer'), 'error'); return; }
  if (ans.result !== 'ok') { say(ui.fwMsg, t('common.uploadRefused', { a: answerText(ans) }), 'error'); return; }
  fw.active = true;
  fw.sawRunning = false;
  fw.last = 0;
  fwBar.start();
  say(ui.fwMsg, t('fw.sending', { f: f.name, cpu }));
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
    say(ui.fwMsg, t('fw.loading', { p }));
  }
  if (r === '2') {
    fw.active = false;
    fwBar.done();
    say(ui.fwMsg, t('fw.done'), 'ok');
  } else if (r === '4' && s === 1) {
    // The bridge ends a transfer whose line was lost with this pair: no word came from the panel.
    fw.active = false;
    fwBar.fail();
    say(ui.fwMsg, T.fwLost, 'error');
  } else if (r === '4') {
    fw.active = false;
    fwBar.fail();
    say(ui.fwMsg, t('fw.error'), 'error');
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
    ONE.test(r.N) ? rowButton(t('cmd.armBtn'), () => run(63, '&part=' + r.N, T.armDisarm(r.N), ui.msg, stateOf('part', r.N)), 'secondary') : el('span', { class: 'hint', text: T.noCommand })]);
  renderRows(ui.outs, (doc.ok || []), (r) => (ONE.test(r.N)
    ? [rowButton(t('cmd.on'), () => run(51, '&ok=' + r.N, T.outOn(r.N), ui.msg, stateOf('ok', r.N)), 'secondary'), rowButton(t('cmd.off'), () => run(52, '&ok=' + r.N, T.outOff(r.N), ui.msg, stateOf('ok', r.N)), 'secondary')]
    : [el('span', { class: 'hint', text: T.noCommand })]));
  renderRows(ui.zones, (doc.lm || []), (r) => (ONE.test(r.N)
    ? [rowButton(t('cmd.bypassBtn'), () => run(61, '&zona=' + r.N, T.bypass(r.N), ui.msg, stateOf('lm', r.N)), 'secondary'), rowButton(t('cmd.restoreBtn'), () => run(62, '&zona=' + r.N, T.restore(r.N), ui.msg, stateOf('lm', r.N)), 'secondary')]
    : [el('span', { class: 'hint', text: T.noCommand })]));
  firmwareStatus(doc, silence);
  const s = Number(doc.status);
  const can = s === 3;
  for (const b of document.querySelectorAll('#tab-commands button')) b.disabled = !can;
  ui.fwSend.disabled = !can || fw.active;
}
