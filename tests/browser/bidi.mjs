// Headless Firefox driven through its built-in WebDriver BiDi: just what a smoke path needs
// (navigate, evaluate a script in the page), over the WebSocket of --remote-debugging-port.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from './rig.mjs';

export const FIREFOX = ['/usr/bin/firefox-esr', '/usr/bin/firefox'].find((f) => fs.existsSync(f)) || '';

export class Firefox {
  async start({ lang = 'en-US' } = {}) {
    this.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-ff-'));
    // A quiet profile: no first-run pages, no updates, no telemetry, the page's language.
    fs.writeFileSync(path.join(this.profile, 'user.js'), [
      ['browser.shell.checkDefaultBrowser', false], ['browser.startup.homepage_override.mstone', 'ignore'],
      ['datareporting.policy.dataSubmissionEnabled', false], ['toolkit.telemetry.reportingpolicy.firstRun', false],
      ['app.update.disabledForTesting', true], ['browser.aboutwelcome.enabled', false],
      ['intl.accept_languages', lang], ['network.proxy.type', 0],
    ].map(([k, v]) => `user_pref(${JSON.stringify(k)}, ${JSON.stringify(v)});`).join('\n'));
    this.output = '';
    this.proc = spawn(FIREFOX, ['--headless', '--no-remote', '--profile', this.profile, '--remote-debugging-port', '0', 'about:blank'],
      { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, MOZ_CRASHREPORTER_DISABLE: '1' } });
    for (const s of [this.proc.stdout, this.proc.stderr]) s.on('data', (d) => { this.output += d; });
    const url = await waitFor(() => {
      if (this.proc.exitCode !== null) throw new Error(`firefox exited: ${this.output}`);
      const m = /WebDriver BiDi listening on (ws:\/\/\S+)/.exec(this.output);
      return m && m[1];
    }, 30000, 'the BiDi endpoint of firefox');
    this.ws = new WebSocket(url.replace(/\/?$/, '') + '/session');
    this.next = 1;
    this.waiting = new Map();
    this.ws.onmessage = (e) => {
      const m = JSON.parse(e.data);
      const w = m.id !== undefined && this.waiting.get(m.id);
      if (!w) return;
      this.waiting.delete(m.id);
      if (m.type === 'error') w.reject(new Error(`${m.error}: ${m.message}`)); else w.resolve(m.result);
    };
    await new Promise((res, rej) => { this.ws.onopen = res; this.ws.onerror = () => rej(new Error('no BiDi socket')); });
    await this.send('session.new', { capabilities: {} });
    const tree = await this.send('browsingContext.getTree', {});
    this.context = tree.contexts[0].context;
    return this;
  }

  send(method, params) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.ws.send(JSON.stringify({ id, method, params }));
    });
  }

  navigate(url) { return this.send('browsingContext.navigate', { context: this.context, url, wait: 'complete' }); }

  // The value of an expression in the page (awaited when it is a promise), as JSON.
  async eval(expression) {
    const r = await this.send('script.evaluate', {
      expression: `(async () => JSON.stringify(await (${expression})))()`,
      target: { context: this.context }, awaitPromise: true,
    });
    if (r.type !== 'success') throw new Error(`in the page: ${JSON.stringify(r.exceptionDetails && r.exceptionDetails.text)}`);
    return r.result.value === undefined ? undefined : JSON.parse(r.result.value);
  }

  async stop() {
    try { await Promise.race([this.send('browser.close', {}), new Promise((r) => setTimeout(r, 3000))]); } catch (_) { /* closing */ }
    this.ws?.close();
    if (this.proc.exitCode === null) {
      await new Promise((r) => { this.proc.once('exit', r); setTimeout(() => { this.proc.kill('SIGKILL'); r(); }, 5000); });
    }
    fs.rmSync(this.profile, { recursive: true, force: true });
  }
}
