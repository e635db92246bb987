// The record of writes as the page shows it: the review on a phone, the history tab, and a write
// cut by an unplugged adapter offered again after the replug.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { Session, shot, waitFor, waitForText, SRC, T } from './rig.mjs';

const PHONE = { width: 390, height: 844 };
const DESK = { width: 1366, height: 768 };
const AXE = fs.readFileSync(`${SRC}/tests/browser/node_modules/axe-core/axe.min.js`, 'utf8');
const session = new Session();
let sim; let page;

const text = (sel) => page.textContent(sel);
const waitText = (sel, re, ms = T) => waitForText(page, sel, re, ms);
const axe = (sel) => page.evaluate(async (s) => (await window.axe.run(s, { resultTypes: ['violations'] })).violations
  .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`), sel);
const stage = (entries) => page.evaluate(async (body) => (await fetch('/tuning/device?id=-1&configset', { method: 'POST', body })).text(),
  JSON.stringify({ config: Object.entries(entries).map(([key, vs]) => ({ key, subvalues: vs.map((value, i) => ({ value, index: i + 1 })) })) }));
// Stages through the bridge as another tab would; the editor then shows them pending.
async function stagePending(entries) {
  assert.match(await stage(entries), /"result":"ok"/);
  await page.click('#cfg-filter');
  await waitText('#cfg-changed', /settings? will be written/);
}
const keysOf = (sel) => page.$$eval(`${sel} tbody tr`, (rows) => rows.map((r) => r.dataset.key));

async function readConfig() {
  await page.click('nav [data-tab=config]');
  await page.evaluate(() => { document.querySelector('#cfg-msg').textContent = ''; });
  await page.click('#cfg-read');
  await waitFor(async () => (await page.locator('dialog.confirm').count()) || /^Configuration read/.test(await text('#cfg-msg')), T, 'the read');
  if (await page.locator('dialog.confirm').count()) await page.locator('dialog.confirm button', { hasText: 'Discard them' }).click();
  await waitText('#cfg-msg', /^Configuration read/);
}

before(async () => {
  ({ sim } = await session.start({ context: { acceptDownloads: true, locale: 'en-US' } }));
  page = await session.open();
  await session.connect(page);
  await session.logIn(page);
  await page.evaluate(AXE);
});

after(() => session.stop(page, 'history-last'));

test('the review on a phone: the changes counted and listed first, the unchanged folded, nothing off screen', async () => {
  await readConfig();
  const stored = (await page.evaluate(async () => (await (await fetch('/tuning/device?id=-1&configstate=')).json()).result.config.length));
  await stagePending({ zn1: ['0'], cs1: ['5', '1'], zn2: ['1'] });
  await page.setViewportSize(PHONE);
  await page.click('#cfg-write');
  await page.locator('#review').waitFor({ state: 'visible', timeout: T });
  assert.equal(await text('#review-count'), "2 settings differ from the panel's last read values");
  assert.deepEqual(await keysOf('#review-table'), ['cs1', 'zn1']);
  assert.equal(await text('#review-same summary'), '1 setting written unchanged (the panel already holds its value)');
  assert.equal(await page.locator('#review-same').getAttribute('open'), null);
  assert.equal(await text('#review-scope'),
    `Only the settings listed here are written; every other setting of the panel (${stored - 3} settings) keeps its value.`);
  await page.click('#review-same summary');
  assert.deepEqual(await keysOf('#review-same-table'), ['zn2']);
  // Every cell within the screen; the write button comes after both lists.
  const layout = await page.evaluate(() => {
    const cells = [...document.querySelectorAll('#review th, #review td')].map((c) => c.getBoundingClientRect());
    const ok = document.querySelector('#review-ok');
    const after = (id) => !!(document.getElementById(id).compareDocumentPosition(ok) & Node.DOCUMENT_POSITION_FOLLOWING);
    return { off: cells.filter((r) => r.left < 0 || r.right > innerWidth).length, wide: document.documentElement.scrollWidth > innerWidth,
      after: after('review-table') && after('review-same-table') };
  });
  assert.deepEqual(layout, { off: 0, wide: false, after: true });
  assert.deepEqual(await axe('#review'), []);
  await shot(page, 'review-phone');
  await page.click('#review-ok');
  await waitText('#cfg-msg', /Settings written/);
  await page.setViewportSize(DESK);
});

test('the history tab: the write with its settings, filters, CSV, backup and loading the backup', async () => {
  await page.click('nav [data-tab=history]');
  await waitFor(async () => (await page.$$eval('#hist-table tbody tr', (r) => r.map((x) => x.dataset.outcome)))[0] === 'verified', T, 'the write listed');
  await page.click('#hist-table tbody tr:first-child button');
  await page.locator('#hist-detail').waitFor({ state: 'visible', timeout: T });
  const rows = await page.$$eval('#hist-settings tbody tr', (r) => r.map((x) => [...x.children].map((c) => c.textContent).join('|')));
  assert.deepEqual(rows, ['cs1|2.7|5.1|verified', 'zn1|1|0|verified', 'zn2|1|1|verified']);
  const id = await page.$eval('#hist-table tbody tr:first-child', (r) => r.dataset.id);

  const [csv] = await Promise.all([page.waitForEvent('download'), page.click('#hist-csv')]);
  assert.equal(csv.suggestedFilename(), `write-${id}.csv`);
  assert.match(fs.readFileSync(await csv.path(), 'utf8'), /\r\nzn1,1,0,verified\r\n/);
  const [ini] = await Promise.all([page.waitForEvent('download'), page.click('#hist-backup')]);
  assert.equal(ini.suggestedFilename(), 'CONFIG.INI');
  const backup = fs.readFileSync(await ini.path(), 'latin1');
  assert.match(backup, /\r\nzn1-1\r\n/);
  assert.match(backup, /\r\nks1-\*\*\*\r\n/);

  const ident = (await text('#s-ident')).trim();
  for (const [who, n] of [[ident, 1], ['no such panel', 0]]) {
    await page.fill('#hist-ident', who);
    await page.click('#hist-show');
    await waitFor(async () => (await page.locator('#hist-table tbody tr').count()) === n, T, `${n} writes of ${who}`);
  }
  await waitText('#hist-msg', /^No write recorded\.$/);
  await page.fill('#hist-ident', '');
  await page.click('#hist-show');
  await waitText('#hist-msg', /^1 write\.$/);
  for (const size of [DESK, PHONE]) {
    await page.setViewportSize(size);
    assert.deepEqual(await axe('#tab-history'), [], `history tab at ${size.width} px`);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), `no sideways scroll at ${size.width} px`);
  }
  await page.setViewportSize(DESK);

  // The backup goes to the editor; the normal review writes it.
  await page.click('#hist-load');
  await waitText('#cfg-changed', /settings will be written/);
  assert.equal(await page.isVisible('#tab-config'), true);
});

test('a write cut by an unplugged adapter is offered again after the replug, exactly its unconfirmed settings', async () => {
  await readConfig();
  const long = Object.fromEntries(Array.from({ length: 30 }, (_, i) => [`zq${String(i + 1).padStart(2, '0')}`, [`value-${i + 1}-${'x'.repeat(24)}`]]));
  await stagePending(long);
  await sim.call('hangup-at cfgw-rx 2');
  await page.click('#cfg-write');
  await page.click('#review-ok');
  await waitText('#link-state', /lost/);
  sim.pty = (await sim.call('path')).pty;
  sim.plug();
  await page.locator('#reconnect-btn').waitFor({ state: 'visible', timeout: T });
  await page.click('#reconnect-btn');
  await waitText('#link-state', /no access, log in/);
  await page.fill('#password', '123456');
  await page.click('#login-btn');
  await waitText('#link-state', /access granted/);

  await page.locator('#cut-banner').waitFor({ state: 'visible', timeout: T });
  assert.match(await text('#cut-text'), /^The write of .+ was interrupted: \d+ settings were not confirmed by the panel \(zq/);
  await page.click('#cut-show');
  await page.locator('#hist-again').waitFor({ state: 'visible', timeout: T });
  const left = await page.$$eval('#hist-settings tbody tr', (r) => r.filter((x) => x.dataset.state !== 'confirmed').map((x) => x.dataset.key));
  assert.ok(left.length > 0 && left.length <= 30, left.join(','));
  await page.click('#hist-again');
  await page.locator('#review').waitFor({ state: 'visible', timeout: T });
  const offered = [...await keysOf('#review-table'), ...(await page.locator('#review-same-table').count() ? await keysOf('#review-same-table') : [])];
  assert.deepEqual(offered.sort(), [...left].sort());
  await page.click('#review-ok');
  await waitText('#cfg-msg', /Settings written/);
  const cfg = (await sim.call('config')).config;
  for (const [k, [v]] of Object.entries(long)) assert.equal(cfg[k], v, k);
});
