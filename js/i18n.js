// The page's own texts in Russian and English, one table per language. What the
// panel sends and what files hold is shown as it is and never goes through here.
import en from './lang/en.js';
import ru from './lang/ru.js';

export const TABLES = { en, ru };
export const LANGUAGES = { en: 'English', ru: 'Русский' };
const KEY = 'quorvane.lang';

// Russian when the browser lists it before English, English otherwise.
export function pickLanguage(preferred) {
  for (const l of preferred || []) {
    const base = String(l).toLowerCase().split('-')[0];
    if (base === 'ru' || base === 'en') return base;
  }
  return 'en';
}

function stored() {
  try { return localStorage.getItem(KEY); } catch (_) { return null; }
}

export const lang = TABLES[stored()] ? stored() : pickLanguage(typeof navigator === 'undefined' ? [] : navigator.languages);
const table = TABLES[lang];

// The text of `key` with its {name} places filled from `params`. A key missing
// from the table shows as itself, so a slip is visible and never blank.
export function t(key, params) {
  const text = table[key] ?? en[key] ?? key;
  return params ? text.replace(/\{(\w+)\}/g, (m, k) => (k in params ? String(params[k]) : m)) : text;
}

// Plural forms: key.one / key.few / key.many (Russian) or key.one / key.many.
export function tn(key, n, params = {}) {
  const p = { n, ...params };
  if (lang === 'ru') {
    const d = n % 10; const h = n % 100;
    const form = d === 1 && h !== 11 ? 'one' : d >= 2 && d <= 4 && (h < 12 || h > 14) ? 'few' : 'many';
    return t(`${key}.${form}`, p);
  }
  return t(`${key}.${n === 1 ? 'one' : 'many'}`, p);
}

// The choice is kept for the next visit; the page loads again in the new language.
export function setLanguage(l) {
  if (!TABLES[l] || l === lang) return;
  try { localStorage.setItem(KEY, l); } catch (_) { /* not kept: this page only */ }
  location.reload();
}

// Static markup: a data-i18n attribute names the key of the text, data-i18n-attr lists
// "attribute:key" pairs separated by ";".
export function translatePage(root = document) {
  document.documentElement.lang = lang;
  for (const n of root.querySelectorAll('[data-i18n]')) n.textContent = t(n.dataset.i18n);
  for (const n of root.querySelectorAll('[data-i18n-attr]')) {
    for (const pair of n.dataset.i18nAttr.split(';')) {
      const [attr, key] = pair.split(':');
      n.setAttribute(attr.trim(), t(key.trim()));
    }
  }
}

// The header's language switch: each language named in itself.
export function languageSwitch(id) {
  const sel = document.createElement('select');
  sel.id = id;
  sel.setAttribute('aria-label', t('lang.choose'));
  for (const [code, name] of Object.entries(LANGUAGES)) {
    const o = document.createElement('option');
    o.value = code;
    o.textContent = name;
    o.lang = code;
    sel.append(o);
  }
  sel.value = lang;
  sel.addEventListener('change', () => setLanguage(sel.value));
  return sel;
}
