// The configuration editor with 10,000 settings, in Debian's Chromium through playwright-core:
// a generated CONFIG.INI imported through the page, then the first rows, "Show all", the three
// filters, one edit and a scroll through the whole table. Not part of the test run.
//   node bench/editor_bench.mjs [path-of-quorvane-binary] [--settings N] [--runs N]
// Needs the browser tests' node_modules (tests/browser/run.sh or scripts/deps.sh --browser).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Bridge, configIni, launchBrowser, SRC, sleep } from '../tests/browser/rig.mjs';

const args = process.argv.slice(2);
const opt = (name, dflt) => { const i = args.indexOf(name); return i >= 0 ? Number(args.splice(i, 2)[1]) : dflt; };
const SETTINGS = opt('--settings', 10000);
const RUNS = opt('--runs', 5);
const BIN = path.resolve(args[0] || path.join(SRC, 'build', 'quorvane'));

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const ms = (x) => (x >= 100 ? x.toFixed(0) : x.toFixed(1));

// Page-side helpers: the moment after the next paint, and timing one action up to it.
const HELPERS = () => {
  window.qvAfterPaint = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  window.qvTime = async (fn) => { const t0 = performance.now(); await fn(); await window.qvAfterPaint(); return performance.now() - t0; };
  window.qvSet = (sel, value) => {
    const n = document.querySelector(sel);
    if (n.type === 'checkbox') n.checked = value; else n.value = value;
    n.dispatchEvent(new Event('input', { bubbles: true }));
  };
};

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-ebench-'));
  const file = path.join(dir, 'CONFIG.INI');
  fs.writeFileSync(file, configIni(SETTINGS));
  const bridge = await new Bridge().start(BIN);
  const browser = await launchBrowser();
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(bridge.url + '/#config');
  await page.evaluate(HELPERS);
  const r = { docToRows: [], clickToRows: [], showAll: [], key: [], value: [], changed: [], edit: [], posted: [], frameMax: [], frameP95: [], stalls: [], rowsMax: [] };
  try {
    for (let run = 0; run < RUNS; run++) {
      await page.setInputFiles('#cfg-file', file);
      await page.evaluate(() => performance.clearMarks());
      const t0 = Date.now();
      await page.click('#cfg-import');
      // From the second run on, the settings the last import left pending are discarded.
      if (run > 0) await page.click('dialog.confirm button.danger');
      // The first frame painted after the rows went in.
      const docToRows = await page.evaluate(() => new Promise((resolve) => {
        const tick = () => {
          const shown = performance.getEntriesByName('qv:cfg-shown')[0];
          if (!shown) { requestAnimationFrame(tick); return; }
          setTimeout(() => resolve(performance.now() - performance.getEntriesByName('qv:cfg-doc')[0].startTime), 0);
        };
        requestAnimationFrame(tick);
      }));
      r.clickToRows.push(Date.now() - t0);
      r.docToRows.push(docToRows);
      const count = await page.$$eval('#cfg-table tbody tr', (t) => t.length);
      if (run === 0) console.log(`${SETTINGS} settings imported; ${count} rows in the DOM`);

      r.key.push(await page.evaluate(() => window.qvTime(() => window.qvSet('#cfg-mask', 'sr1'))));
      // "Show all" reads the bridge's store again, then shows every setting.
      r.showAll.push(await page.evaluate(() => window.qvTime(async () => {
        performance.clearMarks('qv:cfg-shown');
        document.querySelector('#cfg-all').click();
        while (!performance.getEntriesByName('qv:cfg-shown').length) await new Promise((res) => requestAnimationFrame(res));
      })));
      r.value.push(await page.evaluate(() => window.qvTime(() => window.qvSet('#cfg-value-filter', 'Gate 7'))));
      await page.evaluate(() => window.qvSet('#cfg-value-filter', ''));
      r.changed.push(await page.evaluate(() => window.qvTime(() => window.qvSet('#cfg-changed-only', true))));
      await page.evaluate(() => window.qvSet('#cfg-changed-only', false));

      // One edit: on screen at the next paint, then posted to the bridge and no longer a draft.
      const [edit, posted] = await page.evaluate(async () => {
        const inp = document.querySelector('#cfg-table tbody input');
        inp.focus();
        const shown = await window.qvTime(() => { inp.value = inp.value + '9'; inp.dispatchEvent(new Event('input', { bubbles: true })); });
        const t0 = performance.now();
        inp.dispatchEvent(new Event('change', { bubbles: true }));
        while (inp.closest('tr').classList.contains('edited')) await new Promise((res) => setTimeout(res, 2));
        return [shown, performance.now() - t0];
      });
      r.edit.push(edit);
      r.posted.push(posted);

      // Scroll from top to bottom half a screen per frame; the gaps between frames.
      const scroll = await page.evaluate(async () => {
        const box = document.querySelector('#cfg-scroll');
        box.scrollTop = 0;
        await window.qvAfterPaint();
        const gaps = [];
        let rows = 0;
        let last = performance.now();
        while (box.scrollTop + box.clientHeight < box.scrollHeight - 1) {
          box.scrollTop += box.clientHeight / 2;
          await new Promise((res) => requestAnimationFrame(res));
          const now = performance.now();
          gaps.push(now - last);
          last = now;
          rows = Math.max(rows, box.querySelectorAll('tbody tr').length);
        }
        gaps.sort((a, b) => a - b);
        return { max: gaps[gaps.length - 1], p95: gaps[Math.floor(gaps.length * 0.95)], stalls: gaps.filter((g) => g > 50).length, rows, frames: gaps.length };
      });
      r.frameMax.push(scroll.max);
      r.frameP95.push(scroll.p95);
      r.stalls.push(scroll.stalls);
      r.rowsMax.push(scroll.rows);
      if (run === 0) console.log(`scroll: ${scroll.frames} frames`);
      await sleep(200);
    }
  } finally {
    await browser.close();
    await bridge.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  const row = (what, xs, target, unit = ' ms') => {
    const m = median(xs);
    console.log(`| ${what} | ${ms(m)}${unit} | ${ms(Math.min(...xs))}–${ms(Math.max(...xs))}${unit} | ${target ? `${target}${unit}` : ''} |${target ? (m < target ? ' yes' : ' no') : ''} |`);
  };
  console.log(`\n${SETTINGS} settings, ${RUNS} runs: median, range, target\n`);
  console.log('| Step | Median | Range | Target | Met |\n|---|---|---|---|---|');
  row('document arrived until the first rows are painted', r.docToRows, 300);
  row('import clicked until the first rows are painted (upload and bridge included)', r.clickToRows);
  row('"Show all" after a filter (the store read again from the bridge)', r.showAll);
  row('filter by key ("sr1")', r.key, 100);
  row('filter by value ("Gate 7")', r.value, 100);
  row('"changed only"', r.changed, 100);
  row('one edit until painted with its mark', r.edit, 50);
  row('the edit posted to the bridge and marked changed', r.posted);
  row('scrolling: longest gap between frames', r.frameMax);
  row('scrolling: 95th percentile gap', r.frameP95);
  row('scrolling: frames over 50 ms', r.stalls, 0, '');
  row('rows in the DOM while scrolling (most)', r.rowsMax, 0, '');
}

main().catch((e) => { console.error(e); process.exit(1); });
