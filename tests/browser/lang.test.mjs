// The two language tables against each other and against the texts the page asks for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { SRC } from './rig.mjs';
import en from '../../js/lang/en.js';
import ru from '../../js/lang/ru.js';
import { pickLanguage } from '../../js/i18n.js';

const places = (s) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

test('both tables have the same keys, the same places and no empty text', () => {
  assert.deepEqual(Object.keys(ru).sort(), Object.keys(en).sort());
  for (const k of Object.keys(en)) {
    assert.deepEqual(places(ru[k]), places(en[k]), `places of ${k}`);
    assert.ok(en[k].trim() && ru[k].trim(), `text of ${k}`);
  }
});

test('every key the page and the guide ask for is in the tables', () => {
  const files = [];
  const walk = (d) => { for (const e of fs.readdirSync(d, { withFileTypes: true })) { const p = path.join(d, e.name); if (e.isDirectory()) { if (e.name !== 'lang') walk(p); } else if (/\.(js|html)$/.test(e.name)) files.push(p); } };
  walk(path.join(SRC, 'js'));
  const asked = new Set();
  for (const f of files) {
    const s = fs.readFileSync(f, 'utf8');
    for (const m of s.matchAll(/\bt\('([\w.]+)'/g)) asked.add(m[1]);
    for (const m of s.matchAll(/\btn\('([\w.]+)'/g)) for (const form of ['one', 'few', 'many']) asked.add(`${m[1]}.${form}`);
    for (const m of s.matchAll(/data-i18n="([\w.]+)"/g)) asked.add(m[1]);
    for (const m of s.matchAll(/data-i18n-attr="([^"]+)"/g)) for (const pair of m[1].split(';')) asked.add(pair.split(':')[1]);
  }
  // Status words are asked for by their code.
  for (let c = 1; c <= 11; c++) asked.add(`statusCode.${c}`);
  assert.ok(asked.size > 300, `${asked.size} keys found`);
  assert.deepEqual([...asked].filter((k) => !(k in en)), [], 'keys missing from the tables');
  assert.deepEqual(Object.keys(en).filter((k) => !asked.has(k)), [], 'keys nothing asks for');
});

// Texts put straight into the page bypass the tables: a Russian page would show them in English.
test('no hard-coded texts where the page shows words', () => {
  const files = fs.readdirSync(path.join(SRC, 'js')).filter((f) => f.endsWith('.js')).map((f) => path.join(SRC, 'js', f));
  files.push(path.join(SRC, 'js', 'scenario', 'guide.js'));
  const shown = /(?:\btext:|textContent\s*=|\bsay\([^,()]+,|\btitle:|\bplaceholder:|'aria-label':|setText\([^,()]+,)\s*(['`"])((?:(?!\1).)*)\1/gu;
  // A command to copy into a terminal is the same in every language.
  const commands = [/^sudo adduser\s+dialout$/];
  const found = [];
  for (const f of files) {
    for (const m of fs.readFileSync(f, 'utf8').matchAll(shown)) {
      const words = m[2].replace(/\$\{[^}]*\}/g, ' ').trim();
      if (/\p{L}{2}/u.test(words) && !commands.some((c) => c.test(words))) found.push(`${path.basename(f)}: ${m[0]}`);
    }
  }
  assert.deepEqual(found, []);
});

test('the language follows the browser: Russian when it comes before English', () => {
  const cases = [
    [['ru-RU', 'ru', 'en-US'], 'ru'], [['en-US', 'ru'], 'en'], [['de-DE', 'ru', 'en'], 'ru'],
    [['uk-UA', 'en'], 'en'], [['RU'], 'ru'], [['fr'], 'en'], [[], 'en'], [undefined, 'en'],
  ];
  for (const [prefs, want] of cases) assert.equal(pickLanguage(prefs), want, JSON.stringify(prefs));
});
