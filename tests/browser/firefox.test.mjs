// The installer's main path in Firefox ESR as well: connect, log in, read the configuration,
// review and write a change, read the journal. Firefox runs headless and is driven through its
// own WebDriver BiDi; the page is worked through its controls as a user would click them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { Sim, Bridge, waitFor } from './rig.mjs';
import { Firefox, FIREFOX } from './bidi.mjs';

const BIN = process.env.QUORVANE_BIN;
const T = 20000;
let sim; let bridge; let ff;

const textOf = (sel) => ff.eval(`document.querySelector(${JSON.stringify(sel)})?.textContent ?? ''`);
const waitText = (sel, re, ms = T) => waitFor(async () => { const t = await textOf(sel); return re.test(t) && t; }, ms, `${sel} to match ${re}`);
const click = (sel) => ff.eval(`(() => { const n = document.querySelector(${JSON.stringify(sel)}); if (!n || n.disabled) return false; n.click(); return true; })()`);
const clickWhenEnabled = (sel) => waitFor(() => click(sel), T, `${sel} enabled`);
// Types as a user does: the value, then the events a keyboard would fire.
const type = (sel, value) => ff.eval(`(() => { const n = document.querySelector(${JSON.stringify(sel)}); n.focus(); n.value = ${JSON.stringify(value)};
  n.dispatchEvent(new Event('input', { bubbles: true })); n.dispatchEvent(new Event('change', { bubbles: true })); return true; })()`);
const select = (sel, value) => ff.eval(`(() => { const n = document.querySelector(${JSON.stringify(sel)}); n.value = ${JSON.stringify(value)};
  n.dispatchEvent(new Event('change', { bubbles: true })); return n.value; })()`);

before(async () => {
  assert.ok(BIN && fs.existsSync(BIN), `bridge binary not found: ${BIN}`);
  assert.ok(FIREFOX, 'firefox-esr is not installed (scripts/deps.sh --browser installs it)');
  sim = await new Sim().start();
  bridge = await new Bridge().start(BIN);
  ff = await new Firefox().start();
});

after(async () => {
  await ff?.stop();
  await bridge?.stop();
  await sim?.stop();
});

test('Firefox ESR: connect, log in, read, review and write, journal', async () => {
  await ff.navigate(bridge.url + '/');
  assert.equal(await ff.eval('typeof SharedWorker'), 'function');
  await waitText('#link-state', /^Not connected$/);
  await waitFor(() => ff.eval(`[...document.querySelectorAll('#port-select option')].some((o) => o.value === ${JSON.stringify(sim.link)})`), T, 'the port in the list');
  assert.equal(await select('#port-select', sim.link), sim.link);
  await clickWhenEnabled('#connect-btn');
  await waitText('#link-state', /no access, log in/);
  await type('#password', '123456');
  await clickWhenEnabled('#login-btn');
  await waitText('#link-state', /access granted/);

  await click('nav [data-tab=config]');
  await clickWhenEnabled('#cfg-read');
  await waitText('#cfg-msg', /^Configuration read/, 30000);
  await waitFor(() => ff.eval(`!!document.querySelector('#cfg-table input[data-key="cs1"][data-index="2"]')`), T, 'the editor');
  await sim.setMark();
  await type('#cfg-table input[data-key="cs1"][data-index="2"]', '8');
  await waitText('#cfg-changed', /^1 setting will be written/);
  await clickWhenEnabled('#cfg-write');
  await waitFor(() => ff.eval(`document.querySelector('#review')?.open === true`), T, 'the review');
  assert.match(await textOf('#review-table'), /cs1/);
  await click('#review-ok');
  await waitText('#cfg-msg', /Settings written/, 30000);
  assert.equal((await sim.call('config')).config.cs1, '2.8');

  await click('nav [data-tab=journal]');
  await clickWhenEnabled('#journal-read');
  await waitText('#journal-msg', /^25 event\(s\) read/, 30000);
  assert.equal(await ff.eval(`document.querySelectorAll('#journal-table tbody tr').length`), 25);
});
