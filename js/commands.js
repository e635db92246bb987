// Commands and firmware tabs.
import * as bridge from './bridge.js';
import { $, el, say, progressBar, busy, confirmDialog, answerText, transferBar, progressAnnouncer } from './dom.js';
import { t } from './i18n.js';

let fwBar;
let fwSay;

let app;
const ui = {};
// `before`: the transfer values when the upload was accepted, so a previous transfer's result
// is never taken for this one's.
const fw = { active: false, sawRunning: false, last: 0, before: null, reports: 0, gaveUpAt: 0 };
// Reports without any sign of the transfer before the page stops waiting for it.
const FW_START_REPORTS = 120;

// Every text of the commands and firmware tabs.
const T = {
  noAnswer: t('common.noAnswer'),
  sent: (what) => t('cmd.sent', { what }),
  waiting: (what) => t('cmd.waiting', { what }),
  acked: (what, now) => t('cmd.acked', { what, now }),
  unconfirmed: (what) => t('cmd.unconfirmed', { what }),
  refused: (what, a) => t('cmd.refused', { what, a }),
  confirmTitle: (what) => t('cmd.confirmTitle', { what }),
  confirmText: (what) => t('cmd.confirmText', { what }),
  zoneBad: t('cmd.zoneBad'),
  extBad: t('cmd.extBad'),
  radioBad: t('cmd.radioBad'),
  noCommand: t('cmd.noCommand'),
  arm: (n) => t('cmd.arm', { n }), disarm: (n) => t('cmd.disarm', { n }),
  outOn: (n) => t('cmd.outOn', { n }), outOff: (n) => t('cmd.outOff', { n }),
  bypass: (n) => t('cmd.bypass', { n }), restore: (n) => t('cmd.restore', { n }),
  bypassText: (n) => t('cmd.bypassText', { n }),
  ext43: (n) => (n ? t('cmd.ext43', { n }) : t('cmd.ext43all')),
  ext44: (n) => (n ? t('cmd.ext44', { n }) : t('cmd.ext44all')),
  radio45: (n) => t('cmd.radio45', { n }), radio46: t('cmd.radio46'),
  fwLost: t('fw.lost'),
  fwNoResult: t('fw.noResult'),
  fwGaveUp: t('fw.gaveUp'),
};

// The states the panel's telemetry reports once a command has taken effect.
const ARMED = '1';
const OUT_ON = '1';
const OUT_OFF = '0';
const BYPASSED = '0';
// Status reports to wait for the targeted state: several telemetry periods.
const WATCH_REPORTS = 16;

// The command packets carry the number as one or two characters.
const ONE = /^[1-9]$/;
const EXT = (v) => /^[0-9]{1,2}$/.test(v) && Number(v) >= 1 && Number(v) <= 32;
const RADIO = (v) => /^[0-9]{1,2}$/.test(v) && Number(v) >= 1;

const stateIn = (list, n) => (doc) => {
  const r = ((doc && doc[list]) || []).find((x) => x.N === n);
  return r ? r.S : undefined;
};

// Asks first, sends, then, for a command with a target state, calls it done only when the
// panel's telemetry reports that state.
async function run(cmd, params, what, opts = {}) {
  const msg = opts.msg || ui.msg;
  const why = app.blocker();
  if (why) { say(msg, why, 'warn'); return null; }
  if (!await confirmDialog(T.confirmTitle(what), opts.text || T.confirmText(what), what)) return null;
  const ans = await bridge.command(cmd, params).catch(() => null);
  if (!ans) { say(msg, T.noAnswer, 'error'); return ans; }
  if (ans.result !== 'ok') { say(msg, T.refused(what, answerText(ans)), 'error'); return ans; }
  if (!opts.watch) { say(msg, T.sent(what), 'ok'); return ans; }
  say(msg, T.waiting(what));
  for (let i = 0; i < WATCH_REPORTS; i++) {
    const now = opts.watch(await app.nextStatus());
    if (now !== undefined && opts.want(now)) { say(msg, T.acked(what, t('cmd.stateWord', { s: now })), 'ok'); return ans; }
  }
  say(msg, T.unconfirmed(what), 'warn');
  return ans;
}

function valueField(id, placeholder, label) {
  return el('input', { type: 'text', id, placeholder, size: '4', class: 'num', spellcheck: 'false', inputmode: 'numeric', 'aria-label': label });
}

// Refuses what the command cannot carry, never cuts it.
function checked(input, ok, bad) {
  const v = input.value.trim();
  if (!ok(v)) { say(ui.msg, bad, 'error'); input.focus(); return null; }
  return v;
}

const bypassZone = (z) => run(61, '&zona=' + z, T.bypass(z), { text: T.bypassText(z), watch: stateIn('lm', z), want: (s) => s === BYPASSED });
const restoreZone = (z) => run(62, '&zona=' + z, T.restore(z), { watch: stateIn('lm', z), want: (s) => s !== BYPASSED });

function buildCommands() {
  const root = $('#tab-commands');
  ui.msg = el('p', { class: 'msg', id: 'cmd-msg', 'aria-live': 'polite' });
  ui.why = el('p', { class: 'why banner warn', id: 'cmd-why', hidden: true });
  ui.parts = el('tbody');
  ui.outs = el('tbody');
  ui.zones = el('tbody');
  ui.zone = valueField('zone-no', t('cmd.zoneHint'), t('cmd.otherZone'));
  ui.ext = valueField('ext-no', t('cmd.noHint'), t('cmd.expander'));
  ui.radio = valueField('radio-no', t('cmd.noHint'), t('cmd.radio'));
  const btn = (id, text, fn, cls) => {
    const b = el('button', { type: 'button', id, text, class: cls });
    b.addEventListener('click', () => busy(b, fn));
    return b;
  };
  const zoneCmd = (fn) => () => { const z = checked(ui.zone, (v) => ONE.test(v), T.zoneBad); return z && fn(z); };
  const extCmd = (cmd, word) => () => {
    const v = ui.ext.value.trim();
    if (v && !EXT(v)) return checked(ui.ext, EXT, T.extBad);
    return run(cmd, '&ext=' + v, word(v));
  };
  const grid = (id, body) => el('table', { class: 'grid', tabindex: '0', id }, el('thead', {}, el('tr', {}, el('th', { text: t('col.no') }), el('th', { text: t('col.state') }), el('th', {}, el('span', { class: 'sr-only', text: t('tab.commands') })))), body);
  root.append(ui.why, ui.msg, el('div', { class: 'cards' },
    el('div', { class: 'card' }, el('h2', { text: t('status.parts') }), grid('cmd-parts', ui.parts)),
    el('div', { class: 'card' }, el('h2', { text: t('cmd.zones') }), grid('cmd-zones', ui.zones),
      el('div', { class: 'row' }, el('label', { for: 'zone-no' }, t('cmd.otherZone')), ui.zone,
        btn('zone-bypass', t('cmd.bypassBtn'), zoneCmd(bypassZone)),
        btn('zone-restore', t('cmd.restoreBtn'), zoneCmd(restoreZone), 'secondary'))),
    el('div', { class: 'card' }, el('h2', { text: t('status.outs') }), grid('cmd-outs', ui.outs)),
    el('div', { class: 'card' }, el('h2', { text: t('cmd.extRadio') }),
      el('div', { class: 'row' }, el('label', { for: 'ext-no' }, t('cmd.expander')), ui.ext,
        btn('ext-43', t('cmd.btn43'), extCmd(43, T.ext43), 'secondary'),
        btn('ext-44', t('cmd.btn44'), extCmd(44, T.ext44), 'secondary')),
      el('p', { class: 'hint', text: t('cmd.extHint') }),
      el('div', { class: 'row' }, el('label', { for: 'radio-no' }, t('cmd.radio')), ui.radio,
        btn('radio-45', t('cmd.btn45'), () => { const r = checked(ui.radio, RADIO, T.radioBad); return r && run(45, '&radio=' + r, T.radio45(r)); }, 'secondary'),
        btn('radio-46', t('cmd.btn46'), () => run(46, '', T.radio46), 'secondary'))),
    el('div', { class: 'card' }, el('h2', { text: t('status.panel') }),
      el('div', { class: 'row' },
        btn('cmd-restart', t('cmd.restartBtn'), async () => {
          if (await confirmDialog(t('cmd.restartTitle'), t('cmd.restartText'), t('cmd.restart'))) await send(21, t('cmd.restart'));
        }, 'danger'))),
    // Far from everything else: it wipes the panel's settings.
    el('div', { class: 'card danger-zone', id: 'danger-zone' }, el('h2', { text: t('cmd.dangerZone') }),
      el('p', { class: 'hint', text: t('cmd.factoryText') }),
      el('div', { class: 'row' },
        btn('cmd-factory', t('cmd.factory'), async () => {
          if (await confirmDialog(t('cmd.factoryTitle'), t('cmd.factoryText'), t('cmd.factory'))) await send(22, t('cmd.factory'));
        }, 'danger')))));
}

// For the two commands that ask with their own words.
async function send(cmd, what) {
  const why = app.blocker();
  if (why) { say(ui.msg, why, 'warn'); return; }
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

// `applies`: whether the command makes sense in the row's present state (arm a disarmed partition).
function rowButton(text, fn, cls, applies = true) {
  const b = el('button', { type: 'button', text, class: cls, dataset: { applies: applies ? '1' : '0' } });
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
  ui.fwWhy = el('span', { class: 'hint why', id: 'fw-why' });
  root.append(el('div', { class: 'panel' },
    el('div', { class: 'row' }, el('label', {}, t('fw.image') + ' ', ui.fwFile)),
    el('div', { class: 'row' }, el('span', { text: t('fw.processor') }),
      el('label', { class: 'check' }, ui.fwMain, ' ' + t('fw.main')),
      el('label', { class: 'check' }, ui.fwCo, ' ' + t('fw.co'))),
    el('div', { class: 'row' }, ui.fwSend, ui.fwWhy, ui.fwBar),
    ui.fwMsg,
    el('p', { class: 'hint', text: t('fw.hint') })));
  ui.fwSend.addEventListener('click', () => busy(ui.fwSend, sendFirmware));
  fwBar = transferBar(ui.fwBar, 15000);
  fwSay = progressAnnouncer(ui.fwMsg);
}

async function sendFirmware() {
  const f = ui.fwFile.files[0];
  if (!f) { say(ui.fwMsg, t('fw.choose'), 'warn'); return; }
  if (!f.size) { say(ui.fwMsg, t('fw.empty'), 'error'); return; }
  const co = ui.fwCo.checked;
  const cpu = co ? t('fw.toCo') : t('fw.toMain');
  if (!await confirmDialog(t('fw.confirmTitle'), t('fw.confirmText', { f: f.name, size: f.size, cpu }), t('fw.confirmOk'))) return;
  const bytes = new Uint8Array(await f.arrayBuffer());
  const ready = (app.doc && app.doc.statusready) || {};
  const progress = (app.doc && app.doc.progress) || {};
  let ans;
  try { ans = await bridge.upload(`cmd=${co ? 73 : 71}`, bytes, 60000); } catch (e) { say(ui.fwMsg, t('common.uploadNoAnswer'), 'error'); return; }
  if (ans.result !== 'ok') { say(ui.fwMsg, t('common.uploadRefused', { a: answerText(ans) }), 'error'); return; }
  fw.active = true;
  fw.sawRunning = false;
  fw.last = 0;
  fw.reports = 0;
  fw.before = { r: ready.rupd, p: progress.upd };
  fwSay.reset();
  fwBar.start();
  say(ui.fwMsg, t('fw.sending', { f: f.name, cpu }));
}

function fwEnd(kind, text) {
  fw.active = false;
  if (kind === 'ok') fwBar.done(); else fwBar.fail();
  say(ui.fwMsg, text, kind);
}

function firmwareStatus(doc, silence) {
  if (!fw.active) return;
  const s = Number(doc.status);
  const r = (doc.statusready || {}).rupd;
  const p = Number((doc.progress || {}).upd) || 0;
  fw.reports += 1;
  if (r === '1' || s === 8) {
    fw.sawRunning = true;
    fw.last = Math.max(fw.last, p);
    fwBar.show(p);
    // Said at each tenth only: a screen reader would hear every poll otherwise.
    fwSay.say(t('fw.loading', { p: Math.floor(p / 10) * 10 }), p);
  }
  // Until this transfer shows, the values are the previous transfer's.
  const ours = fw.sawRunning || r !== fw.before.r || (doc.progress || {}).upd !== fw.before.p;
  if (!ours) {
    if (fw.reports > FW_START_REPORTS) fwEnd('error', T.fwNoResult);
    return;
  }
  if (r === '2') fwEnd('ok', t('fw.done'));
  else if (r === '4' && s === 1) fwEnd('error', T.fwLost);  // the bridge's mark of a transfer cut with its line
  else if (r === '4') {
    fw.active = false;
    fwBar.fail();
    // Taken as a give-up until the bridge says otherwise: its restart may end the login first.
    fw.gaveUpAt = Date.now();
    // The bridge says whether it gave up on unacknowledged blocks or the panel reported an error.
    bridge.get('firmwarestate').then((a) => (a.result || {}).gave_up === '1', () => false).then((gave) => {
      if (!gave) fw.gaveUpAt = 0;
      say(ui.fwMsg, gave ? T.fwGaveUp : t('fw.error'), 'error');
    });
  } else if (fw.sawRunning && s !== 8 && (s === 1 || silence === null)) fwEnd('error', T.fwLost);
  else if (fw.sawRunning && s !== 8 && r !== '1') fwEnd('error', T.fwNoResult);
}

// The bridge gave up on a firmware transfer lately: it restarts the link, which ends the login.
export function gaveUp() { return fw.gaveUpAt !== 0 && Date.now() - fw.gaveUpAt < 60000; }

// --- entry points ------------------------------------------------------------

export function init(a) { app = a; buildCommands(); buildFirmware(); }

export function onStatus(doc, prev, silence) {
  renderRows(ui.parts, (doc.part || []), (r) => (ONE.test(r.N)
    ? [rowButton(t('cmd.armBtn'), () => run(63, '&part=' + r.N, T.arm(r.N), { watch: stateIn('part', r.N), want: (v) => v === ARMED }), 'secondary', r.S !== ARMED),
      rowButton(t('cmd.disarmBtn'), () => run(63, '&part=' + r.N, T.disarm(r.N), { watch: stateIn('part', r.N), want: (v) => v !== ARMED }), 'secondary', r.S === ARMED)]
    : [el('span', { class: 'hint', text: T.noCommand })]));
  renderRows(ui.outs, (doc.ok || []), (r) => (ONE.test(r.N)
    ? [rowButton(t('cmd.on'), () => run(51, '&ok=' + r.N, T.outOn(r.N), { watch: stateIn('ok', r.N), want: (v) => v === OUT_ON }), 'secondary'),
      rowButton(t('cmd.off'), () => run(52, '&ok=' + r.N, T.outOff(r.N), { watch: stateIn('ok', r.N), want: (v) => v === OUT_OFF }), 'secondary')]
    : [el('span', { class: 'hint', text: T.noCommand })]));
  renderRows(ui.zones, (doc.lm || []), (r) => (ONE.test(r.N)
    ? [rowButton(t('cmd.bypassBtn'), () => bypassZone(r.N), 'secondary'), rowButton(t('cmd.restoreBtn'), () => restoreZone(r.N), 'secondary')]
    : [el('span', { class: 'hint', text: T.noCommand })]));
  firmwareStatus(doc, silence);
  const why = app.blocker();
  ui.why.hidden = !why;
  ui.why.textContent = why;
  for (const b of document.querySelectorAll('#tab-commands button')) b.disabled = !!why || b.dataset.applies === '0';
  ui.fwSend.disabled = !!why || fw.active;
  ui.fwWhy.textContent = fw.active ? '' : why;
}
