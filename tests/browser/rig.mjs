// The bridge, the simulated panel and headless Chromium, wired together for the browser tests.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const ARTIFACTS = path.join(SRC, 'tests', 'browser', 'artifacts');
export const PYTHON = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

// The bridge under test, and how long a page is given to show what it waits for.
export const BIN = process.env.QUORVANE_BIN;
export const T = 15000;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(pred, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await pred();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (last: ${JSON.stringify(last)})`);
    await sleep(100);
  }
}

// One line out, one JSON line back, over the panel's control socket.
class SimControl {
  constructor(sockPath) { this.sockPath = sockPath; this.buf = ''; this.waiters = []; }
  async open() {
    this.sock = net.createConnection(this.sockPath);
    await new Promise((res, rej) => { this.sock.once('connect', res); this.sock.once('error', rej); });
    this.sock.setEncoding('utf8');
    this.sock.on('data', (d) => {
      this.buf += d;
      let i;
      while ((i = this.buf.indexOf('\n')) >= 0) {
        const line = this.buf.slice(0, i);
        this.buf = this.buf.slice(i + 1);
        const w = this.waiters.shift();
        if (w) w(JSON.parse(line));
      }
    });
  }
  call(line) {
    return new Promise((res, rej) => {
      this.waiters.push((out) => (out.ok ? res(out) : rej(new Error(`simulator: ${line} -> ${out.error}`))));
      this.sock.write(line + '\n');
    });
  }
  close() { this.sock.destroy(); }
}

export class Sim {
  async start(args = []) {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-bsim-'));
    const ctl = path.join(this.dir, 'ctl.sock');
    this.proc = spawn(PYTHON, [path.join(SRC, 'tools', 'sim_panel.py'), '--quiet', '--ctl', ctl, ...args],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    await waitFor(() => { const c = this.proc.stdout.read(); if (c) out += c; return /^ctl /m.test(out); }, 10000, 'the simulator to start');
    this.pty = /^pty (\S+)/m.exec(out)[1];
    this.ctl = new SimControl(ctl);
    await this.ctl.open();
    // The bridge lists ports by name (*USB*), so the panel's pseudo-terminal gets such a name.
    this.link = `/dev/ttyUSBqv${process.pid}`;
    this.plug();
    this.mark = 0;
    return this;
  }
  plug() { try { fs.unlinkSync(this.link); } catch (_) { /* not there */ } fs.symlinkSync(this.pty, this.link); }
  unplug() { try { fs.unlinkSync(this.link); } catch (_) { /* not there */ } }
  call(line) { return this.ctl.call(line); }
  async hangup() { const r = await this.call('hangup'); this.pty = r.pty; }
  async setMark() { this.mark = (await this.call('log 999999999')).next; }
  async records() { return (await this.call(`log ${this.mark}`)).records; }
  async events(name) { return (await this.records()).filter((r) => r.dir === 'ev' && (!name || r.ev === name)); }
  async rx() { return (await this.records()).filter((r) => r.dir === 'rx').map((r) => r.body); }
  async stop() {
    this.unplug();
    try { await this.call('quit'); } catch (_) { /* already gone */ }
    this.ctl && this.ctl.close();
    await new Promise((r) => { if (this.proc.exitCode !== null) r(); else { this.proc.once('exit', r); setTimeout(() => { this.proc.kill(); r(); }, 3000); } });
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// The listening port of one process, read from /proc (other bridges may run at the same time).
function listeningPort(pid) {
  const inodes = new Set();
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m) inodes.add(m[1]);
    } catch (_) { /* closed meanwhile */ }
  }
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let rows;
    try { rows = fs.readFileSync(table, 'utf8').split('\n').slice(1); } catch (_) { continue; }
    for (const row of rows) {
      const f = row.trim().split(/\s+/);
      if (f.length < 10) continue;
      const port = parseInt(f[1].split(':')[1], 16);
      if (f[3] === '0A' && inodes.has(f[9]) && port >= 8080 && port <= 8099) return port;
    }
  }
  return 0;
}

export class Bridge {
  async start(binary, args = [], extraEnv = {}, cwd = SRC) {
    const env = { ...process.env, ...extraEnv };
    delete env.SUDO_USER;
    delete env.DISPLAY;  // the bridge tries to open a browser of its own
    // A history of writes of its own, unless the test restarts a bridge on one.
    if (!extraEnv.QUORVANE_STATE_DIR) env.QUORVANE_STATE_DIR = fs.mkdtempSync(path.join(os.tmpdir(), 'qv_state_'));
    this.stateDir = env.QUORVANE_STATE_DIR;
    this.output = '';
    this.proc = spawn(binary, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.proc.stdout.on('data', (d) => { this.output += d; });
    this.proc.stderr.on('data', (d) => { this.output += d; });
    this.port = await waitFor(() => {
      if (this.proc.exitCode !== null) throw new Error(`bridge exited with ${this.proc.exitCode}: ${this.output}`);
      return listeningPort(this.proc.pid);
    }, 10000, "the bridge's HTTP port");
    this.url = `http://127.0.0.1:${this.port}`;
    return this;
  }
  get running() { return this.proc.exitCode === null && this.proc.signalCode === null; }
  async stop() {
    if (!this.running) return;
    this.proc.kill('SIGTERM');
    await new Promise((r) => { this.proc.once('exit', r); setTimeout(r, 3000); });
    if (this.running) this.proc.kill('SIGKILL');
  }
}

function chromiumPath() {
  try { return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim(); } catch (_) { return '/usr/bin/chromium'; }
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    // The sandbox cannot run as root; playwright then passes --no-sandbox itself.
    chromiumSandbox: process.getuid() !== 0,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// Waits until the text of `sel` on page p matches `re`; that text.
export const waitForText = (p, sel, re, ms = T) =>
  waitFor(async () => { const t = await p.textContent(sel); return re.test(t) && t; }, ms, `${sel} to match ${re}`);

export async function shot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, name + '.png'), fullPage: true, animations: 'disabled' });
}

// A sysfs tree in which each named tty sits below a USB serial adapter, as the kernel lays it out.
export class FakeSysfs {
  constructor() { this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-sysfs-')); this.n = 0; }
  add(ttyName, { vendor = '', product = '', serial = '', vid = '', pid = '' }) {
    const usb = path.join(this.root, 'devices', 'pci0000:00', 'usb1', `1-${++this.n}`);
    const tty = path.join(usb, `1-${this.n}:1.0`, ttyName);
    fs.mkdirSync(tty, { recursive: true });
    for (const [k, v] of Object.entries({ manufacturer: vendor, product, serial, idVendor: vid, idProduct: pid })) fs.writeFileSync(path.join(usb, k), v + '\n');
    const cls = path.join(this.root, 'class', 'tty', ttyName);
    fs.mkdirSync(cls, { recursive: true });
    fs.symlinkSync(path.relative(cls, tty), path.join(cls, 'device'));
  }
  remove() { fs.rmSync(this.root, { recursive: true, force: true }); }
}

// A CONFIG.INI of n settings in ten families of the panel's kinds of value, Russian texts in
// Windows-1251 as a panel has them; setting i of a family is named <family><i>.
export function configIni(n) {
  const cp1251 = (t) => Buffer.from([...t].map((c) => { const u = c.charCodeAt(0); return u >= 0x410 && u <= 0x44f ? u - 0x350 : u; }));
  const families = [
    (i) => `sr${i}-` + 'Объект ' + i, (i) => `ss${i}-"Зона ${i}".0`, (i) => `ua${i}-${1000 + i}.1`,
    (i) => `lm${i}-1.${i % 4}`, (i) => `rm${i}-0.${i % 2}`, (i) => `cs${i}-2.${i % 9}`,
    (i) => `wa${i}-"Gate ${i}",2,0`, (i) => `rl${i}-${i % 8}.1.0`, (i) => `zt${i}-${i % 16}`, (i) => `pt${i}-${i % 3}.${i % 5}`,
  ];
  const lines = ['Vantrel-Conf.Korvid5.alt.core ver.3.15', 'fe', 'vc-3', 'td-CT_8', 'ga1-internet.example', 'hs-monitoring.example:7070', 'ie-1'];
  for (let i = 0; lines.length < n + 1; i++) lines.push(families[i % families.length](Math.floor(i / families.length) + 1));
  return Buffer.concat(lines.map((l) => Buffer.concat([cp1251(l), Buffer.from('\r\n')])));
}

// One test file's session: the simulated panel, the bridge and Chromium with one browser context.
// The script errors of every page it opens are collected; there must be none when it stops.
export class Session {
  constructor() { this.pageErrors = []; }
  // All three at once: the bridge with these switches, the context with these options.
  async start({ args = [], context = {} } = {}) {
    await this.startSim();
    await this.startBridge({ args });
    await this.startBrowser(context);
    return this;
  }
  async startSim(args = []) { this.sim = await new Sim().start(args); return this.sim; }
  async startBridge({ binary, args = [], env = {}, cwd } = {}) {
    if (!binary) {
      assert.ok(BIN && fs.existsSync(BIN), `bridge binary not found: ${BIN}`);
      binary = BIN;
    }
    this.bridge = await new Bridge().start(binary, args, env, cwd);
    return this.bridge;
  }
  async startBrowser(context = {}) {
    this.browser = await launchBrowser();
    this.context = await this.browser.newContext(context);
    return this.browser;
  }
  // A new page of `ctx` (the session's context unless given) at the bridge's page.
  async open(ctx = this.context, viewport) {
    const p = await ctx.newPage();
    if (viewport) await p.setViewportSize(viewport);
    await this.show(p);
    return p;
  }
  // Page p at the bridge's page, its script errors collected.
  async show(p) {
    p.on('pageerror', (e) => this.pageErrors.push(e.message));
    await p.goto(this.bridge.url + '/');
  }
  // Page p opens the simulated panel's port; the panel then asks for its password.
  async connect(p) {
    await waitFor(async () => (await p.$$eval('#port-select option', (o) => o.map((x) => x.value))).includes(this.sim.link), T, 'the port in the list');
    await p.selectOption('#port-select', this.sim.link);
    await p.click('#connect-btn');
    await waitForText(p, '#link-state', /no access, log in/);
  }
  async logIn(p, password = '123456') {
    await p.fill('#password', password);
    await p.click('#login-btn');
    try { await waitForText(p, '#link-state', /access granted/); } catch (e) {
      throw new Error(`${e.message}; the page says: ${await p.textContent('#conn-msg')}`);
    }
  }
  // Page p's screenshot under `name`, everything closed and stopped, then `cleanup` (what the
  // file made of its own); fails on a script error seen in any page.
  async stop(p, name, cleanup) {
    if (p && name) await shot(p, name).catch(() => {});
    await this.browser?.close();
    await this.bridge?.stop();
    await this.sim?.stop();
    if (cleanup) await cleanup();
    assert.deepEqual(this.pageErrors, [], 'script errors in the page');
  }
}
