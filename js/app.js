// Start page: link state, connection, password, live status and the tabs.
import './framed.js';
import * as bridge from './bridge.js';
import { statusWord, unsafeChars } from './doc.js';
import { $, el, setText, say, setProgress, busy, confirmDialog, answerText, announcer } from './dom.js';
import * as config from './config.js';
import * as records from './records.js';
import * as commands from './commands.js';
import * as writes from './history.js';
import * as ports from './ports.js';
import * as statusTab from './status.js';
import { t, tn, translatePage, languageSwitch } from './i18n.js';

// Every text of the page's frame: link pill, connection.
const T = {
  stopped: t('link.stopped'), notAnswering: t('link.notAnswering'), waitBridge: t('link.waitBridge'),
  opening: (p) => t('link.opening', { p }),
  lost: (p) => t('link.lost', { p }),
  restarting: (p) => t('link.restarting', { p }),
  notConnected: t('link.notConnected'),
  noAccess: (p) => t('link.noAccess', { p }),
  access: (p) => t('link.access', { p }),
  state2: (p) => t('link.state2', { p }),
  busy: (p, what) => t('link.busy', { p, what: what.toLowerCase() }),
  silent: (p, secs) => t('link.silent', { p, secs }),
  silentSay: (p) => t('link.silentSay', { p }),
  cfgNoPort: t('link.cfgNoPort'),
  pkgWait: (link) => t('link.pkgWait', { link }),
  connectedTo: (p) => t('link.connectedTo', { p }),
  thePort: t('link.thePort'), thePanel: t('link.thePanel'),
  panelAnswers: (p) => t('conn.panelAnswers', { p }),
  back: (p, kept) => t('conn.back', { p }) + (kept ? ' ' + t('conn.keptRelogin') : ''),
  gone: (p) => t('conn.gone', { p }),
  stillThere: (p, kept) => t('conn.stillThere', { p }) + (kept ? ' ' + t('conn.keptRelogin') : ''),
};

const PASS_KEY = 'quorvane.pass';
const PORT_KEY = 'quorvane.port';
const PASS_POLL_MS = 1000;

const state = {
  doc: null,          // last status report
  bridgeUp: null,     // null until the first answer
  stopped: false,     // the user stopped the bridge
  port: sessionStorage.getItem(PORT_KEY) || '',
  phase: 'none',      // none | opening | up | lost
  userDisconnect: false,
  autoLogin: false,
  loggingIn: false,
  silence: null,      // ms since the panel last sent anything; null with no port open
  samples: [],        // silences seen while the panel talked, for its telemetry period
  portGone: false,    // the lost port dropped out of the port list
  ps: null,           // the bridge's port state: the open port, its settle wait, the last failed open
  lastOpen: '',       // the open port last preselected
  hadAccess: false,   // access was granted on the open link
  restarted: false,   // the link was restarted since access was last granted
};

const ui = {
  pill: $('#link-state'),
  down: $('#bridge-down'),
  portSelect: $('#port-select'),
  portPath: $('#port-path'),
  connect: $('#connect-btn'),
  disconnect: $('#disconnect-btn'),
  loginForm: $('#login-form'),
  password: $('#password'),
  keep: $('#keep-pass'),
  login: $('#login-btn'),
  reconnect: $('#reconnect'),
  reconnectText: $('#reconnect-text'),
  reconnectBtn: $('#reconnect-btn'),
  msg: $('#conn-msg'),
  transfer: $('#transfer'),
  transferLabel: $('#transfer-label'),
  transferBar: $('#transfer-bar'),
  exit: $('#exit-btn'),
  updateBanner: $('#update-banner'),
  connectWhy: $('#connect-why'),
  portError: $('#port-error'),
  portErrorText: $('#port-error-text'),
  portFix: $('#port-fix'),
  portFixCmd: $('#port-fix-cmd'),
  portFixCopy: $('#port-fix-copy'),
};
// The pill changes every second while the panel is silent; a screen reader hears it once per state.
const sayLink = announcer($('#link-say'));


export const app = {
  get doc() { return state.doc; },
  get status() { return state.doc ? Number(state.doc.status) : 0; },
  get hasAccess() { return this.status === 3; },
  get silent() { return isSilent(); },
  get linkOpen() { return state.silence !== null; },
  get portOpen() { return state.phase === 'up' || state.phase === 'opening'; },
  get openPort() { return openPath(); },
  // Why the actions that need the panel cannot run now; '' when they can.
  blocker(needAccess = true) {
    if (this.bridgeDown()) return t('why.bridgeDown');
    const s = this.status;
    if (!this.linkOpen && s !== 10 && s !== 11) return t('why.notConnected');
    if (state.ps && state.ps.opening === '1') return t('why.opening');
    if (isSilent()) return t('why.silent');
    if (s === 1) return t('why.notConnected');
    if (needAccess && s !== 3) return s >= 4 && s <= 8 ? t('why.transfer') : t('why.noAccess');
    return '';
  },
  bridgeDown() { return state.stopped || state.bridgeUp === false; },
  // Resolves with the next status report, for actions that wait for the panel.
  nextStatus() { return new Promise((r) => waiters.push(r)); },
  showTab(name) { showTab(name); },
};
const waiters = [];

// --- link state ------------------------------------------------------------

// The telemetry period, from the silences seen while the panel talked; the
// panel counts as silent after three missed periods.
// The silences seen lie evenly between 0 and the period: twice their median.
function period() {
  if (state.samples.length < 4) return 2000;
  const sorted = [...state.samples].sort((a, b) => a - b);
  return Math.min(10000, Math.max(500, 2 * sorted[sorted.length >> 1]));
}
function isSilent() { return state.silence !== null && state.silence > 3 * period() + 500; }
function noteSilence(ms) {
  state.silence = ms;
  if (ms === null) { state.samples = []; return; }
  if (ms <= 3 * period() + 500) {
    state.samples.push(ms);
    if (state.samples.length > 40) state.samples.shift();
  }
}

function linkText() {
  if (state.stopped) return [T.stopped, 'down'];
  if (state.bridgeUp === false) return [T.notAnswering, 'down'];
  if (!state.doc) return [T.waitBridge, 'wait'];
  const s = Number(state.doc.status);
  const port = openPath() || state.port || T.thePort;
  const open = state.silence !== null;
  if (open && isSilent() && s !== 1) return [T.silent(port, Math.floor(state.silence / 1000)), 'lost', T.silentSay(port)];
  if (state.ps && state.ps.path && state.ps.opening === '1') return [T.opening(port), 'wait'];
  if (s === 1) {
    if (state.phase === 'opening') return [T.opening(port), 'wait'];
    if (open && state.phase === 'up') return [T.restarting(port), 'lost'];
    if (state.phase === 'lost') return [T.lost(port), 'lost'];
    return [T.notConnected, 'idle'];
  }
  if (s === 2) return [T.noAccess(port), 'noaccess'];
  if (s === 3) return [T.access(port), 'ok'];
  if (s === 9) return [T.state2(port), 'noaccess'];
  if (s === 10) return [T.cfgNoPort, 'idle'];
  if (s === 11) return [T.pkgWait(open ? T.connectedTo(port) : T.notConnected), open ? 'busy' : 'idle'];
  return [T.busy(port, statusWord(s)), 'busy'];
}

// The open port as the bridge reports it; the page's own idea where the bridge cannot say.
function openPath() {
  if (state.ps) return state.ps.path || '';
  return state.phase === 'up' || state.phase === 'opening' ? state.port : '';
}

function renderLink() {
  const [text, kind, spoken] = linkText();
  setText(ui.pill, text);
  ui.pill.dataset.state = kind;
  sayLink(spoken || text);
  const down = app.bridgeDown();
  ui.down.hidden = !down;
  if (state.stopped) setText(ui.down, t('link.stoppedLong'));
  else if (state.bridgeUp === false) setText(ui.down, t('link.notAnsweringLong'));
  const s = app.status;
  const linked = !!openPath() && chosenPort() === openPath();
  ui.connect.disabled = down || !chosenPort() || linked;
  setText(ui.connectWhy, linked && !down ? t('conn.alreadyOpen', { p: openPath() }) : '');
  ui.connect.title = ui.connectWhy.textContent;
  ui.disconnect.disabled = down || (s === 1 && state.phase === 'none');
  ui.login.disabled = down || state.loggingIn || !(s === 2 || s === 3 || s === 9);
  ui.exit.disabled = state.stopped;
  renderReconnect();
  renderPortError();
}

// Why the last open failed, in the user's words, with the command that fixes a missing group.
function renderPortError() {
  const e = (state.ps && state.ps.error) || {};
  const show = !!e.reason && !app.bridgeDown();
  ui.portError.hidden = !show;
  if (!show) return;
  const p = e.path;
  const words = {
    permission: t('portErr.permission', { p }),
    busy: e.holders ? t('portErr.busyHeld', { p, holders: e.holders }) : t('portErr.busy', { p }),
    notserial: t('portErr.notserial', { p }),
  };
  setText(ui.portErrorText, words[e.reason] || t('portErr.failed', { p }));
  ui.portFix.hidden = e.reason !== 'permission';
  setText(ui.portFixCmd, `sudo adduser ${e.login || '$USER'} dialout`);
}

function renderReconnect() {
  const listed = state.doc && (state.doc.com || []).includes(state.port);
  if (state.phase === 'lost' && !listed) state.portGone = true;
  // Another tab may have opened the port again meanwhile: nothing to reconnect then.
  const show = state.phase === 'lost' && !app.bridgeDown() && !openPath();
  ui.reconnect.hidden = !show;
  if (!show) return;
  const kept = !!sessionStorage.getItem(PASS_KEY);
  ui.reconnectBtn.hidden = !listed;
  if (!listed) setText(ui.reconnectText, T.gone(state.port));
  else if (state.portGone) setText(ui.reconnectText, T.back(state.port, kept));
  else setText(ui.reconnectText, T.stillThere(state.port, kept));
}

const OTHER = ' other';

// The port to open: one of the listed ports, or a path typed in for a port
// that the list does not cover.
function chosenPort() {
  return ui.portSelect.value === OTHER ? ui.portPath.value.trim() : ui.portSelect.value;
}

let userPicked = false;   // the user chose a port: later lists keep that choice

function renderPorts(doc) {
  const list = doc.com || [];
  const key = list.join('\n');
  if (ui.portSelect.dataset.key === key) return;
  ui.portSelect.dataset.key = key;
  fillPorts(list);
  ports.refresh().then(() => { if (ui.portSelect.dataset.key === key) fillPorts(list); });
}

function fillPorts(list) {
  const linked = openPath();
  const keep = userPicked ? ui.portSelect.value : (linked || ports.preferred(list) || ui.portSelect.value || state.port);
  ui.portSelect.replaceChildren(...(list.length
    ? list.map((p) => el('option', { value: p, text: ports.label(p) }))
    : [el('option', { value: '', text: t('ports.none') })]),
  el('option', { value: OTHER, text: t('ports.other') }));
  if (list.includes(keep) || keep === OTHER) ui.portSelect.value = keep;
  ui.portPath.hidden = ui.portSelect.value !== OTHER;
  renderLink();
}

// --- connection ------------------------------------------------------------

function setPort(p) {
  state.port = p;
  if (p) sessionStorage.setItem(PORT_KEY, p); else sessionStorage.removeItem(PORT_KEY);
}

// Opening another port ends the open one's session: asked first, naming what is lost.
async function switchAllowed(port) {
  const open = openPath();
  if (!open || open === port) return true;
  const lost = [];
  if (app.hasAccess) lost.push(t('conn.loseLogin'));
  const n = config.pendingCount();
  if (n) lost.push(tn('conn.losePending', n));
  const text = t('conn.switchText', { open, port }) + ' ' + (lost.length ? lost.join(' ') : t('conn.loseNothing'));
  return confirmDialog(t('conn.switchTitle', { open }), text, t('conn.switchOk', { port }));
}

async function connect(port) {
  if (!port.startsWith('/dev/')) { say(ui.msg, t('conn.notAPath'), 'error'); return; }
  const bad = unsafeChars(port);
  if (bad) { say(ui.msg, t('conn.badPortChars', { bad }), 'error'); return; }
  if (openPath() === port) { say(ui.msg, t('conn.alreadyOpen', { p: port }), 'warn'); return; }
  if (!await switchAllowed(port)) return;
  say(ui.msg, t('conn.opening', { port }));
  let ans;
  try { ans = await bridge.command(11, '&com=' + port); } catch (e) { say(ui.msg, t('common.noAnswer'), 'error'); return; }
  if (ans.result === 'ok') {
    state.hadAccess = false;
    setPort(port);
    ports.remember(port);
    state.phase = 'opening';
    state.userDisconnect = false;
    say(ui.msg, t('conn.opened', { port }), 'ok');
  } else {
    say(ui.msg, t('conn.openFailed', { port }), 'error');
  }
  renderLink();
}

async function disconnect() {
  state.userDisconnect = true;
  state.hadAccess = false;
  state.autoLogin = false;
  try {
    const ans = await bridge.command(11);
    if (ans.result === 'ok') {
      state.phase = 'none';
      say(ui.msg, t('conn.disconnected'), 'ok');
    } else say(ui.msg, t('conn.disconnectFailed', { answer: answerText(ans) }), 'error');
  } catch (e) { say(ui.msg, t('common.noAnswer'), 'error'); }
  renderLink();
}

async function login(pass, auto = false) {
  const bad = unsafeChars(pass);
  if (!pass) { say(ui.msg, t('conn.enterPass'), 'warn'); return false; }
  if (bad) { say(ui.msg, t('conn.badPassChars', { bad }), 'error'); return false; }
  state.loggingIn = true;
  renderLink();
  say(ui.msg, auto ? t('conn.reloginKept') : t('conn.sendingPass'));
  try {
    const result = await bridge.login(pass, (n) => say(ui.msg, t('conn.passPoll', { n })), PASS_POLL_MS);
    say(ui.msg, bridge.LOGIN_WORDS[result], result === 'ok' ? 'ok' : 'error');
    if (result === 'ok') {
      if (ui.keep.checked) sessionStorage.setItem(PASS_KEY, pass);
      return true;
    }
    if (auto && result === 'refused') sessionStorage.removeItem(PASS_KEY);
    return false;
  } catch (e) {
    say(ui.msg, t('conn.passNoAnswer'), 'error');
    return false;
  } finally {
    state.loggingIn = false;
    renderLink();
  }
}

// --- status ----------------------------------------------------------------

function onStatus(doc, silence, ps) {
  if (!doc) return;
  const prev = state.doc;
  state.doc = doc;
  state.bridgeUp = true;
  noteSilence(silence);
  const s = Number(doc.status);
  adoptPort(ps, s);
  if (s >= 2 && s !== 10 && s !== 11) {
    if (state.phase !== 'up') {
      if (state.phase === 'opening' || state.phase === 'lost') say(ui.msg, T.panelAnswers(state.port || T.thePort), 'ok');
      state.phase = 'up';
      state.portGone = false;
      const kept = sessionStorage.getItem(PASS_KEY);
      if (state.autoLogin && s === 2 && kept) login(kept, true);
      state.autoLogin = false;
    }
  } else if (s === 1 && state.phase === 'up' && !state.userDisconnect && silence === null) {
    state.phase = 'lost';
    say(ui.msg, t('conn.linkLost', { p: state.port || T.thePanel }), 'warn');
  }
  renderPorts(doc);
  renderLink();
  renderTransfer(doc, prev);
  statusTab.onStatus(doc, prev, state.silence);
  ui.updateBanner.hidden = !(doc.update === true || doc.update === 'true');
  config.onStatus(doc, prev);
  records.onStatus(doc, prev);
  commands.onStatus(doc, prev, silence);
  // After the firmware tab has seen how a transfer ended: that may be why access ended.
  noteLostLogin(prev, s);
  writes.onStatus(doc, prev);
  while (waiters.length) waiters.shift()(doc);
}

// Every tab follows the port the bridge has open, whichever tab opened it.
function adoptPort(ps, s) {
  state.ps = ps;
  if (!ps || !ps.path) { state.lastOpen = ''; return; }
  if (ps.path !== state.port) setPort(ps.path);
  if (state.phase === 'none' || state.phase === 'lost') state.phase = s >= 2 && s !== 10 && s !== 11 ? 'up' : 'opening';
  if (ps.path !== state.lastOpen) {
    state.lastOpen = ps.path;
    userPicked = false;
    if ([...ui.portSelect.options].some((o) => o.value === ps.path)) ui.portSelect.value = ps.path;
    ui.portPath.hidden = ui.portSelect.value !== OTHER;
  }
}

// Access lost while the port stays open: the user is told why.
function noteLostLogin(prev, s) {
  if (s === 3) { state.hadAccess = true; state.restarted = false; return; }
  if (!state.hadAccess) return;
  if (s === 1) {
    // A closed port is said by the link-lost message; an open one means the bridge restarts the link.
    if (state.silence !== null) state.restarted = true; else state.hadAccess = false;
    return;
  }
  if (s !== 2 && s !== 9) return;
  const why = commands.gaveUp() ? t('login.lostFirmware') : state.restarted ? t('login.lostRestart') : s === 9 ? t('login.lostState2') : t('login.lostPanel');
  state.hadAccess = false;
  state.restarted = false;
  say(ui.msg, why, 'warn');
}

function renderTransfer(doc, prev) {
  const s = Number(doc.status);
  const p = doc.progress || {};
  const map = { 4: [t('transfer.cfgRead'), 'cfg'], 5: [t('transfer.cfgWrite'), 'cfg'], 6: [t('transfer.log'), 'log'], 7: [t('transfer.journal'), 'msg'], 8: [t('transfer.fw'), 'upd'] };
  const tr = map[s];
  ui.transfer.hidden = !tr;
  if (!tr) return;
  // The bridge keeps the last transfer's figure until the panel sends new data.
  if (!prev || Number(prev.status) !== s) state.staleProgress = (prev && prev.progress || {})[tr[1]];
  if (state.staleProgress !== undefined && p[tr[1]] === state.staleProgress && p[tr[1]] !== '0') { setText(ui.transferLabel, tr[0]); setProgress(ui.transferBar, 0); return; }
  state.staleProgress = undefined;
  setText(ui.transferLabel, tr[0]);
  ui.transferBar.setAttribute('aria-label', tr[0]);
  setProgress(ui.transferBar, p[tr[1]]);
}

// --- tabs ------------------------------------------------------------------

function showTab(name) {
  for (const b of document.querySelectorAll('.tabs [role=tab]')) {
    b.setAttribute('aria-selected', String(b.dataset.tab === name));
    b.tabIndex = b.dataset.tab === name ? 0 : -1;
  }
  for (const tab of document.querySelectorAll('main > .tab')) tab.hidden = tab.id !== 'tab-' + name;
  if (location.hash !== '#' + name) history.replaceState(null, '', '#' + name);
}

// --- wiring ----------------------------------------------------------------

function wire() {
  translatePage();
  ui.exit.before(languageSwitch('lang-select'));
  const tabs = [...document.querySelectorAll('.tabs [role=tab]')];
  for (const b of tabs) b.addEventListener('click', () => showTab(b.dataset.tab));
  // Arrow keys, Home and End move along the tab bar and open the tab reached.
  document.querySelector('.tabs').addEventListener('keydown', (e) => {
    const at = tabs.indexOf(document.activeElement);
    if (at < 0) return;
    const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    const b = tabs[(to + tabs.length) % tabs.length];
    showTab(b.dataset.tab);
    b.focus();
  });
  const initial = location.hash.slice(1);
  showTab(document.getElementById('tab-' + initial) ? initial : 'status');

  ui.keep.checked = !!sessionStorage.getItem(PASS_KEY);
  ui.keep.addEventListener('change', () => { if (!ui.keep.checked) sessionStorage.removeItem(PASS_KEY); });
  ui.portSelect.addEventListener('change', () => {
    userPicked = true;
    ui.portPath.hidden = ui.portSelect.value !== OTHER;
    if (!ui.portPath.hidden) ui.portPath.focus();
    renderLink();
  });
  ui.portPath.addEventListener('input', renderLink);
  ui.portFixCopy.addEventListener('click', async () => {
    try { await navigator.clipboard.writeText(ui.portFixCmd.textContent); say(ui.msg, t('portErr.copied'), 'ok'); } catch (_) {
      getSelection().selectAllChildren(ui.portFixCmd);
      say(ui.msg, t('portErr.selected'), 'warn');
    }
  });
  ui.connect.addEventListener('click', () => busy(ui.connect, () => connect(chosenPort())));
  ui.disconnect.addEventListener('click', () => busy(ui.disconnect, disconnect));
  ui.loginForm.addEventListener('submit', (e) => {
    e.preventDefault();
    const pass = ui.password.value;
    login(pass).then((ok) => { if (ok) ui.password.value = ''; });
  });
  ui.reconnectBtn.addEventListener('click', () => busy(ui.reconnectBtn, async () => {
    state.autoLogin = !!sessionStorage.getItem(PASS_KEY);
    await connect(state.port);
  }));
  ui.exit.addEventListener('click', async () => {
    if (!await confirmDialog(t('stop.title'), t('stop.text'), t('page.stop'))) return;
    try { await bridge.exitBridge(); } catch (_) { /* it may close before answering */ }
    state.stopped = true;
    renderLink();
  });
  $('#fetch-update-btn').addEventListener('click', (e) => busy(e.currentTarget, () => config.fetchUpdates().then(() => showTab('config'))));

  // Settings typed or waiting in the bridge go with the page, and the bridge ends soon after.
  addEventListener('beforeunload', (e) => {
    if (!config.pendingCount() || state.stopped) return;
    e.preventDefault();
    e.returnValue = '';
  });
  bridge.onStatus(onStatus);
  bridge.onLink((up) => { state.bridgeUp = up; renderLink(); });
  bridge.onStopped(() => { state.stopped = true; renderLink(); });
  statusTab.init(app);
  config.init(app);
  records.init(app);
  commands.init(app);
  writes.init(app);
  renderLink();
}

wire();
