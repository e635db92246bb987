// The page's configuration upload is JSON whatever a key holds; the bridge refuses any other.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { configBody } from '../../js/doc.js';

test('the configuration upload is JSON for every key, byte for byte as before for plain ones', () => {
  assert.equal(configBody([{ key: 'zn1', wires: ['1', 'a\\"b'] }]),
    '{"config":[{"key":"zn1","subvalues":[{"value":"1","index":1},{"value":"a\\"b","index":2}]}]}');
  for (const key of ['a"b', 'a\\b', 'a\u0001b']) {
    const doc = JSON.parse(configBody([{ key, wires: ['7'] }]));
    assert.equal(doc.config[0].key, key);
  }
});
