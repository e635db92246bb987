// The page as installers use it: adapters and templates by name, records as shown, a phone's
// screen, assistive technology, a configuration of 10,000 settings.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Session, FakeSysfs, configIni, shot, waitFor, waitForText, SRC, T } from './rig.mjs';

const session = new Session();
const ADAPTER = { vendor: 'Prolific Technology Inc.', product: 'USB-Serial Controller', serial: 'PNL0042', vid: '067b', pid: '2303' };
let sim; let sysfs; let bridge; let browser; let context; let page;
const links = [];

const text = (sel, p = page) => p.textContent(sel);
const waitText = (sel, re, ms = T, p = page) => waitForText(p, sel, re, ms);
const TABS = ['status', 'config', 'journal', 'log', 'commands', 'firmware', 'history'];
const PHONE = { width: 390, height: 844 };
const DESK = { width: 1366, height: 768 };
const AXE = fs.readFileSync(`${SRC}/tests/browser/node_modules/axe-core/axe.min.js`, 'utf8');
const optionTexts = (sel, p = page) => p.$$eval(`${sel} option`, (o) => o.map((x) => [x.value, x.textContent]));

function link(name, target) {
  const l = `/dev/${name}${process.pid}`;
  try { fs.unlinkSync(l); } catch (_) { /* not there */ }
  fs.symlinkSync(target, l);
  links.push(l);
  return l;
}

const newPage = (viewport = { width: 1366, height: 768 }) => session.open(context, viewport);

before(async () => {
  sim = await session.startSim();
  sysfs = new FakeSysfs();
  sysfs.add(sim.link.slice(5), ADAPTER);
  bridge = await session.startBridge({ env: { QUORVANE_SYSFS_ROOT: sysfs.root } });
  browser = await session.startBrowser({ acceptDownloads: true, locale: 'en-US' });
  context = session.context;
  page = await newPage();
});

after(() => session.stop(page, 'installer-last', () => {
  for (const l of links) { try { fs.unlinkSync(l); } catch (_) { /* gone */ } }
  sysfs?.remove();
}));

// Every tab at both sizes: no axe violation of any impact, nothing scrolls sideways on a phone,
// the header and connection block within the first third of the phone's screen.
async function checkEveryTab(state, p = page) {
  await p.evaluate(AXE);
  for (const size of [DESK, PHONE]) {
    await p.setViewportSize(size);
    for (const tab of TABS) {
      await p.click(`nav [data-tab=${tab}]`);
      const violations = await p.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] })).violations
        .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
      assert.deepEqual(violations, [], `axe on ${tab}, ${state}, ${size.width} px`);
      if (size === PHONE) {
        const [scroll, width, top] = await p.evaluate(() => [document.documentElement.scrollWidth, innerWidth,
          document.querySelector('section.connection').getBoundingClientRect().bottom]);
        assert.ok(scroll <= width, `${tab} scrolls sideways at 390 px (${scroll})`);
        assert.ok(top <= PHONE.height / 3, `header and connection take ${top} px`);
      }
      await shot(p, `${state}-${tab}-${size.width}`);
    }
  }
  await p.setViewportSize(DESK);
  await p.click('nav [data-tab=status]');
}

test('disconnected: accessible and phone-sized on every tab', async () => {
  await waitText('#link-state', /^Not connected$/);
  await checkEveryTab('disconnected');
});

test('the guide page: accessible and phone-sized', async () => {
  const g = await context.newPage();
  g.on('pageerror', (e) => session.pageErrors.push(e.message));
  await g.goto(bridge.url + '/scenario/index.html');
  await waitText('#m-bridge', /answers/, T, g);
  await g.evaluate(AXE);
  for (const size of [DESK, PHONE]) {
    await g.setViewportSize(size);
    assert.deepEqual(await g.evaluate(async () => (await window.axe.run(document)).violations.map((v) => v.id)), [], `guide at ${size.width} px`);
    assert.ok(await g.evaluate(() => document.documentElement.scrollWidth <= innerWidth));
    await shot(g, `guide-${size.width}`);
  }
  await g.close();
});

test('tab bar: arrow keys, Home and End, each tab controlling its panel', async () => {
  const selected = () => page.$$eval('[role=tab]', (t) => t.filter((b) => b.getAttribute('aria-selected') === 'true').map((b) => [b.dataset.tab, b.tabIndex, document.activeElement === b]));
  await page.focus('[role=tab][data-tab=status]');
  for (const [key, tab] of [['ArrowRight', 'config'], ['ArrowRight', 'journal'], ['ArrowLeft', 'config'], ['End', 'history'], ['ArrowRight', 'status'], ['ArrowLeft', 'history'], ['Home', 'status']]) {
    await page.keyboard.press(key);
    assert.deepEqual(await selected(), [[tab, 0, true]], key);
    assert.equal(await page.isVisible(`#tab-${tab}`), true);
  }
  const wiring = await page.$$eval('[role=tab]', (t) => t.map((b) => {
    const panel = document.getElementById(b.getAttribute('aria-controls'));
    return panel && panel.getAttribute('role') === 'tabpanel' && panel.getAttribute('aria-labelledby') === b.id;
  }));
  assert.deepEqual(wiring, TABS.map(() => true));
  assert.equal(await page.locator('[role=tab][tabindex="-1"]').count(), TABS.length - 1);
  // Results and messages are announced where they appear.
  const live = await page.$$eval('#conn-msg, #cfg-msg, #journal-msg, #log-msg, #cmd-msg, #fw-msg, #hist-msg, #link-say',
    (n) => n.map((x) => x.getAttribute('aria-live') || (x.getAttribute('role') === 'status' ? 'polite' : '')));
  assert.deepEqual(live, Array(8).fill('polite'));
});

test('ports by adapter name; the adapter used last found again by its serial number', async () => {
  const bare = link('ttyUSBqw', sim.pty);   // a pseudo-terminal: no USB identity
  const named = `USB-Serial Controller (067b:2303, PNL0042) — ${sim.link}`;
  await waitFor(async () => {
    const o = await optionTexts('#port-select');
    return o.some(([v, t]) => v === sim.link && t === named) && o.some(([v, t]) => v === bare && t === bare);
  }, T, 'the adapter by name and the pty by path');
  await page.selectOption('#port-select', sim.link);
  await page.click('#connect-btn');
  await waitText('#link-state', /log in/);
  await shot(page, 'ports-by-name');
  await page.click('#disconnect-btn');
  await waitText('#link-state', /^Not connected$/);

  // Replugged, the adapter comes back under another name: a new page offers it first.
  sim.unplug();
  const moved = link('ttyUSBqx', sim.pty);
  sysfs.add(moved.slice(5), ADAPTER);
  const p = await newPage();
  await waitFor(async () => (await p.inputValue('#port-select')) === moved, T, 'the moved adapter preselected');
  assert.match((await optionTexts('#port-select', p)).find(([v]) => v === moved)[1], /PNL0042\) — /);
  await p.close();
  fs.unlinkSync(moved);
  sim.plug();
});

test('templates by list, preselected with the connected panel\'s model', async () => {
  await page.click('nav [data-tab=config]');
  const models = fs.readdirSync(`${SRC}/devs`).filter((n) => n.endsWith('.ini')).map((n) => n.slice(0, -4)).sort();
  await waitFor(async () => (await optionTexts('#tpl-model')).length === models.length + 1, T, 'the template list');
  assert.deepEqual((await optionTexts('#tpl-model')).slice(1).map(([v]) => v), models);
  // The simulated panel's own model has no template: the list says so and picks none.
  await page.selectOption('#port-select', sim.link);
  await page.click('#connect-btn');
  await waitText('#link-state', /log in/);
  await waitFor(async () => (await optionTexts('#tpl-model'))[0][1] === '(no template for SIM5)', T, 'no template for SIM5');
  assert.equal(await page.inputValue('#tpl-model'), '');
  await sim.call('model CT_8');
  await waitFor(async () => (await page.inputValue('#tpl-model')) === 'CT_8', T, 'CT_8 preselected');
  await page.click('#tpl-load');
  await waitText('#cfg-msg', /^Template of CT_8 loaded/);
  await sim.call('model SIM5');
});

// Clicks a download button; the downloaded file's bytes.
async function downloaded(button, name) {
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
  assert.equal(dl.suggestedFilename(), name);
  return fs.readFileSync(await dl.path());
}

// A setting's value waiting in the bridge to be written, its subvalues joined by ".".
async function pendingAtBridge(key) {
  const doc = await (await fetch(`${bridge.url}/tuning/device?id=-1&configwrites`)).text();
  const at = doc.indexOf(`{"key":"${key}","subvalues":[`);
  if (at < 0) return null;
  const subs = doc.slice(at, doc.indexOf(']', at));
  return [...subs.matchAll(/"value":"((?:[^"\\]|\\.)*)"/g)].map((m) => JSON.parse(`"${m[1]}"`)).join('.');
}

// The question before pending settings are replaced, when there are any.
async function discardIfAsked() {
  const ask = page.locator('dialog.confirm button.danger');
  if (await ask.waitFor({ timeout: 1500 }).then(() => true, () => false)) await ask.click();
}

async function login() {
  if (/access granted/.test(await text('#link-state'))) return;
  if (!/log in/.test(await text('#link-state'))) {
    await page.selectOption('#port-select', sim.link);
    await page.click('#connect-btn');
    await waitText('#link-state', /log in/);
  }
  await page.fill('#password', '123456');
  await page.click('#login-btn');
  await waitText('#link-state', /access granted/);
}

test('journal download holds what the filter shows', async () => {
  await login();
  await page.click('nav [data-tab=journal]');
  await page.click('#journal-read');
  await waitText('#journal-msg', /^25 event\(s\) read/);
  assert.equal(await text('#journal-download'), 'Download as text');
  const all = (await downloaded('#journal-download', 'events.txt')).toString('utf8').split('\r\n');
  assert.equal(all.length, 27);   // header, 25 events, the empty rest after the last line end

  await page.selectOption('#journal-kind', 'R');
  assert.equal(await text('#journal-download'), 'Download the 12 shown of 25');
  const shown = (await downloaded('#journal-download', 'events.txt')).toString('utf8');
  // The bridge's own lines, numbers and all, of exactly the shown events.
  assert.deepEqual(shown.split('\r\n'), [all[0], ...all.slice(1, 26).filter((l) => / r\d+ /.test(l)), '']);
  await page.fill('#journal-filter', 'no such text');
  assert.equal(await text('#journal-count'), '0 of 25');
  assert.equal((await downloaded('#journal-download', 'events.txt')).toString('utf8'), 'События прибора:\r\n');
  await page.fill('#journal-filter', '');
  await page.selectOption('#journal-kind', '');
});

test('log filters and text search work over the whole log, its download too', async () => {
  const types = (i) => (i % 10 === 0 ? 'ER' : i % 10 === 5 ? 'WR' : 'MS');
  // Texts in the panel's code page, as latin-1 characters for the simulator.
  const word = Buffer.from([0xc6, 0xf3, 0xf0, 0xed, 0xe0, 0xeb]).toString('latin1');
  const recs = Array.from({ length: 250 }, (_, i) => `${(0x5F5E1000 + i).toString(16).toUpperCase()}::${types(i)}::${i === 230 ? word + ' ' : ''}record ${i}`);
  await sim.call('logrecs ' + JSON.stringify(recs));
  await page.click('nav [data-tab=log]');
  await page.click('#log-read');
  await waitText('#log-msg', /^Log read: 250 record/, 30000);
  assert.equal(await text('#log-page'), 'records 1–100');

  await page.selectOption('#log-level', 'ER');
  assert.equal(await text('#log-page'), 'matches 1–25 of 25 (250 records)');
  assert.equal(await page.locator('#log-table tbody tr.lv-er').count(), 25);
  assert.equal(await text('#log-table tbody tr:last-child td:nth-child(4)'), 'record 240');
  await page.selectOption('#log-level', '');
  await page.fill('#log-search', 'record 23');
  assert.equal(await text('#log-page'), 'matches 1–11 of 11 (250 records)');
  assert.equal(await text('#log-download'), 'Download the 11 shown of 250');
  const file = await downloaded('#log-download', 'log.txt');
  await page.fill('#log-search', '');
  const full = await downloaded('#log-download', 'log.txt');
  // The bridge's own lines of exactly the shown records, its bytes unchanged.
  const lines = (b) => b.toString('latin1').split('\r\n');
  const want = [lines(full)[0], ...lines(full).filter((l) => /record 23\d?$/.test(l)), ''];
  assert.equal(want.length, 13);
  assert.deepEqual(lines(file), want);
  assert.equal(want[1], 'INF: 13.09.2020 12:27:03 record 23');
  assert.ok(want[2].startsWith('ERR: 13.09.2020 12:30:30 ') && want[2].endsWith(' record 230'));
  assert.equal(await page.locator('#log-table tbody tr').count(), 100);
});

test('connected, with records read: accessible and phone-sized on every tab', async () => {
  await login();
  await checkEveryTab('connected');
  // The journal's wide table scrolls inside its own box on a phone.
  await page.setViewportSize(PHONE);
  await page.click('nav [data-tab=journal]');
  const box = await page.$eval('#journal-table', (t) => [getComputedStyle(t).overflowX, t.scrollWidth > t.clientWidth, t.getBoundingClientRect().right <= innerWidth]);
  assert.deepEqual(box, ['auto', true, true]);
  await page.setViewportSize(DESK);
});

test('editor at scale: 10,000 settings in a windowed table, filters over all of them, edits kept', async () => {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'qv-big-')), 'CONFIG.INI');
  fs.writeFileSync(file, configIni(10000));
  await login();
  await page.click('nav [data-tab=config]');
  // "Changed only" on the panel's own configuration: just the setting edited.
  await page.click('#cfg-read');
  await discardIfAsked();
  await waitText('#cfg-msg', /^Configuration read/, 30000);
  await page.locator('#cfg-table input[data-key="cs1"][data-index="2"]').fill('8');
  await page.locator('#cfg-table input[data-key="cs1"][data-index="2"]').press('Tab');
  await page.check('#cfg-changed-only');
  await waitText('#cfg-msg', /^1 of \d+ setting/);
  assert.deepEqual(await page.$$eval('#cfg-table tbody tr[data-key]', (t) => t.map((r) => r.dataset.key)), ['cs1']);
  await shot(page, 'editor-changed-only');
  await page.uncheck('#cfg-changed-only');

  await page.setInputFiles('#cfg-file', file);
  await page.click('#cfg-import');
  await discardIfAsked();
  const total = Number((await waitText('#cfg-msg', /imported as configuration: \d+ setting/, 30000)).match(/: (\d+) setting/)[1]);
  assert.ok(total >= 10000, `${total} settings`);
  const domRows = () => page.locator('#cfg-table tbody tr:not(.spacer)').count();
  const input = (key, n) => page.locator(`#cfg-table input[data-key="${key}"][data-index="${n}"]`);
  assert.ok(await domRows() < 80, 'only the rows on screen are in the page');

  // Filters over every setting: by key, by value, changed only.
  await page.fill('#cfg-mask', 'sr1');
  await waitText('#cfg-msg', new RegExp(`^112 of ${total} setting`));   // sr1, sr10-19, sr100-199, sr1000
  await input('sr1', 1).fill('Объект 1 правка');
  await input('sr1', 1).press('Tab');
  await waitFor(async () => (await pendingAtBridge('sr1')) === 'Объект 1 правка', T, 'sr1 at the bridge');
  await page.fill('#cfg-mask', '');
  await page.fill('#cfg-value-filter', 'Gate 77');
  await waitText('#cfg-msg', new RegExp(`^11 of ${total} setting`));   // wa77, wa770-779
  await page.fill('#cfg-value-filter', '');
  // An imported file is written whole: every setting counts as changed.
  await page.check('#cfg-changed-only');
  const pending = (await (await fetch(`${bridge.url}/tuning/device?id=-1&configwrites`)).text()).split('{"key":"').length - 1;
  assert.ok(pending >= 9990, `${pending} pending`);   // every line of the file but "fe"
  await waitText('#cfg-msg', pending === total ? new RegExp(`^${total} setting`) : new RegExp(`^${pending} of ${total} setting`));
  await page.uncheck('#cfg-changed-only');
  await page.fill('#cfg-mask', 'sr1');
  assert.equal(await input('sr1', 1).inputValue(), 'Объект 1 правка');
  await page.click('#cfg-all');   // Show all
  await waitText('#cfg-msg', new RegExp(`^${total} setting`));

  // An edit typed but not yet sent survives its row leaving the screen, and is sent.
  await page.fill('#cfg-mask', 'ua');
  await waitText('#cfg-msg', /^1000 of/);
  await input('ua1', 2).fill('4321');
  await page.$eval('#cfg-scroll', (b) => { b.scrollTop = b.scrollHeight; });
  await waitFor(async () => (await input('ua1', 2).count()) === 0, T, 'ua1 off the page');
  await waitFor(async () => (await input('ua999', 1).count()) === 1, T, 'the last rows in');
  assert.ok(await domRows() < 80);
  await page.$eval('#cfg-scroll', (b) => { b.scrollTop = 0; });
  await waitFor(async () => (await input('ua1', 2).count()) === 1, T, 'ua1 back');
  assert.equal(await input('ua1', 2).inputValue(), '4321');
  await waitFor(async () => (await pendingAtBridge('ua1')) === '1.4321.1', T, 'ua1 at the bridge');

  // Arrow keys walk the same field through settings beyond the first screen and back.
  await input('ua1', 2).focus();
  for (let i = 0; i < 40; i++) await page.keyboard.press('ArrowDown');
  const far = await page.evaluate(() => [document.activeElement.dataset.key, document.activeElement.dataset.index]);
  assert.notEqual(far[0], 'ua1');
  assert.equal(far[1], '2');
  const inView = await page.evaluate(() => {
    const r = document.activeElement.getBoundingClientRect();
    const b = document.querySelector('#cfg-scroll').getBoundingClientRect();
    return r.top >= b.top && r.bottom <= b.bottom;
  });
  assert.ok(inView, 'the focused field is on screen');
  for (let i = 0; i < 40; i++) await page.keyboard.press('ArrowUp');
  assert.deepEqual(await page.evaluate(() => [document.activeElement.dataset.key, document.activeElement.dataset.index]), ['ua1', '2']);
  // Find in page reaches the settings off screen through the editor's own filter.
  await page.keyboard.press('Control+f');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cfg-mask');
  await page.evaluate(AXE);
  assert.deepEqual(await page.evaluate(async () => (await window.axe.run('#tab-config')).violations.map((v) => v.id)), []);
  await shot(page, 'editor-10000');
  await page.click('#cfg-all');
});

test('Russian from the browser, switchable in the header and remembered; panel texts untouched', async () => {
  const ruContext = await browser.newContext({ acceptDownloads: true, locale: 'ru-RU' });
  const p = await session.open(ruContext, DESK);
  assert.equal(await p.getAttribute('html', 'lang'), 'ru');
  assert.deepEqual(await p.$$eval('[role=tab]', (t) => t.map((b) => b.textContent)),
    ['Состояние', 'Конфигурация', 'Журнал событий', 'Лог прибора', 'Команды', 'Прошивка', 'История']);
  await waitText('#link-state', /^Подключено к .*, доступ открыт$/, T, p);
  // What the panel sent is shown as it came.
  await waitText('#s-power-ext', /^сеть$/, T, p);
  assert.equal(await text('#s-devtype', p), 'SIM5');
  await checkEveryTab('ru', p);
  // The log's file is the bridge's, whatever the page's language.
  await p.click('nav [data-tab=log]');
  const [dl] = await Promise.all([p.waitForEvent('download'), p.click('#log-download')]);
  assert.match(fs.readFileSync(await dl.path(), 'utf8'), /^Логи прибора:\r\n/);

  await p.selectOption('#lang-select', 'en');
  await waitFor(async () => (await p.textContent('[role=tab][data-tab=config]').catch(() => '')) === 'Configuration', T, 'English after the switch');
  await p.reload();
  assert.equal(await p.textContent('[role=tab][data-tab=config]'), 'Configuration');
  assert.equal(await p.evaluate(() => localStorage.getItem('quorvane.lang')), 'en');
  const guide = await ruContext.newPage();
  await guide.goto(bridge.url + '/scenario/index.html');
  assert.equal(await guide.textContent('#step-bridge h2'), 'The bridge is running');
  await p.selectOption('#lang-select', 'ru');
  await waitFor(async () => (await p.textContent('[role=tab][data-tab=config]').catch(() => '')) === 'Конфигурация', T, 'Russian again');
  await guide.reload();
  assert.equal(await guide.textContent('#step-bridge h2'), 'Мост запущен');
  await shot(guide, 'ru-guide');
  await ruContext.close();
});
