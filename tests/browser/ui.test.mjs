// The web interface in headless Chromium against the real bridge and the simulated panel.
// One session, flow by flow, as an installer would go through it; each flow checks what the
// page shows and what reached the panel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { Session, shot, sleep, waitFor, waitForText, SRC, PYTHON, T } from './rig.mjs';

const session = new Session();
let sim; let bridge; let browser; let page;

const text = (sel) => page.textContent(sel);
const waitText = (sel, re, ms = T) => waitForText(page, sel, re, ms);
const cp1251 = (latin1) => new TextDecoder('windows-1251').decode(Buffer.from(latin1, 'latin1'));
const rows = (sel) => page.locator(`${sel} tbody tr`).count();

before(async () => {
  ({ sim, bridge, browser } = await session.start({ context: { acceptDownloads: true } }));
  page = await session.open();
});

after(() => session.stop(page, 'last'));

// Clicks a download button; the downloaded file's text.
async function downloaded(button, name) {
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
  assert.equal(dl.suggestedFilename(), name);
  return fs.readFileSync(await dl.path(), 'utf8');
}

async function confirm(label) {
  await page.locator('dialog.confirm button', { hasText: label }).click();
}

test('connect, a refused and a timed-out password, then log in', async () => {
  await waitText('#link-state', /^Not connected$/);
  await waitFor(async () => (await page.$$eval('#port-select option', (o) => o.map((x) => x.value))).includes(sim.link), T, 'the port in the list');
  await page.selectOption('#port-select', sim.link);
  await sim.setMark();
  await page.click('#connect-btn');
  await waitText('#link-state', /no access, log in/);
  assert.equal((await sim.rx())[0], '0007FSF');

  await page.fill('#password', '654321');
  await page.click('#login-btn');
  await waitText('#conn-msg', /refused/i);

  // Accepted by the panel but access never reported: the wait runs out.
  await sim.call('access 0');
  await page.fill('#password', '123456');
  await page.click('#login-btn');
  await waitText('#conn-msg', /timed out/i, 30000);
  await sim.call('access auto');

  await page.fill('#password', '123456');
  await page.check('#keep-pass');
  await page.click('#login-btn');
  await waitText('#conn-msg', /^Access granted/);
  await waitText('#link-state', /access granted/);
  assert.equal(await page.inputValue('#password'), '');
  // The panel may grant access on the earlier password before the last token reaches it.
  await waitFor(async () => (await sim.events('password accepted')).length === 2, T, 'the last password at the panel');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('quorvane.pass')), '123456');
  // Nothing kept beyond the tab holds the password.
  assert.ok(!(await page.evaluate(() => Object.values(localStorage).join('\n'))).includes('123456'));
});

test('live status follows the telemetry, panel texts stay text', async () => {
  await waitText('#s-gsm', /^75%$/);
  assert.equal(await text('#s-devtype'), 'SIM5');
  assert.equal(await text('#s-t'), '-15');
  assert.equal(await text('#s-clock'), '13.09.2020 12:26:40');
  await sim.call('tmt +tmt03-42');
  await sim.call('tmt +tmt06-1.3');
  await waitText('#s-gsm', /^42%$/);
  await waitFor(async () => (await page.textContent('#t-part tbody tr:first-child td:nth-child(2)')) === '3', T, 'partition 1 state 3');

  // The bridge copies panel texts into its JSON unescaped: markup and a quote must show as text.
  await sim.call('tmt +tmt15-<b>x</b>"q');
  await waitText('#s-ident', /^<b>x<\/b>"q$/);
  assert.equal(await page.locator('#s-ident b').count(), 0);
  await shot(page, 'status');
});

test('read the configuration, edit settings and write them to the panel', async () => {
  await page.click('nav [data-tab=config]');
  await page.click('#cfg-read');
  await waitText('#cfg-msg', /^Configuration read/);
  assert.equal(await page.getAttribute('#cfg-progress', 'aria-valuenow'), '100');
  const input = (key, n) => page.locator(`input[data-key="${key}"][data-index="${n}"]`);
  assert.equal(await input('cs1', 1).inputValue(), '2');
  assert.equal(await input('cs1', 2).inputValue(), '7');
  assert.equal(await input('sr1', 1).inputValue(), 'Объект №1');
  assert.equal(await input('wa1', 1).inputValue(), 'Gate');

  await input('cs1', 2).fill('9');
  await input('sr1', 1).fill('Дом"A"');
  await input('wa1', 2).fill('2');
  await input('wa1', 2).press('Tab');
  await waitFor(async () => (await page.locator('#cfg-table tr.changed').count()) === 3, T, 'three rows marked changed');
  await waitText('#cfg-changed', /^3 settings will be written/);
  await shot(page, 'config');

  await sim.setMark();
  await page.click('#cfg-write');
  await page.click('#review-ok');
  await waitText('#cfg-msg', /Settings written/);
  assert.equal(await page.locator('#cfg-table tr.changed').count(), 0);
  const writes = (await sim.rx()).filter((b) => b[4] === 'F' && b.includes('\r\n')).map((b) => b.slice(5)).join('');
  // Exactly these lines, in the panel's code page.
  assert.deepEqual(writes.split('\r\n').filter(Boolean).map(cp1251).sort(), ['cs1-2.9', 'sr1-Дом"A"', 'wa1-"Gate",2,0']);
  const cfg = (await sim.call('config')).config;
  assert.equal(cfg.cs1, '2.9');
  assert.equal(cp1251(cfg.sr1), 'Дом"A"');
  assert.equal(cfg.wa1, '"Gate",2,0');
  assert.equal((await sim.events('cfg write end')).length, 1);

  // A setting the panel sends on its own raises "update"; one click fetches it.
  await sim.call('send-packet F ' + Buffer.from('cs1-3.3\r\n').toString('hex'));
  await page.locator('#update-banner').waitFor({ state: 'visible', timeout: T });
  await page.click('#fetch-update-btn');
  await waitText('#cfg-msg', /^1 changed setting/);
  assert.equal(await input('cs1', 1).inputValue(), '3');
  assert.equal(await input('cs1', 2).inputValue(), '3');
  await page.locator('#update-banner').waitFor({ state: 'hidden', timeout: T });
});

test('export CONFIG.INI and import it again', async () => {
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#cfg-download')]);
  assert.equal(dl.suggestedFilename(), 'CONFIG.INI');
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'qv-dl-')), 'CONFIG.INI');
  await dl.saveAs(file);
  const bytes = fs.readFileSync(file);
  assert.ok(bytes.includes(Buffer.from('cs1-3.3')), 'the export holds the current value');
  assert.ok(bytes.some((b) => b >= 0x80), 'the export holds Windows-1251 bytes');

  await page.setInputFiles('#cfg-file', file);
  await page.click('#cfg-import');
  await waitText('#cfg-msg', /imported as configuration/);
  assert.equal(await page.locator('input[data-key="sr1"][data-index="1"]').inputValue(), 'Дом"A"');

  // The same file as an encrypted package: every byte of the cipher text must reach the bridge.
  const cry = file.replace(/INI$/, 'cry');
  fs.writeFileSync(file + '.plain', bytes.toString('latin1').replace('cs1-3.3', 'cs1-5.5'), 'latin1');
  execFileSync(PYTHON, ['-c', 'import sys; sys.path.insert(0, "tools"); import sim_panel; '
    + 'open(sys.argv[2], "wb").write(sim_panel.make_cry(open(sys.argv[1], "rb").read(), "pkgpass"))', file + '.plain', cry], { cwd: SRC });
  assert.ok(fs.readFileSync(cry).some((b) => b >= 0xc0));
  await page.setInputFiles('#cfg-file', cry);
  await page.click('#cfg-import');
  // The imported file is pending as a whole; the package would discard it.
  await waitText('dialog.confirm p:not(.dialog-link)', /^\d+ settings waiting to be written to the panel would be discarded by opening the package/);
  await confirm('Discard them');
  await page.locator('#cry-row').waitFor({ state: 'visible', timeout: T });
  await page.fill('#cry-pass', 'wrong');
  await page.click('#cry-open');
  await waitText('#cfg-msg', /^Wrong password/);
  await page.fill('#cry-pass', 'pkgpass');
  await page.click('#cry-open');
  await waitText('#cfg-msg', /^Package opened/);
  assert.equal(await page.locator('input[data-key="cs1"][data-index="2"]').inputValue(), '5');
  assert.equal(await page.locator('input[data-key="sr1"][data-index="1"]').inputValue(), 'Дом"A"');
  await page.locator('#cry-row').waitFor({ state: 'hidden', timeout: T });
});

test('read the event journal and filter it', async () => {
  await page.click('nav [data-tab=journal]');
  await sim.setMark();
  await page.click('#journal-read');
  await waitText('#journal-msg', /^25 event\(s\) read/);
  assert.ok((await sim.rx()).includes('0007FMH'));
  assert.equal(await rows('#journal-table'), 25);
  const first = await page.$$eval('#journal-table tbody tr:first-child td', (t) => t.map((x) => x.textContent));
  assert.deepEqual(first.slice(0, 5), ['00000001', '13.09.2020', '12:26:40', 'E130', 'Тревога в зоне']);
  await page.selectOption('#journal-kind', 'R');
  assert.equal(await rows('#journal-table'), 12);
  await page.fill('#journal-part', '2');
  assert.equal(await text('#journal-count'), `${await rows('#journal-table')} of 25`);
  await shot(page, 'journal');
  await page.fill('#journal-part', '');
  await page.selectOption('#journal-kind', '');
  const file = await downloaded('#journal-download', 'events.txt');
  assert.match(file, /^События прибора:\r\n001 13\.09\.2020 12:26:40 ID  :00000001 e130 Тревога в зоне/);
});

test('read the device log page by page, levels coloured', async () => {
  const types = (i) => (i % 10 === 0 ? 'ER' : i % 10 === 5 ? 'WR' : 'MS');
  const recs = Array.from({ length: 150 }, (_, i) => `${(0x5F5E1000 + i).toString(16).toUpperCase()}::${types(i)}::record ${i}`);
  await sim.call('logrecs ' + JSON.stringify(recs));
  await sim.call('sizes 6 100 15');
  await page.click('nav [data-tab=log]');
  await page.click('#log-read');
  await waitText('#log-msg', /^Log read: 150 record/, 30000);
  assert.equal(await rows('#log-table'), 100);
  assert.equal(await page.locator('#log-table tr.lv-er').count(), 10);
  assert.equal(await page.locator('#log-table tr.lv-wng').count(), 10);
  assert.equal(await text('#log-table tbody tr:first-child td:nth-child(4)'), 'record 0');
  assert.equal(await text('#log-page'), 'records 1–100');
  await shot(page, 'log');
  await page.click('#log-next');
  await waitText('#log-page', /^records 101–150$/);
  assert.equal(await rows('#log-table'), 50);
  assert.equal(await text('#log-table tbody tr:first-child td:nth-child(4)'), 'record 100');
  assert.ok(await page.isDisabled('#log-next'));
  const file = await downloaded('#log-download', 'log.txt');
  assert.match(file, /^Логи прибора:\r\nERR: 13\.09\.2020 12:26:40 record 0\r\n/);
  assert.equal(file.split('\r\n').filter(Boolean).length, 151);
});

test('firmware upload with its progress bar up to 100', async () => {
  await page.click('nav [data-tab=firmware]');
  const image = Buffer.alloc(3000);
  for (let i = 0; i < image.length; i++) image[i] = (i * 7 + 0x7d) & 0xff;
  await page.setInputFiles('#fw-file', { name: 'fw.bin', mimeType: 'application/octet-stream', buffer: image });
  await sim.setMark();
  await page.click('#fw-send');
  await confirm('Load firmware');
  const seen = new Set();
  await waitFor(async () => {
    seen.add(await page.getAttribute('#fw-progress', 'aria-valuenow'));
    return /successfully/.test(await text('#fw-msg'));
  }, 60000, 'the panel to report the firmware result');
  assert.equal(await page.getAttribute('#fw-progress', 'aria-valuenow'), '100');
  const done = await sim.events('fw done');
  assert.equal(done.length, 1);
  assert.equal(done[0].kind, 4);
  assert.equal(done[0].image, image.toString('hex'));
  await shot(page, 'firmware');
});

test('panel commands, the dangerous ones behind a confirmation', async () => {
  await page.click('nav [data-tab=commands]');
  await sim.setMark();
  // Partition 1 reports state 3 (not armed): Arm is the command that applies.
  await page.locator('#cmd-parts tbody tr:first-child button', { hasText: /^Arm$/ }).click();
  await confirm('Arm partition 1');
  await waitText('#cmd-msg', /^Arm partition 1: /);
  await page.locator('#cmd-outs tbody tr:first-child button', { hasText: 'On' }).click();
  await confirm('Switch output 1 on');
  await waitText('#cmd-msg', /^Switch output 1 on: /);
  await page.fill('#zone-no', '3');
  await page.click('#zone-bypass');
  await confirm('Bypass zone 3');
  await waitText('#cmd-msg', /^Bypass zone 3: /);
  await page.fill('#zone-no', '');
  await page.click('#zone-restore');
  await waitText('#cmd-msg', /enter one digit/);
  await page.click('#cmd-factory');
  await confirm('Cancel');
  await shot(page, 'commands');
  await page.click('#cmd-restart');
  await confirm('Restart');
  await waitText('#link-state', /lost/);
  const sent = (await sim.rx()).filter((b) => b[4] === 'F');
  assert.deepEqual(sent, ['0009FKT-1', '0010FKK1-1', '0010FSS1-3', '0007FRE']);
  // The adapter never left: no word of it coming back.
  await waitText('#reconnect-text', /adapter is still there/);
  await page.click('#reconnect-btn');
  await waitText('#link-state', /access granted/);
});

test('unplug and replug: one click reconnects and logs in again', async () => {
  await page.click('nav [data-tab=status]');
  sim.unplug();
  await sim.hangup();
  await waitText('#link-state', /lost/);
  await waitText('#reconnect-text', /Plug it back in/);
  assert.equal(await page.isVisible('#reconnect-btn'), false);
  sim.plug();
  await waitText('#reconnect-text', /is back/);
  await shot(page, 'reconnect');
  await sim.setMark();
  await page.click('#reconnect-btn');
  await waitText('#link-state', /access granted/);
  assert.equal((await sim.events('password accepted')).length, 1);
  assert.equal(await page.isVisible('#reconnect'), false);
});

// A page of another site, served by a server of the test on another loopback address, pads its
// requests so that the browser's Origin and Sec-Fetch-Site lines come after the first 1400 bytes.
test('another site\'s padded requests never reach the panel', async () => {
  const attack = `<!doctype html><script>
    const pad = 'A'.repeat(1100), q = ${JSON.stringify(bridge.url)} + '/tuning/device?id=-1&';
    Promise.allSettled([
      fetch(q + 'cmd=22&x=' + pad, { mode: 'no-cors' }),
      fetch(q + 'cmd=71&x=' + pad, { mode: 'no-cors', method: 'POST', body: 'FIRMWARE-FROM-ANOTHER-SITE' }),
    ]).then((r) => { document.title = r.map((x) => x.status).join(','); });
  </script>`;
  const site = http.createServer((req, res) => { res.setHeader('Content-Type', 'text/html'); res.end(attack); });
  await new Promise((r) => site.listen(0, '127.0.0.2', r));
  const other = await browser.newPage();
  try {
    await sim.setMark();
    await other.goto(`http://127.0.0.2:${site.address().port}/`);
    // Both requests were answered (a refusal is an answer too): they did reach the bridge.
    await waitFor(async () => (await other.title()) !== '' && other.title(), T, 'the other site\'s requests');
    assert.equal(await other.title(), 'fulfilled,fulfilled');
    await sleep(1500);
    const recs = await sim.records();
    assert.deepEqual(recs.filter((r) => r.dir === 'rx' && r.body[4] === 'F').map((r) => r.body), []);
    assert.deepEqual(recs.filter((r) => r.dir === 'ev' && /^(cmd|fw)/.test(r.ev)).map((r) => r.ev), []);
    // The interface's own requests still work.
    const status = await page.evaluate(() => fetch('/tuning/device?id=-1&statusdevice').then((r) => r.json()));
    assert.equal(status.result.status, '3');
    await waitText('#link-state', /access granted/);
  } finally {
    await other.close();
    await new Promise((r) => site.close(r));
  }
});

// Another site lays the page in a frame to trick clicks into it while the panel is logged in. The
// browser refuses the frame; a browser that showed it anyway gets only a warning, and clicks in it
// send nothing.
test('another site cannot frame the page', async () => {
  const frameSite = `<!doctype html><iframe src="${bridge.url}/" width="1000" height="700"></iframe>`;
  const site = http.createServer((req, res) => { res.setHeader('Content-Type', 'text/html'); res.end(frameSite); });
  await new Promise((r) => site.listen(0, '127.0.0.2', r));
  const other = await browser.newPage();
  const queries = [];
  other.on('request', (r) => { if (r.url().includes('/tuning/device')) queries.push(r.url()); });
  const framed = () => other.frames().find((f) => f !== other.mainFrame());
  try {
    await sim.setMark();
    await other.goto(`http://127.0.0.2:${site.address().port}/`);
    await sleep(1000);
    assert.equal(await framed().locator('#exit-btn').count(), 0, 'the page was shown in the frame');
    // As a browser that ignores both headers would show it.
    await other.route(`${bridge.url}/**`, async (route) => {
      const r = await route.fetch();
      const headers = { ...r.headers() };
      delete headers['x-frame-options'];
      delete headers['content-security-policy'];
      await route.fulfill({ response: r, headers });
    });
    await other.reload();
    await waitFor(async () => framed()?.locator('#framed').count(), T, 'the warning in the frame');
    assert.match(await framed().textContent('body'), /inside another site/);
    assert.equal(await framed().locator('button, input, select').count(), 0);
    await shot(other, 'framed');
    for (const [x, y] of [[60, 30], [900, 30], [500, 300], [200, 500]]) await other.mouse.click(x, y);
    await sleep(1500);
    assert.deepEqual(queries, []);
    const recs = await sim.records();
    assert.deepEqual(recs.filter((r) => r.dir === 'rx' && r.body[4] === 'F').map((r) => r.body), []);
    assert.deepEqual(recs.filter((r) => r.dir === 'ev' && /^(cmd|fw)/.test(r.ev)).map((r) => r.ev), []);
    await waitText('#link-state', /access granted/);
  } finally {
    await other.close();
    await new Promise((r) => site.close(r));
  }
});

let guide;
test('the guide page ticks off the steps done', async () => {
  guide = await browser.newPage();
  guide.on('pageerror', (e) => session.pageErrors.push(e.message));
  await guide.goto(bridge.url + '/scenario/index.html');
  await waitFor(async () => guide.locator('#step-login.done').count(), T, 'the login step done');
  assert.equal(await guide.locator('#step-bridge.done, #step-port.done, #step-panel.done').count(), 3);
  assert.equal(await guide.locator('li.current h2').textContent(), 'Read the configuration');
  await shot(guide, 'guide');
});

test('stopping the bridge is said plainly', async () => {
  await page.click('#exit-btn');
  await confirm('Stop bridge');
  await waitText('#bridge-down', /stopped/);
  await waitText('#link-state', /^Bridge stopped$/);
  await waitFor(() => !bridge.running, 5000, 'the bridge to exit');
  await shot(page, 'stopped');
  // A page whose polling fails says so as well.
  await waitFor(async () => /does not answer/.test(await guide.textContent('#m-bridge')), T, 'the guide to notice');
  assert.equal(await guide.textContent('#g-link'), 'Bridge not answering');
});
