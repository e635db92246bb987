// Small DOM helpers. Every text goes in through textContent or attributes,
// never as markup, so nothing the panel sends can become part of the page.

import { t } from './i18n.js';

export const $ = (sel, root = document) => root.querySelector(sel);

export function el(tag, props = {}, ...children) {
  const n = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') n.className = v;
    else if (k === 'text') n.textContent = v;
    else if (k === 'dataset') Object.assign(n.dataset, v);
    else if (k.startsWith('on')) n.addEventListener(k.slice(2), v);
    else if (k in n && typeof v !== 'string') n[k] = v;
    else n.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children.flat()) {
    if (c === undefined || c === null || c === false) continue;
    n.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return n;
}

export function setText(node, text) {
  const t = text === undefined || text === null ? '' : String(text);
  if (node.textContent !== t) node.textContent = t;
}

export function clear(node) { node.replaceChildren(); }

// One message line per page area: kind is '', 'ok', 'warn' or 'error'.
export function say(node, text, kind = '') {
  node.textContent = text || '';
  node.className = 'msg' + (kind ? ' ' + kind : '');
}

// A live region that speaks only when its words change, however often it is set.
export function announcer(node) {
  return (text) => {
    if (node && node.textContent !== text) node.textContent = text;
  };
}

// Progress for screen readers: the first figure, then each further 10 %.
export function progressAnnouncer(node) {
  const speak = announcer(node);
  let step = -1;
  return {
    say(text, percent) {
      const s = Math.floor((Number(percent) || 0) / 10);
      if (s === step) return;
      step = s;
      speak(text);
    },
    reset() { step = -1; },
  };
}

export function setProgress(bar, percent, label) {
  const p = Math.max(0, Math.min(100, Number(percent) || 0));
  bar.querySelector('.fill').style.width = p + '%';
  bar.querySelector('.label').textContent = label !== undefined ? label : p + ' %';
  bar.setAttribute('aria-valuenow', String(p));
}

export function progressBar(id, name) {
  return el('div', { class: 'progress', id, role: 'progressbar', 'aria-label': name, 'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': '0' },
    el('div', { class: 'fill' }), el('span', { class: 'label', text: '0 %' }));
}

// A transfer's bar shows only the present transfer: hidden until one starts,
// from 0 at its start (the bridge keeps the last transfer's figures until the
// panel sends new ones), and hidden again a little after the end.
export function transferBar(bar, lingerMs = 4000) {
  let stale = null;
  let timer = 0;
  const hideLater = () => { clearTimeout(timer); timer = setTimeout(() => { bar.hidden = true; bar.classList.remove('failed'); setProgress(bar, 0); }, lingerMs); };
  bar.hidden = true;
  return {
    start(old) { clearTimeout(timer); stale = old === undefined ? null : String(old); bar.hidden = false; bar.classList.remove('failed'); setProgress(bar, 0); },
    show(p, label) {
      if (stale !== null && String(p) === stale) { setProgress(bar, 0); return; }
      stale = null;
      bar.hidden = false;
      setProgress(bar, p, label);
    },
    done() { bar.classList.remove('failed'); setProgress(bar, 100); hideLater(); },
    fail() { bar.classList.add('failed'); hideLater(); },
    reset() { clearTimeout(timer); bar.hidden = true; setProgress(bar, 0); },
  };
}

// The link pill's text inside a dialog, kept current while the dialog is open.
export function linkLine() {
  const pill = document.getElementById('link-state');
  const line = el('p', { class: 'dialog-link', 'aria-live': 'polite' });
  if (!pill) return line;
  const copy = () => { line.textContent = pill.textContent; line.dataset.state = pill.dataset.state || ''; };
  copy();
  const obs = new MutationObserver(copy);
  obs.observe(pill, { childList: true, characterData: true, subtree: true, attributes: true });
  line.addEventListener('detach', () => obs.disconnect());
  return line;
}

// Asks before something that cannot be undone; resolves true or false.
export function confirmDialog(title, text, okLabel) {
  return new Promise((resolve) => {
    const dlg = el('dialog', { class: 'confirm' },
      linkLine(), el('h2', { text: title }), el('p', { text }),
      el('div', { class: 'buttons' },
        el('button', { type: 'button', class: 'secondary', text: t('common.cancel'), onclick: () => { dlg.close(); resolve(false); } }),
        el('button', { type: 'button', class: 'danger', text: okLabel, onclick: () => { dlg.close(); resolve(true); } })));
    dlg.addEventListener('close', () => { dlg.remove(); resolve(false); });
    document.body.append(dlg);
    dlg.showModal();
  });
}

// Runs an action with its button marked busy, so a double click sends nothing
// twice. The disabled state stays with the code that knows when a button applies.
export async function busy(button, fn) {
  if (button.disabled || button.classList.contains('busy')) return undefined;
  button.classList.add('busy');
  button.setAttribute('aria-busy', 'true');
  try { return await fn(); } finally { button.classList.remove('busy'); button.removeAttribute('aria-busy'); }
}

// The bridge's own descriptions, in the page's language.
const DESCRIPTIONS = {
  'Ошибка подключения к порту': () => t('answer.port'),
  'Запись в прибор невозможна, т.к. он находится во взятом состоянии': () => t('answer.armed'),
  'Выбранный диск не подключён': () => t('answer.noDisk'),
};

// The bridge's refusal in words, never the bare envelope.
export function answerText(ans) {
  if (!ans || ans.result === 'ok') return '';
  const d = String(ans.description || '').trim();
  if (Object.hasOwn(DESCRIPTIONS, d)) return DESCRIPTIONS[d]();
  if (d) return t('answer.refusedWhy', { d });
  if (ans.result === 'error') return t('answer.refused');
  if (ans.result === '') return t('answer.empty');
  return t('answer.unexpected');
}
