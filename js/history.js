// History tab: every write the bridge recorded, one write with its settings, its downloads, and
// a write the panel did not finish offered again.
import * as bridge from './bridge.js';
import { $, el, say, busy, answerText } from './dom.js';
import { t, tn } from './i18n.js';
import * as config from './config.js';

let app;
const ui = {};
let shown = null;          // the write on screen
let cutSeen = '';          // the cut write already announced
const SEEN_KEY = 'quorvane.cutSeen';

const OPEN = new Set(['pending', 'sent', 'refused', 'differs']);
const OUTCOMES = {
  '': t('hist.outcome.none'), 'under way': t('hist.outcome.underway'), confirmed: t('hist.outcome.confirmed'),
  failed: t('hist.outcome.failed'), verified: t('hist.outcome.verified'), differs: t('hist.outcome.differs'),
  interrupted: t('hist.outcome.interrupted'), sent: t('hist.outcome.sent'),
};
const STATES = {
  pending: t('hist.state.pending'), sent: t('hist.state.sent'), confirmed: t('hist.state.confirmed'),
  refused: t('hist.state.refused'), verified: t('hist.state.verified'), differs: t('hist.state.differs'),
};
const KINDS = {
  configuration: t('hist.kind.configuration'), template: t('hist.kind.template'), import: t('hist.kind.import'),
  package: t('hist.kind.package'), firmware: t('hist.kind.firmware'), command: t('hist.kind.command'),
};
const outcomeText = (o) => OUTCOMES[o] ?? o;
const stateText = (s) => STATES[s] ?? s;
const kindText = (k) => KINDS[k] ?? k;
const when = (iso) => (iso ? new Date(iso).toLocaleString() : '');
const unconfirmed = (w) => (w.settings || []).filter((s) => OPEN.has(s.state));

function build() {
  const root = $('#tab-history');
  ui.ident = el('input', { type: 'search', id: 'hist-ident', size: '14', spellcheck: 'false', placeholder: t('hist.identHint'), 'aria-label': t('hist.ident') });
  ui.from = el('input', { type: 'date', id: 'hist-from', 'aria-label': t('hist.from') });
  ui.to = el('input', { type: 'date', id: 'hist-to', 'aria-label': t('hist.to') });
  ui.show = el('button', { type: 'submit', id: 'hist-show', text: t('hist.show') });
  ui.msg = el('p', { class: 'msg', id: 'hist-msg', 'aria-live': 'polite' });
  ui.body = el('tbody');
  ui.detail = el('section', { class: 'panel hist-detail', id: 'hist-detail', 'aria-label': t('hist.detail'), hidden: true });
  root.append(
    el('form', { class: 'toolbar filters', id: 'hist-filter', onsubmit: (e) => { e.preventDefault(); busy(ui.show, list); } },
      el('label', {}, t('hist.ident') + ' ', ui.ident), el('label', {}, t('hist.from') + ' ', ui.from),
      el('label', {}, t('hist.to') + ' ', ui.to), ui.show),
    ui.msg,
    el('div', { class: 'hist-scroll' }, el('table', { class: 'grid hist', id: 'hist-table' },
      el('thead', {}, el('tr', {}, ...[t('hist.when'), t('hist.kind'), t('hist.panel'), t('hist.outcome'), t('hist.count')].map((h) => el('th', { text: h })))),
      ui.body)),
    ui.detail);
}

async function list() {
  const q = [['ident', ui.ident.value.trim()], ['from', ui.from.value], ['to', ui.to.value]]
    .filter(([, v]) => v).map(([k, v]) => `&${k}=${encodeURIComponent(v)}`).join('');
  const doc = await bridge.get('history' + q).catch(() => null);
  if (!doc || !doc.result || !Array.isArray(doc.result.writes)) { say(ui.msg, doc ? answerText(doc) : t('common.noAnswer'), 'error'); return []; }
  const writes = doc.result.writes;
  ui.body.replaceChildren(...writes.map((w) => el('tr', { dataset: { id: w.id, outcome: w.outcome } },
    el('td', {}, el('button', { type: 'button', class: 'link', text: when(w.started), onclick: () => open(w.id) })),
    el('td', { text: kindText(w.kind) }),
    el('td', { text: [w.model, w.ident].filter(Boolean).join(' ') }),
    el('td', { class: 'outcome ' + w.outcome.replace(' ', '-'), text: outcomeText(w.outcome) }),
    el('td', { class: 'num', text: w.count }))));
  if (doc.result.available === '0') say(ui.msg, t('hist.unavailable'), 'error');
  else say(ui.msg, writes.length ? tn('hist.listed', writes.length) : t('hist.none'));
  return writes;
}

async function fetchWrite(id) {
  const doc = await bridge.get('historyrecord=' + id).catch(() => null);
  return doc && doc.result && doc.result.id ? doc.result : null;
}

async function open(id) {
  const w = await fetchWrite(id);
  if (!w) { say(ui.msg, t('hist.gone'), 'error'); return; }
  shown = w;
  const left = unconfirmed(w);
  const facts = [
    [t('hist.when'), when(w.started)], [t('hist.kind'), kindText(w.kind)], [t('hist.outcome'), outcomeText(w.outcome)],
    [t('hist.reason'), w.reason], [t('hist.login'), w.login], [t('hist.port'), [w.port, w.adapter].filter(Boolean).join(' — ')],
    [t('hist.model'), w.model], [t('hist.identity'), w.ident], [t('hist.firmware'), w.firmware],
  ].filter(([, v]) => v);
  const buttons = [
    el('button', { type: 'button', class: 'secondary', id: 'hist-csv', text: t('hist.csv'), onclick: (e) => busy(e.currentTarget, () => save('historycsv=', `write-${w.id}.csv`)) }),
  ];
  if (w.backup === '1') {
    buttons.push(el('button', { type: 'button', class: 'secondary', id: 'hist-backup', text: t('hist.backup'), onclick: (e) => busy(e.currentTarget, () => save('historybackup=', 'CONFIG.INI')) }));
    buttons.push(el('button', { type: 'button', class: 'secondary', id: 'hist-load', text: t('hist.load'), onclick: (e) => busy(e.currentTarget, () => stage('historyload=', t('hist.loaded'))) }));
  }
  if (left.length && w.outcome !== 'under way' && w.kind !== 'command' && w.kind !== 'firmware') {
    buttons.push(el('button', { type: 'button', id: 'hist-again', text: tn('hist.again', left.length), onclick: (e) => busy(e.currentTarget, () => stage('historyagain=', '', true)) }));
  }
  ui.detail.replaceChildren(
    el('h2', { text: t('hist.detailTitle', { id: w.id }) }),
    el('dl', {}, ...facts.flatMap(([k, v]) => [el('dt', { text: k }), el('dd', { text: v })])),
    left.length && w.outcome !== 'confirmed' && w.outcome !== 'verified' ? el('p', { class: 'warn-line', id: 'hist-left', text: tn('hist.left', left.length) }) : null,
    el('div', { class: 'buttons' }, buttons),
    el('div', { class: 'hist-scroll' }, el('table', { class: 'grid hist-settings', id: 'hist-settings' },
      el('thead', {}, el('tr', {}, ...[t('cfg.reviewSetting'), t('hist.old'), t('hist.new'), t('col.state')].map((h) => el('th', { text: h })))),
      el('tbody', {}, (w.settings || []).map((s) => el('tr', { dataset: { key: s.key, state: s.state } },
        el('th', { scope: 'row', text: s.key }), el('td', { text: s.old }), el('td', { text: s.new }),
        el('td', { class: 'state ' + s.state, text: stateText(s.state) })))))));
  ui.detail.hidden = false;
}

async function save(query, name) {
  const data = await bridge.download('GET', query + shown.id).catch(() => null);
  if (!data) { say(ui.msg, t('common.noAnswer'), 'error'); return; }
  bridge.saveBytes(data, name, name.endsWith('.csv') ? 'text/csv' : 'text/plain');
}

// Stages settings in the bridge; the configuration tab's normal review then writes them.
async function stage(query, okText, write = false) {
  const ans = await bridge.get(query + shown.id).catch(() => null);
  if (!ans || ans.result !== 'ok') { say(ui.msg, ans ? answerText(ans) : t('common.noAnswer'), 'error'); return; }
  say(ui.msg, okText || tn('hist.staged', Number(ans.staged || 0)), 'ok');
  await config.refresh(true);
  app.showTab('config');
  if (write) config.writePending();
}

// A write the bridge did not see to its end (cut line, bridge ended) is announced at once.
async function announceCut() {
  const doc = await bridge.get('history').catch(() => null);
  const last = doc && doc.result && Array.isArray(doc.result.writes) ? doc.result.writes[0] : null;
  const key = last ? last.id + last.outcome : '';
  // A firmware transfer cut short says so in its own tab.
  if (!last || last.outcome !== 'interrupted' || last.kind === 'firmware' || key === cutSeen || key === sessionStorage.getItem(SEEN_KEY)) return;
  cutSeen = key;
  const w = await fetchWrite(last.id);
  if (!w) return;
  const left = unconfirmed(w);
  const banner = $('#cut-banner');
  banner.replaceChildren(
    el('span', { id: 'cut-text', text: tn('hist.cut', left.length, { when: when(w.started), keys: left.slice(0, 8).map((s) => s.key).join(', ') + (left.length > 8 ? ', …' : '') }) }),
    el('button', { type: 'button', id: 'cut-show', text: t('hist.cutShow'), onclick: () => { app.showTab('history'); open(w.id); } }),
    el('button', { type: 'button', class: 'secondary', id: 'cut-dismiss', text: t('hist.cutDismiss'), onclick: () => { sessionStorage.setItem(SEEN_KEY, key); banner.hidden = true; } }));
  banner.hidden = false;
}

export function init(a) {
  app = a;
  build();
  list();
  $('#tabbtn-history').addEventListener('click', list);
  announceCut();
}

export function onStatus(doc, prev) {
  // A transfer's end, a lost or new line: the history has news.
  if (prev && prev.status !== doc.status) {
    list();
    announceCut();
  }
}
