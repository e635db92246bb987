// Templates by list: the models there are device templates for, offered as a
// list that starts at the connected panel's model.
import * as bridge from './bridge.js';
import { el } from './dom.js';
import { t } from './i18n.js';

let select;
let models = [];
let picked = false;   // the user chose a model: the panel's no longer overrides it
let panelModel = '';

function render() {
  const want = picked ? select.value : panelModel;
  const none = panelModel && !models.includes(panelModel)
    ? t('tpl.noneFor', { model: panelModel }) : models.length ? t('tpl.choose') : t('tpl.noneFound');
  select.replaceChildren(el('option', { value: '', text: none }), ...models.map((m) => el('option', { value: m, text: m })));
  select.value = models.includes(want) ? want : '';
}

export function control() {
  select = el('select', { id: 'tpl-model', 'aria-label': t('tpl.label') });
  select.addEventListener('change', () => { picked = true; });
  render();
  bridge.get('templates').then((doc) => {
    models = (doc.result && doc.result.models) || [];
    render();
  }).catch(() => {});
  return select;
}

export function onStatus(doc) {
  const m = doc.devtype || '';
  if (m === panelModel) return;
  panelModel = m;
  render();
}
