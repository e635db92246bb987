// Laid in a frame by another site, the page could be clicked through without the user seeing
// it. Then it shows only a warning and never starts: the throw stops every module importing this.
import { t } from './i18n.js';

if (window.top !== window.self) {
  const warning = document.createElement('p');
  warning.id = 'framed';
  warning.className = 'banner error';
  warning.setAttribute('role', 'alert');
  warning.textContent = t('page.framed');
  document.body.replaceChildren(warning);
  throw new Error('framed by another page');
}
