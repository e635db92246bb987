// The bridge run by a desktop user who is not in the dialout group: the port is refused and the
// page says why, with the command that fixes it, in English and in Russian.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Session, waitFor, SRC, BIN, T } from './rig.mjs';

const session = new Session();
const USER = `qvb${process.pid}`;
let sim; let bridge; let browser; let home;

// useradd and userdel wait for a user database that another test run has locked.
function users(cmd, args) {
  for (let i = 0; ; i++) {
    try { return execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] }); } catch (e) {
      if (i > 50 || !/lock/.test(String(e.stderr))) throw e;
      execFileSync('sleep', ['0.1']);
    }
  }
}

before(async () => {
  assert.ok(BIN && fs.existsSync(BIN), `bridge binary not found: ${BIN}`);
  sim = await session.startSim();
  // An adapter's node as Debian has it: root:dialout, 0660.
  fs.chownSync(sim.pty, 0, Number(execFileSync('getent', ['group', 'dialout'], { encoding: 'utf8' }).split(':')[2]));
  fs.chmodSync(sim.pty, 0o660);
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-home-'));
  users('useradd', ['--no-create-home', '--home-dir', home, '--shell', '/usr/sbin/nologin', USER]);
  const [uid, gid] = execFileSync('id', ['-u', USER], { encoding: 'utf8' }).trim().split('\n').concat(execFileSync('id', ['-g', USER], { encoding: 'utf8' }).trim());
  // The user's own working folder with the page and the templates.
  for (const d of ['js', 'devs']) fs.cpSync(path.join(SRC, d), path.join(home, d), { recursive: true });
  execFileSync('chown', ['-R', `${uid}:${gid}`, home]);
  const binary = path.join(home, 'quorvane');
  fs.copyFileSync(BIN, binary);
  fs.chmodSync(binary, 0o755);
  bridge = await session.startBridge({ binary: 'setpriv', args: ['--reuid', uid, '--regid', gid, '--init-groups', binary],
    env: { HOME: home, USER, LOGNAME: USER }, cwd: home });
  browser = await session.startBrowser();
});

after(() => session.stop(null, null, () => {
  try { users('userdel', [USER]); } catch (_) { /* never made */ }
  if (home) fs.rmSync(home, { recursive: true, force: true });
}));

test('without the dialout group: the notice, and the page explains with the command to copy', async () => {
  const en = await browser.newContext({ locale: 'en-US' });
  const page = await en.newPage();
  await page.goto(bridge.url + '/');
  await waitFor(async () => (await page.$$eval('#port-select option', (o) => o.map((x) => x.value))).includes(sim.link), T, 'the port in the list');
  await page.selectOption('#port-select', sim.link);
  await page.click('#connect-btn');
  await waitFor(async () => /^Could not open/.test(await page.textContent('#conn-msg')), T, 'the refusal');
  await waitFor(() => page.isVisible('#port-error'), T, 'the reason');
  assert.equal(await page.textContent('#port-error-text'),
    `You may not open ${sim.link}: your user is not in the dialout group. Add it with the command below, then log out and in again.`);
  assert.equal(await page.textContent('#port-fix-cmd'), `sudo adduser ${USER} dialout`);
  assert.match(bridge.output, new RegExp(`Device ${sim.link}: permission denied; to use it without sudo, add your user to the dialout group \\(sudo adduser ${USER} dialout\\) and log in again`));
  await en.close();

  const ru = await browser.newContext({ locale: 'ru-RU' });
  const rpage = await ru.newPage();
  await rpage.goto(bridge.url + '/');
  await waitFor(() => rpage.isVisible('#port-error'), T, 'the reason in Russian');
  assert.equal(await rpage.textContent('#port-error-text'),
    `Открыть ${sim.link} нельзя: ваш пользователь не входит в группу dialout. Добавьте его командой ниже, затем выйдите из системы и войдите снова.`);
  assert.equal(await rpage.textContent('#port-fix-cmd'), `sudo adduser ${USER} dialout`);
  assert.equal(await rpage.textContent('#port-fix-copy'), 'Скопировать команду');
  await ru.close();
});
