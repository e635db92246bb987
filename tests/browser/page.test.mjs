// The page says only what it knows: which port the bridge has open, results that belong to the
// action shown, actions only while the panel can take them; it fits a phone and a gloved hand,
// speaks once per change, and keeps what was typed. One session against the bridge and the
// simulated panel, with a second browser window where two users would meet.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { spawn } from 'node:child_process';
import { Session, shot, sleep, waitFor, waitForText, SRC, PYTHON, T } from './rig.mjs';

const session = new Session();
const PHONE = { width: 390, height: 844 };
const AXE = fs.readFileSync(`${SRC}/tests/browser/node_modules/axe-core/axe.min.js`, 'utf8');
let sim; let bridge; let browser; let context; let page; let holder;
const links = [];

const text = (sel, p = page) => p.textContent(sel);
const waitText = (sel, re, ms = T, p = page) => waitForText(p, sel, re, ms);
const dialogButton = (label, p = page) => p.locator('dialog.confirm button', { hasText: label });
const rowButton = (table, n, label) => page.locator(`#${table} tr[data-n="${n}"] button`, { hasText: label });

async function openPage(ctx, viewport = { width: 1366, height: 768 }) {
  const p = await session.open(ctx, viewport);
  await waitFor(async () => !/Waiting for the bridge/.test(await text('#link-state', p)), T, 'the first status');
  return p;
}

async function axe(p, what) {
  await p.evaluate(AXE);
  const violations = await p.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] })).violations
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
  assert.deepEqual(violations, [], `axe: ${what}`);
}

const login = (p = page) => session.logIn(p);

before(async () => {
  sim = await session.startSim();
  // A second adapter's name that is no serial port at all.
  const other = `/dev/ttyUSBqw${process.pid}`;
  try { fs.unlinkSync(other); } catch (_) { /* not there */ }
  fs.symlinkSync('/dev/null', other);
  links.push(other);
  // And one that another program holds locked.
  holder = spawn(PYTHON, ['-c', 'import fcntl, os, pty, time\nm, s = pty.openpty()\nfcntl.flock(s, fcntl.LOCK_EX)\n'
    + 'print(os.ttyname(s), flush=True)\ntime.sleep(3600)'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const pts = await new Promise((r) => holder.stdout.once('data', (d) => r(String(d).trim())));
  const held = `/dev/ttyUSBqx${process.pid}`;
  try { fs.unlinkSync(held); } catch (_) { /* not there */ }
  fs.symlinkSync(pts, held);
  links.push(held);
  bridge = await session.startBridge();
  browser = await session.startBrowser({ locale: 'en-US' });
  context = session.context;
  page = await openPage(context);
  await session.connect(page);
  await login();
});

after(() => session.stop(page, 'page-last', () => {
  holder?.kill();
  for (const l of links) { try { fs.unlinkSync(l); } catch (_) { /* gone */ } }
}));

test('commands: done only when the panel reports the targeted state; arm and disarm apart', async () => {
  await page.click('nav [data-tab=commands]');
  // Partition 2 is disarmed ("0"): only Arm applies, and the panel ignoring it is said so.
  await waitFor(() => rowButton('cmd-parts', '2', 'Disarm').isDisabled(), T, 'Disarm off for a disarmed partition');
  assert.equal(await rowButton('cmd-parts', '2', /^Arm$/).isEnabled(), true);
  await sim.setMark();
  await rowButton('cmd-parts', '2', /^Arm$/).click();
  await dialogButton('Arm partition 2').click();
  await waitText('#cmd-msg', /^Arm partition 2: sent; waiting/);
  await waitText('#cmd-msg', /^Arm partition 2: no confirmation from the panel/, 30000);
  assert.deepEqual((await sim.rx()).filter((b) => b[4] === 'F'), ['0009FKT-2']);

  // The line changing on its own to another state is no confirmation of a bypass.
  await rowButton('cmd-zones', '1', 'Bypass').click();
  assert.match(await page.locator('dialog.confirm').innerText(), /raises no alarm at all, fire alarm included, until it is restored/);
  await dialogButton('Bypass zone 1').click();
  await waitText('#cmd-msg', /^Bypass zone 1: sent/);
  await sim.call('tmt +tmt07-1.4');
  await waitText('#cmd-msg', /^Bypass zone 1: no confirmation from the panel/, 30000);
  await sim.call('tmt +tmt07-1.2');

  // The panel arms the partition: done, and now only Disarm applies.
  await rowButton('cmd-parts', '2', /^Arm$/).click();
  await dialogButton('Arm partition 2').click();
  await waitText('#cmd-msg', /^Arm partition 2: sent/);
  await sim.call('tmt +tmt06-2.1');
  await waitText('#cmd-msg', /^Arm partition 2: done — the panel now reports state 1\.$/);
  await waitFor(() => rowButton('cmd-parts', '2', /^Arm$/).isDisabled(), T, 'Arm off for an armed partition');
  assert.equal(await rowButton('cmd-parts', '2', 'Disarm').isEnabled(), true);
  await sim.call('tmt +tmt06-2.0');
});

test('firmware: the last transfer\'s result is not taken for a new one; a give-up says so', async () => {
  await page.click('nav [data-tab=firmware]');
  const image = { name: 'fw.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(1500, 0x5a) };
  await page.setInputFiles('#fw-file', image);
  // The first transfer ends with the panel's error: the bridge then reports "4" until the next starts.
  await sim.call('fwresult UR0-0');
  await page.click('#fw-send');
  await dialogButton('Load firmware').click();
  await waitText('#fw-msg', /^The panel reports an error/, 60000);

  // The bridge is kept busy with a slow receipt, so the new transfer starts late.
  await sim.call('fwresult UR0-1');
  await sim.call('receipt-delay 2500');
  await page.evaluate(() => fetch('/tuning/device?id=-1&cmd=100&text=ZZ'));
  await page.click('#fw-send');
  await dialogButton('Load firmware').click();
  await sim.call('receipt-delay 0');
  await waitText('#fw-msg', /^Sending fw\.bin/);
  const seen = [];
  await waitFor(async () => { seen.push(await text('#fw-msg')); return /successfully|error|without a result/.test(seen.at(-1)); }, 60000, 'the result');
  assert.match(seen.at(-1), /firmware loaded successfully/, seen.join(' | '));

  // The receipts of a block and its two resends withheld: the bridge gives up (each try after its
  // busy wait), which is not the panel's error; the lost login says why.
  await sim.call('refuse 3');
  try {
    await page.click('#fw-send');
    await dialogButton('Load firmware').click();
    await waitText('#fw-msg', /^The panel did not confirm the blocks; the result is unknown, check the panel's version\.$/, 120000);
  } finally { await sim.call('refuse 0'); }
  await waitText('#conn-msg', /^Access ended: the bridge gave up on the firmware blocks/, 30000);
  await waitText('#link-state', /no access, log in/, 30000);
  await login();
});

test('a silent panel disables every action that needs it, says why, and is heard once', async () => {
  await page.click('nav [data-tab=commands]');
  await page.evaluate(() => {
    window.said = [];
    new MutationObserver(() => window.said.push(document.querySelector('#link-say').textContent))
      .observe(document.querySelector('#link-say'), { childList: true, characterData: true, subtree: true });
  });
  await sim.call('silent on');
  try {
    await waitText('#link-state', /silent for \d+ s/, 20000);
    const before = await text('#link-state');
    await waitFor(async () => (await text('#link-state')) !== before, 5000, 'the pill counting');
    await sleep(1500);
    for (const id of ['cmd-restart', 'cmd-factory', 'cfg-read', 'journal-read', 'log-read', 'fw-send']) {
      assert.equal(await page.isDisabled('#' + id), true, `${id} disabled while silent`);
    }
    assert.match(await text('#cmd-why'), /silent/);
    await page.click('nav [data-tab=config]');
    assert.match(await text('#cfg-why'), /^The panel is silent/);
    assert.equal(await page.isDisabled('#cfg-write'), true);
    const said = await page.evaluate(() => window.said);
    assert.equal(said.filter((s) => /silent/.test(s)).length, 1, `the silence spoken once: ${said.join(' | ')}`);
    for (const tab of ['status', 'commands', 'config']) {
      await page.click(`nav [data-tab=${tab}]`);
      await axe(page, `silent panel, ${tab}`);
    }
  } finally { await sim.call('silent off'); }
  await waitText('#link-state', /access granted|no access/, 40000);
  if (/no access/.test(await text('#link-state'))) await login();
});

test('two windows: the second names the open port, cannot open it again, and asks before another', async () => {
  const ctx2 = await browser.newContext({ locale: 'en-US' });
  const other = await openPage(ctx2);
  try {
    await waitText('#link-state', new RegExp(`^Connected to ${sim.link}, access granted$`), T, other);
    assert.equal(await other.inputValue('#port-select'), sim.link, 'the open port preselected');
    assert.equal(await other.isDisabled('#connect-btn'), true);
    assert.equal(await text('#connect-why', other), `${sim.link} is open already.`);
    assert.equal(await other.isVisible('#reconnect'), false);
    await shot(other, 'two-windows-second');

    // Another port while this one is open: asked first, naming the open one and what ends.
    await sim.setMark();
    await other.selectOption('#port-select', links[0]);
    assert.equal(await other.isEnabled('#connect-btn'), true);
    await other.click('#connect-btn');
    const dialog = other.locator('dialog.confirm');
    await dialog.waitFor({ state: 'visible', timeout: T });
    assert.match(await dialog.innerText(), new RegExp(`${sim.link} is open\\. Opening ${links[0]} closes it`));
    assert.match(await dialog.innerText(), /The login to the panel ends\./);
    await shot(other, 'two-windows-asking');
    await dialogButton('Cancel', other).click();
    await sleep(1000);
    assert.match(await text('#link-state'), /access granted/, 'the first window keeps its login');
    assert.deepEqual((await sim.rx()).filter((b) => b[4] !== 'A'), [], 'nothing but receipts reached the panel');
  } finally { await ctx2.close(); }
});

test('a port another program holds is refused naming that program', async () => {
  const held = links[1];
  await page.selectOption('#port-select', held);
  await page.click('#connect-btn');
  await dialogButton(`Open ${held}`).click();
  await waitText('#port-error-text', new RegExp(`^${held} is busy: held by python3 \\(pid ${holder.pid}\\)\\. Close that program`));
  // The bridge let go of the open port to try the held one: the page says so and opens it again.
  await waitText('#link-state', /^(Not connected|Link to .* lost)$/);
  await page.selectOption('#port-select', sim.link);
  await page.click('#connect-btn');
  await waitText('#link-state', /no access, log in/);
  await login();
});

test('a failed open says why in words, in both languages', async () => {
  await page.selectOption('#port-select', links[0]);
  await page.click('#connect-btn');
  await dialogButton(`Open ${links[0]}`).click();
  await waitText('#port-error-text', new RegExp(`^${links[0]} is not a serial port of an adapter`));
  await page.evaluate(() => localStorage.setItem('quorvane.lang', 'ru'));
  await page.reload();
  await waitText('#port-error-text', new RegExp(`^${links[0]} — не последовательный порт адаптера`));
  await page.evaluate(() => localStorage.setItem('quorvane.lang', 'en'));
  await page.reload();
  // The bridge refused the other port before closing this one.
  await waitText('#link-state', /access granted/);
  await page.click('#disconnect-btn');
  await waitText('#link-state', /^Not connected$/);
  await page.selectOption('#port-select', sim.link);
  await page.click('#connect-btn');
  await waitText('#link-state', /no access, log in/);
  assert.equal(await page.isVisible('#port-error'), false, 'a good open clears the reason');
  await login();
});

// Every button, checkbox, radio and tab that is shown, with its size, at 390 px.
const smallTargets = (p) => p.evaluate(() => [...document.querySelectorAll('button, input[type=checkbox], input[type=radio], [role=tab]')]
  .filter((n) => n.offsetParent !== null && !n.closest('dialog:not([open])'))
  .map((n) => [n.id || n.textContent.trim() || n.outerHTML.slice(0, 60), n.getBoundingClientRect()])
  .filter(([, r]) => r.width < 43.5 || r.height < 43.5)
  .map(([name, r]) => `${name} ${Math.round(r.width)}x${Math.round(r.height)}`));

test('a phone in Russian: 44 px targets, every tab in view, restart apart from factory reset, no English', async () => {
  const ru = await browser.newContext({ locale: 'ru-RU' });
  const p = await openPage(ru, PHONE);
  try {
    await waitText('#link-state', /доступ открыт/, T, p);
    for (const tab of ['status', 'config', 'journal', 'log', 'commands', 'firmware']) {
      await p.click(`nav [data-tab=${tab}]`);
      assert.deepEqual(await smallTargets(p), [], `targets under 44 px on ${tab}`);
      const tabs = await p.$$eval('[role=tab]', (b) => b.map((n) => n.getBoundingClientRect()).map((r) => r.right));
      assert.ok(Math.max(...tabs) <= PHONE.width, `a tab off screen: ${tabs}`);
    }
    await p.click('nav [data-tab=commands]');
    const [restart, factory] = await Promise.all(['#cmd-restart', '#cmd-factory'].map((s) => p.locator(s).boundingBox()));
    const gap = Math.max(factory.y - (restart.y + restart.height), restart.y - (factory.y + factory.height), factory.x - (restart.x + restart.width));
    assert.ok(gap >= 24, `restart and factory reset ${gap} px apart`);
    assert.equal(await p.locator('#cmd-factory').evaluate((n) => !!n.closest('.danger-zone') && !n.closest('.danger-zone').querySelector('#cmd-restart')), true);
    await shot(p, 'ru-390-commands');
    await p.click('nav [data-tab=status]');
    await shot(p, 'ru-390-status');

    // The editor starts on the first screen; the review of a write fits the phone too.
    await p.click('nav [data-tab=config]');
    await p.click('#cfg-read');
    await sleep(1000);
    if (await p.locator('dialog.confirm').count()) await p.locator('dialog.confirm button.danger').click();
    const field = p.locator('#cfg-table input[data-key="cs1"][data-index="1"]');
    await field.waitFor({ state: 'visible', timeout: 30000 });
    await waitFor(async () => !(await p.isDisabled('#cfg-read')), 30000, 'the read to end');
    await shot(p, 'ru-390-config');
    const top = await p.locator('#cfg-table tbody tr:not(.spacer)').first().evaluate((n) => n.getBoundingClientRect().top);
    assert.ok(top < PHONE.height, `the first setting starts ${top} px down`);
    await field.fill('3');
    await field.press('Tab');
    await waitFor(async () => !(await p.isDisabled('#cfg-write')), T, 'Write enabled');
    await p.click('#cfg-write');
    await p.locator('#review').waitFor({ state: 'visible', timeout: T });
    assert.deepEqual(await smallTargets(p), [], 'targets under 44 px in the review');
    await axe(p, 'the review at 390 px');
    await shot(p, 'ru-390-review');
    await p.click('#review-cancel');

    // Latin-script words in what the Russian page says, outside panel data, paths and codes.
    const latin = await p.evaluate(() => {
      const words = [];
      // Panel data, setting keys, paths and commands are names and codes, not words of the page.
      const skip = (n) => n.closest('td, dd, th[scope=row], tr.group, code, option, #link-state, script, style, .brand, #lang-select');
      const strip = (s) => s.replace(/\/dev\/\S*/g, '');
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (!skip(n.parentElement)) words.push(...(strip(n.textContent).match(/[A-Za-z]{2,}/g) || []));
      }
      for (const n of document.querySelectorAll('[aria-label], [placeholder], [title]')) {
        if (n.closest('#cfg-table tbody')) continue;
        for (const a of ['aria-label', 'placeholder', 'title']) words.push(...(strip(n.getAttribute(a) || '').match(/[A-Za-z]{2,}/g) || []));
      }
      return words;
    });
    const names = new Set(['USB', 'CONFIG', 'INI', 'GSM', 'SIM', 'UTC', 'Quorvane', 'dialout', 'Ctrl', 'cry', 'ini', 'txt']);
    assert.deepEqual([...new Set(latin.filter((w) => !names.has(w)))], [], 'Latin words in the Russian page');
  } finally { await ru.close(); }
});

test('leaving with an unsent edit asks first; a typed value outlives a reload', async () => {
  await page.click('nav [data-tab=config]');
  await page.evaluate(() => { document.querySelector('#cfg-msg').textContent = ''; });
  await page.click('#cfg-read');
  // Settings left pending by the phone are discarded when asked.
  await waitFor(async () => (await page.locator('dialog.confirm').count()) || /^Reading|^Configuration read/.test(await text('#cfg-msg')), T, 'the read to start');
  if (await page.locator('dialog.confirm').count()) await page.locator('dialog.confirm button.danger').click();
  await waitText('#cfg-msg', /^Configuration read/, 30000);
  const field = page.locator('#cfg-table input[data-key="cs1"][data-index="1"]');
  await field.fill('7');   // typed, not yet committed (no change event)
  let asked = 0;
  const onDialog = (d) => { if (d.type() === 'beforeunload') asked++; d.accept(); };
  page.on('dialog', onDialog);
  await page.reload();
  page.off('dialog', onDialog);
  assert.equal(asked, 1, 'beforeunload asked');
  await waitFor(async () => (await field.count()) && (await field.inputValue()) === '7', T, 'the typed value back');
});
