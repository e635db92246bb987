// The page guards the panel: nothing is written unseen, the editor shows the bridge's store as it
// is, commands say what they do, status never looks live when it is not, tabs share one queue.
// One session against the real bridge and the simulated panel, observation by observation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Session, shot, waitFor, waitForText, sleep, SRC, PYTHON, T } from './rig.mjs';

const session = new Session();
let sim; let bridge; let context; let page;

const text = (sel, p = page) => p.textContent(sel);
const waitText = (sel, re, ms = T, p = page) => waitForText(p, sel, re, ms);
const input = (key, n, p = page) => p.locator(`#cfg-table input[data-key="${key}"][data-index="${n}"]`);
const configLines = async () => (await sim.rx()).filter((b) => b[4] === 'F' && (b.includes('\r\n') || b.slice(5) === 'EC'));
const dialogText = () => page.locator('dialog.confirm').innerText();
const reviewRows = async () => { await page.locator('#review').waitFor({ state: 'visible', timeout: T }); return page.locator('#review-table tbody tr').allInnerTexts(); };
const button = (label) => page.locator('dialog.confirm button', { hasText: label });

async function openPage(p) {
  await session.show(p);
  await waitFor(async () => !/Waiting for the bridge/.test(await text('#link-state', p)), T, 'the first status');
}

// The message of the read before still says "Log read": cleared, the wait sees this read end.
async function startLogRead() {
  await page.evaluate(() => { document.querySelector('#log-msg').textContent = ''; });
  await page.click('#log-read');
}

async function readConfig() {
  await page.click('nav [data-tab=config]');
  await page.evaluate(() => { document.querySelector('#cfg-msg').textContent = ''; });
  await page.click('#cfg-read');
  await waitFor(async () => (await page.locator('dialog.confirm').count()) || /^Reading|^Configuration read/.test(await text('#cfg-msg')), T, 'the read to start');
  if (await page.locator('dialog.confirm').count()) await button('Discard them').click();
  await waitText('#cfg-msg', /^Configuration read/);
}

before(async () => {
  // Each request traced: the tests count the polls.
  ({ sim, bridge, context } = await session.start({ args: ['dh2'], context: { acceptDownloads: true } }));
  page = await context.newPage();
  await openPage(page);
  await session.connect(page);
  await session.logIn(page);
});

after(() => session.stop(page, 'guard-last'));

test('1: a template for another model is written only through the review, with its warnings', async () => {
  const factory = (await sim.call('config')).lines;
  await readConfig();
  await page.selectOption('#tpl-model', 'CT_8');
  await page.click('#tpl-load');
  await waitText('#cfg-msg', /^Template of CT_8 loaded/);
  await sim.setMark();
  await page.click('#cfg-write');
  const review = page.locator('#review');
  await review.waitFor({ state: 'visible', timeout: T });
  // The review leads with what changes, never claims a replacement, and says what stays.
  const differing = await page.locator('#review-table tbody tr').count();
  const same = await page.locator('#review-same-table tbody tr').count();
  assert.equal(await text('#review-count'), `${differing} settings differ from the panel's last read values`);
  const scope = await text('#review-scope');
  assert.match(scope, /^The settings come from the device template of CT_8\. Only the settings listed here are written; every other setting of the panel \((\d+) settings\) keeps its value\.$/);
  assert.doesNotMatch(await review.innerText(), /replace/i);
  assert.ok(Number(scope.match(/\((\d+) settings\)/)[1]) > 0, scope);
  if (same) assert.equal(await page.locator('#review-same').getAttribute('open'), null, 'the unchanged ones are folded');
  const warnings = await page.locator('#review-warnings li').allTextContents();
  assert.ok(warnings.includes('The configuration is for the model CT_8, but the connected panel is a SIM5.'), warnings.join('|'));
  for (const k of ['ks1', 'ks2', '!!']) assert.ok(warnings.includes(`The password setting ${k} would be blanked.`), `${k}: ${warnings.join('|')}`);
  // Every setting with the panel's value as read and the new one; passwords masked.
  const pending = differing + same;
  assert.equal(await text('#review-ok'), `Write ${pending} settings`);
  assert.equal(await text('#review-table tr[data-key="ks1"] td:nth-child(2)'), '•••••• (hidden)');
  assert.equal(await text('#review-table tr[data-key="ks1"] td:nth-child(3)'), '(empty)');
  assert.equal(await text('#review-table tr[data-key="td"] td:nth-child(3)'), 'CT_8');
  assert.ok(await page.isChecked('#review-backup'), 'the backup is offered, ticked');
  for (const k of ['ks1', 'ks2']) assert.doesNotMatch(await page.locator(`#review-table tr[data-key="${k}"]`).innerText(), /1234|5678/, 'no password in clear');
  await shot(page, 'review-dialog');
  await page.click('#review-cancel');
  await review.waitFor({ state: 'detached', timeout: T });
  await sleep(1500);
  assert.deepEqual(await configLines(), [], 'Cancel wrote nothing');
  assert.match(await text('#cfg-changed'), new RegExp(`^${pending} settings will be written`));

  // One confirmation writes, after saving the panel's backup.
  const [dl] = await Promise.all([page.waitForEvent('download'), (async () => { await page.click('#cfg-write'); await page.click('#review-ok'); })()]);
  assert.match(dl.suggestedFilename(), /^CONFIG-SIM5-\d{8}-\d{4}-backup\.INI$/);
  const backup = fs.readFileSync(await dl.path(), 'latin1');
  assert.match(backup, /\r\nks1-1234\r\n/);
  assert.match(backup, /\r\ncs1-2\.7\r\n/);
  await waitText('#cfg-msg', /Settings written/);
  assert.ok((await configLines()).length > 0);
  await sim.call('config-lines ' + JSON.stringify(factory));
});

test('2: after Filter and Show all an edit shows as it is in the bridge, and the write shows it', async () => {
  await readConfig();
  await input('cs1', 2).fill('8');
  await page.click('#cfg-all');  // straight from the field, no Tab
  await waitText('#cfg-changed', /^1 setting will be written/);
  assert.equal(await input('cs1', 2).inputValue(), '8');
  assert.match(await page.locator('#cfg-table tr[data-key="cs1"] .mark').textContent(), /^will be written \(panel: 2\.7\)$/);
  await page.fill('#cfg-mask', 'cs');
  await page.click('#cfg-filter');
  await waitText('#cfg-msg', /^\d+ of \d+ setting\(s\) match the filter/);
  assert.equal(await input('cs1', 2).inputValue(), '8');
  assert.equal(await page.locator('#cfg-table tr.changed').count(), 1);
  await page.click('#cfg-write');
  assert.deepEqual(await reviewRows(), ['cs1\t2.7\t2.8']);
  await page.uncheck('#review-backup');
  await page.click('#review-ok');
  await waitText('#cfg-msg', /Settings written/);
  assert.equal(await input('cs1', 2).inputValue(), '8');
  assert.equal(await page.locator('#cfg-table tr.changed').count(), 0);
  assert.equal((await sim.call('config')).config.cs1, '2.8');
  await page.click('#cfg-all');
});

test('3: a reload shows the store and what will be written; Read and Write enabled exactly when they work', async () => {
  await input('cs1', 1).fill('5');
  await input('cs1', 1).press('Tab');
  await waitText('#cfg-changed', /^1 setting will be written/);
  await page.reload();
  await waitFor(async () => /access granted/.test(await text('#link-state')), T, 'the status after the reload');
  await page.click('nav [data-tab=config]');
  await waitFor(async () => (await input('cs1', 1).count()) === 1, T, 'the store on load');
  assert.equal(await input('cs1', 1).inputValue(), '5');
  await waitText('#cfg-changed', /^1 setting will be written/);
  assert.equal(await page.isVisible('#cfg-empty'), false);
  assert.equal(await page.isEnabled('#cfg-write'), true);
  await page.click('#cfg-write');
  // The panel's values as last read come back after the reload too.
  assert.deepEqual(await reviewRows(), ['cs1\t2.8\t5.8']);
  await page.click('#review-ok');
  await waitText('#cfg-msg', /Settings written/);
  await waitFor(async () => page.isEnabled('#cfg-read'), T, 'Read enabled after the write');
  assert.equal(await page.isEnabled('#cfg-write'), false, 'nothing left to write');
  assert.equal(await text('#cfg-changed'), '');
});

test('4: every way of replacing the configuration asks the same question, naming the edits', async () => {
  await readConfig();
  await input('cs1', 1).fill('6');
  await input('cs1', 1).press('Tab');
  await waitText('#cfg-changed', /^1 setting will be written/);
  const ini = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'qv-guard-')), 'CONFIG.INI');
  fs.writeFileSync(ini, 'Vantrel-Conf.Korvid5.alt.core\r\nfe\r\ncs1-1.1\r\n');
  await page.setInputFiles('#cfg-file', ini);
  const ways = [
    ['#tpl-load', 'loading the device template'],
    ['#cfg-import', 'importing this file'],
    ['#cfg-read', 'reading the configuration again'],
  ];
  await page.selectOption('#tpl-model', 'CT_8');
  for (const [sel, what] of ways) {
    await page.click(sel);
    await waitFor(async () => (await page.locator('dialog.confirm').count()) === 1, T, `the question before ${what}`);
    assert.match(await dialogText(), new RegExp(`1 setting waiting to be written to the panel would be discarded by ${what}\\.`));
    await button('Cancel').click();
    await sleep(300);
    assert.equal(await input('cs1', 1).inputValue(), '6', `${what}: Cancel keeps the edit`);
    await waitText('#cfg-changed', /^1 setting will be written/);
  }
  await readConfig();
  assert.equal(await input('cs1', 1).inputValue(), '5');
});

test('2: an import says which values its blank rule changed, on those rows only', async () => {
  const note = (key) => page.locator(`#cfg-table tr[data-key="${key}"] .blank-note`);
  const noted = () => page.$$eval('#cfg-table .blank-note:not([hidden])', (n) => n.map((x) => x.closest('tr').dataset.key));
  await readConfig();
  assert.equal(await input('sr1', 1).inputValue(), 'Объект №1');
  await input('sr1', 1).fill('Объект  2');
  await input('cs1', 1).fill('5 ');
  assert.deepEqual(await noted(), [], 'not while typing: nothing was imported');
  await input('sr1', 1).fill('Объект №1');
  await input('cs1', 1).fill(await input('cs1', 1).getAttribute('value'));

  const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#cfg-download')]);
  const ini = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'qv-blanks-')), 'CONFIG.INI');
  await dl.saveAs(ini);
  await page.setInputFiles('#cfg-file', ini);
  await page.click('#cfg-import');
  // The edits above went to the bridge as they were left: the import asks to discard them.
  await waitFor(async () => (await page.locator('dialog.confirm').count()) === 1, T, 'the question before the import');
  await button('Discard them').click();
  await waitText('#cfg-msg', /imported as configuration/);
  assert.equal(await input('sr1', 1).inputValue(), 'Объект№1');
  assert.equal(await input('ws', 1).inputValue(), 'internet apn', 'ws keeps its blanks');
  assert.deepEqual(await noted(), ['sr1'], 'only the value the import changed');
  assert.equal(await note('sr1').textContent(), 'The CONFIG.INI import removed the blanks of this value.');
  await input('sr1', 1).fill('Объект 3');
  assert.deepEqual(await noted(), [], 'a value edited since is no longer the import\'s');
  await readConfig();
  assert.deepEqual(await noted(), [], 'a read from the panel ends it');
});

test('6: transfer and identity lines are read-only, every password setting is masked', async () => {
  for (const key of ['vc', 'sv', 'td']) {
    const field = input(key, 1);
    if (!await field.count()) continue;
    assert.equal(await field.getAttribute('readonly'), '', `${key} is read-only`);
    assert.match(await page.locator(`#cfg-table tr[data-key="${key}"] .mark`).textContent(), /line: .*Not a setting\./);
  }
  assert.equal(await input('vc', 1).count(), 1);
  await page.selectOption('#tpl-model', 'CT_8');
  await page.click('#tpl-load');
  await waitText('#cfg-msg', /^Template of CT_8 loaded/);
  for (const key of ['!!', 'ks1', 'ks2']) {
    assert.equal(await input(key, 1).getAttribute('type'), 'password', `${key} masked`);
    assert.match(await page.locator(`#cfg-table tr[data-key="${key}"]`).innerText(), /password, hidden/);
  }
  for (const key of ['vc', 'td']) assert.equal(await input(key, 1).getAttribute('readonly'), '', `${key} read-only`);
  await readConfig();
});

test('5: commands confirm what they do and refuse what they cannot carry; zones are a list', async () => {
  await page.click('nav [data-tab=commands]');
  await waitFor(async () => (await page.locator('#cmd-zones tbody tr[data-n="1"] button').count()) === 2, T, 'zone 1 in the list');
  await sim.setMark();
  for (const bad of ['12', 'a', '0']) {
    await page.fill('#zone-no', bad);
    await page.click('#zone-bypass');
    await waitText('#cmd-msg', /^Zone: enter one digit from 1 to 9/);
    assert.equal(await page.locator('dialog.confirm').count(), 0);
  }
  await page.fill('#ext-no', '40');
  await page.click('#ext-43');
  await waitText('#cmd-msg', /^Expander: enter a number from 1 to 32/);
  await page.locator('#cmd-zones tbody tr[data-n="1"] button', { hasText: 'Bypass' }).click();
  assert.match(await dialogText(), /Bypass zone 1\?/);
  await button('Cancel').click();
  await page.locator('#cmd-parts tbody tr:first-child button', { hasText: 'Disarm' }).click();
  assert.match(await text('dialog.confirm .dialog-link'), /access granted/, 'the link state in view during the prompt');
  assert.match(await dialogText(), /Disarm partition 1\?/);
  await button('Disarm partition 1').click();
  await waitText('#cmd-msg', /^Disarm partition 1: sent/);
  await sleep(500);
  assert.deepEqual((await sim.rx()).filter((b) => b[4] === 'F'), ['0009FKT-1'], 'only the confirmed command reached the panel');
});

test('7, 9: a silent panel is said so, with greyed values; abnormal states stand out by word', async () => {
  await page.click('nav [data-tab=status]');
  await sim.call('tmt +tmt10-0.0');
  await waitText('#s-tamper', /^open$/);
  assert.ok(await page.locator('#s-tamper.alarm').count());
  assert.equal(await text('#t-ext tr:has(td.alarm) td:nth-child(2)'), 'faulty');
  assert.doesNotMatch(await text('#s-status'), /\(\d+\)/, 'no status codes in the text');
  await waitText('#s-age', /^\d+\.\d s ago$/);
  await sim.call('silent on');
  try { await waitText('#link-state', /silent for \d+ s/, 10000); } finally { if (!/silent for/.test(await text('#link-state'))) await sim.call('silent off'); }
  assert.ok(await page.locator('#tab-status.stale').count(), 'cards greyed');
  assert.equal(await page.isVisible('#stale-note'), true);
  await shot(page, 'stale-status');
  await sim.call('silent off');
  await waitText('#link-state', /access granted/, 40000);
  await waitFor(async () => !(await page.locator('#tab-status.stale').count()), T, 'the cards current again');
  await sim.call('tmt +tmt10-0.1');
});

test('9: messages, progress bars and the link pill describe the present', async () => {
  await page.click('#disconnect-btn');
  await waitText('#link-state', /^Not connected$/);
  await page.click('#connect-btn');
  await waitText('#link-state', /no access, log in/);
  await waitText('#conn-msg', /^The panel on .* answers\.$/);
  await page.fill('#password', '123456');
  await page.click('#login-btn');
  await waitText('#conn-msg', /^Access granted/);

  await page.click('nav [data-tab=log]');
  await startLogRead();
  await waitText('#log-msg', /^Log read/, 30000);
  await waitFor(async () => !(await page.isVisible('#log-progress')), 10000, 'the finished bar hidden');
  await sim.call('gap 300');
  await startLogRead();
  const labels = [];
  await waitFor(async () => { labels.push(await text('#log-progress')); return /^Log read/.test(await text('#log-msg')); }, 30000, 'the second log read');
  await sim.call('gap 0');
  const first = labels.find((l) => l !== '0 %');
  assert.doesNotMatch(first || '', /^100/, `a new read starts from 0: ${labels.join(' | ')}`);
  // A package waiting for its password: the link state stays in view.
  await page.click('nav [data-tab=config]');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-guard-'));
  fs.writeFileSync(path.join(dir, 'plain.ini'), 'Vantrel-Conf.Korvid5.alt.core\r\nfe\r\ncs1-1.1\r\n');
  execFileSync(PYTHON, ['-c', 'import sys; sys.path.insert(0, "tools"); import sim_panel; '
    + 'open(sys.argv[2], "wb").write(sim_panel.make_cry(open(sys.argv[1], "rb").read(), "pkgpass"))', path.join(dir, 'plain.ini'), path.join(dir, 'x.cry')], { cwd: SRC });
  await page.setInputFiles('#cfg-file', path.join(dir, 'x.cry'));
  await page.click('#cfg-import');
  await page.locator('#cry-row').waitFor({ state: 'visible', timeout: T });
  await waitText('#link-state', /^Connected to .* — a package waits for its password$/);
  await readConfig();
});

// The line damages the write: the page says what the panel confirmed and holds, never more.
test('a write is reported as the panel confirmed and holds it', async () => {
  await readConfig();
  const write = async () => {
    await input('ws', 1).fill('fresh apn');
    await input('ws', 1).press('Tab');
    await waitText('#cfg-changed', /^1 setting will be written/);
    await page.click('#cfg-write');
    await page.click('#review-ok');
  };
  await sim.call('line-fault flip ws-f');  // stored as "fsesh apn"
  await write();
  await waitText('#cfg-msg', /^The panel holds other values for: ws\. They are pending again/, 30000);
  await waitText('#cfg-changed', /^1 setting will be written/);
  assert.equal(await input('ws', 1).inputValue(), 'fresh apn');

  await sim.call('line-fault drop ws- 3');  // the panel answers each try with AN2
  await page.click('#cfg-write');
  await page.click('#review-ok');
  await waitText('#cfg-msg', /^Writing failed: the panel did not confirm ws\. They are still pending/, 30000);
  await waitText('#cfg-changed', /^1 setting will be written/);

  await page.click('#cfg-write');
  await page.click('#review-ok');
  await waitText('#cfg-msg', /^Settings written and verified/, 30000);
  assert.equal((await sim.call('config')).config.ws, 'fresh apn');
});

test('8: all tabs share one queue and poller; the journal reaches the tab that asked', async () => {
  const polls = async () => {
    const start = (bridge.output.match(/statusdevice/g) || []).length;
    await sleep(3000);
    return (bridge.output.match(/statusdevice/g) || []).length - start;
  };
  const one = await polls();
  const other = await context.newPage();
  await openPage(other);
  const two = await polls();
  assert.ok(two < one * 1.5, `two tabs poll ${two} times in 3 s, one tab ${one}`);
  await page.click('nav [data-tab=journal]');
  await other.click('nav [data-tab=journal]');
  await page.click('#journal-read');
  await waitText('#journal-msg', /^25 event\(s\) read\.$/);
  await waitText('#journal-msg', /^25 event\(s\) read from the panel in another tab/, T, other);
  assert.equal(await other.locator('#journal-table tbody tr').count(), 25);
  await shot(page, 'two-tabs-asking');
  await shot(other, 'two-tabs-other');
  await other.close();

  // Where shared workers do not exist, a tab runs the queue in a dedicated worker of its own.
  const lone = await context.newPage();
  await lone.addInitScript(() => { delete window.SharedWorker; });
  await openPage(lone);
  assert.equal(await lone.evaluate(() => typeof SharedWorker), 'undefined');
  await waitText('#link-state', /access granted/, T, lone);
  await lone.close();
});

test('9: the firmware transfer that the link loss ends says it ended without a result', async () => {
  await page.click('nav [data-tab=firmware]');
  await page.setInputFiles('#fw-file', { name: 'fw.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(3000, 0x5a) });
  await sim.call('hangup-at fw-rx 5');
  await page.click('#fw-send');
  await button('Load firmware').click();
  await waitText('#fw-msg', /ended without a result/, 40000);
});
