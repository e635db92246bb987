// The status tab, built and filled from one description of its cards and tables.
import { statusWord } from './doc.js';
import { el, setText } from './dom.js';
import { t } from './i18n.js';

const tamperWord = (v) => (v === 'ON' ? t('status.tamperOpen') : v === 'OFF' ? t('status.tamperClosed') : v);
const EXT_WORDS = { 0: t('status.extNotListed'), 1: t('status.extListed'), 2: t('status.extFaulty') };

// A value: its element, its label, the report's item it shows (a changed item flashes), or how
// it is read from the report (`show`, given the report and the link's silence), and when it
// stands out as abnormal.
const CARDS = [
  [t('status.panel'), [
    { id: 's-devtype', label: t('status.model'), item: 'devtype' },
    { id: 's-status', label: t('status.status'), item: 'status', show: (d) => statusWord(Number(d.status)), alarm: (d) => Number(d.status) === 2 || Number(d.status) === 9 },
    { id: 's-age', label: t('status.telemetry'), show: (d, silence) => (silence === null ? '—' : t('status.age', { s: (silence / 1000).toFixed(1) })) },
    { id: 's-ident', label: t('status.ident'), item: 'ident' },
    { id: 's-clock', label: t('status.clock'), show: (d) => (d.date || d.time ? `${d.date || ''} ${d.time || ''}`.trim() : '') },
    { id: 's-tamper', label: t('status.tamper'), item: 'tamper', show: (d) => tamperWord(d.tamper), alarm: (d) => d.tamper === 'ON' },
    { id: 's-t', label: t('status.t'), item: 't' },
    { id: 's-modem', label: t('status.version'), item: 'modem' },
    { id: 's-xcpu', label: t('status.xcpu'), item: 'xcpu' },
  ]],
  [t('status.power'), [
    { id: 's-power-mode', label: t('status.powerMode'), item: 'power_mode' },
    { id: 's-power-value', label: t('status.powerValue'), item: 'power_value' },
    { id: 's-power-ext', label: t('status.powerSource'), item: 'power_ext' },
  ]],
  [t('status.comm'), [
    { id: 's-gsm', label: t('status.gsm'), item: 'gsm' },
    { id: 's-server', label: t('status.server'), item: 'server' },
    { id: 's-server-addr', label: t('status.serverAddr'), show: (d) => { const s = d.temp_server || {}; return s.ip || s.port ? `${s.ip || ''}:${s.port || ''}` : ''; } },
    { id: 's-sim', label: t('status.sim'), item: 'sim' },
    { id: 's-balance', label: t('status.balance'), item: 'balance' },
  ]],
];

// A table: its element, its title, the report's list, and its columns after the number: the
// entry's item, its heading, how it reads and when it stands out.
const TABLES = [
  { id: 't-part', title: t('status.parts'), item: 'part', cols: [{ key: 'S', head: t('col.state') }] },
  { id: 't-ok', title: t('status.outs'), item: 'ok', cols: [{ key: 'S', head: t('col.state') }] },
  {
    id: 't-ext', title: t('status.exts'), item: 'ext',
    // Expanders the panel does not list and whose tamper it never reported are left out.
    rows: (list) => list.filter((e) => e.S !== '0' || e.T),
    cols: [
      { key: 'S', head: t('col.state'), fmt: (v) => EXT_WORDS[v] || v || '—', bad: (v) => v === '2' },
      { key: 'T', head: t('status.tamper'), fmt: (v) => tamperWord(v) || '—', bad: (v) => v === 'ON' },
    ],
  },
  { id: 't-lm', title: t('status.lines'), item: 'lm', wide: true, cols: [{ key: 'S', head: t('col.state') }, { key: 'R', head: t('col.resistance') }] },
];

let app; let tab; let note;

function build() {
  tab = document.getElementById('tab-status');
  note = el('p', { id: 'stale-note', class: 'banner warn', hidden: true, text: t('status.staleNote') });
  tab.append(
    note,
    el('div', { class: 'cards' }, CARDS.map(([title, values]) => el('div', { class: 'card' },
      el('h2', { text: title }),
      el('dl', {}, values.flatMap((v) => [el('dt', { text: v.label }), el('dd', { id: v.id })]))))),
    el('div', { class: 'cards' }, TABLES.map((d) => el('div', { class: d.wide ? 'card wide' : 'card' },
      el('h2', { text: d.title }),
      el('table', { class: 'grid', tabindex: '0', id: d.id },
        el('thead', {}, el('tr', {}, el('th', { text: t('col.no') }), d.cols.map((c) => el('th', { text: c.head })))),
        el('tbody'))))));
}

function flash(node) {
  node.classList.remove('changed');
  void node.offsetWidth;
  node.classList.add('changed');
}

function field(v, doc, prev, silence) {
  const n = document.getElementById(v.id);
  const value = v.show ? v.show(doc, silence) : doc[v.item];
  const text = value === undefined || value === null || value === '' ? '—' : String(value);
  if (n.textContent !== text) {
    n.textContent = text;
    if (prev && v.item && prev[v.item] !== undefined) flash(n);
  }
  if (v.alarm) n.classList.toggle('alarm', !!v.alarm(doc));
}

function table(d, doc, prev) {
  const rows = (d.rows || ((l) => l))(doc[d.item] || []);
  const body = document.querySelector(`#${d.id} tbody`);
  const key = JSON.stringify(rows);
  if (body.dataset.key === key) return;
  body.dataset.key = key;
  const before = new Map(((prev || {})[d.item] || []).map((r) => [r.N, r]));
  if (!rows.length) {
    body.replaceChildren(el('tr', {}, el('td', { colspan: String(d.cols.length + 1), class: 'empty', text: t('status.noneReported') })));
    return;
  }
  body.replaceChildren(...rows.map((r) => {
    const old = before.get(r.N);
    return el('tr', {}, el('td', { text: r.N }), ...d.cols.map(({ key: k, fmt, bad }) => {
      const td = el('td', { text: fmt ? fmt(r[k]) : (r[k] || '—') });
      if (bad && bad(r[k])) td.classList.add('alarm');
      if (old && old[k] !== r[k]) td.classList.add('changed');
      return td;
    }));
  }));
}

export function init(a) { app = a; build(); }

// `silence`: ms since the panel last sent anything, null with no port open.
export function onStatus(doc, prev, silence) {
  for (const [, values] of CARDS) for (const v of values) field(v, doc, prev, silence);
  // What the panel sent last, not what it shows now.
  const stale = app.silent || (Number(doc.status) === 1 && app.linkOpen);
  tab.classList.toggle('stale', stale);
  note.hidden = !stale;
  setText(note, t('status.staleNote'));
  for (const d of TABLES) table(d, doc, prev);
}
