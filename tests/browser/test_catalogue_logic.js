// The catalogue page's logic (cli/catalogue/logic.js) under Node's own test
// runner: twins, the "uses thread" test and how figures read.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const L = require(path.join(__dirname, '..', '..', 'cli', 'catalogue', 'logic.js'));

function design(name, width, height, stitches, more) {
  return Object.assign({kind: 'design', name, width, height, stitches, changes: 0}, more);
}

// Entries that share a group, as sorted name lists.
function groups(entries) {
  const g = L.twinGroups(entries), byGroup = new Map();
  g.forEach((root, i) => byGroup.set(root, (byGroup.get(root) || []).concat(entries[i].name)));
  return [...byGroup.values()].map((names) => names.sort()).sort();
}

test('twins by name or by figures within the records a format adds', () => {
  const cases = [
    ['same stem, any extension case', [design('rose.pes', 100, 80, 500), design('Rose.DST', 300, 10, 9)],
     [['Rose.DST', 'rose.pes']]],
    ['pictures are never twins', [design('rose.pes', 100, 80, 500), {kind: 'raster', name: 'rose.png', width: 100, height: 80}],
     [['rose.pes'], ['rose.png']]],
    ['extents within 0.3 mm, stitches within changes + 2',
     [design('a.pes', 823, 848, 8302, {changes: 3}), design('b.dst', 821, 846, 8307)], [['a.pes', 'b.dst']]],
    ['extents 0.4 mm apart', [design('a.pes', 823, 848, 8302), design('b.dst', 827, 848, 8302)], [['a.pes'], ['b.dst']]],
    ['stitches beyond the slack', [design('a.pes', 40, 40, 30), design('b.dst', 40, 40, 35)], [['a.pes'], ['b.dst']]],
    ['jumps and trims widen the slack',
     [design('a.pes', 40, 40, 30), design('b.dst', 40, 40, 35, {jumps: 2, trims: 1})], [['a.pes', 'b.dst']]],
    ['twins of twins are one group',
     [design('x.pes', 40, 40, 30), design('x.dst', 60, 60, 90), design('y.exp', 60, 60, 91)],
     [['x.dst', 'x.pes', 'y.exp']]],
    ['empty designs are not twins by figures', [design('a.pes', 0, 0, 0), design('b.pes', 0, 0, 0)], [['a.pes'], ['b.pes']]],
  ];
  for (const [what, entries, expected] of cases) assert.deepEqual(groups(entries), expected, what);
});

test('twins stay within a bounded number of comparisons per design', () => {
  // Thousands of designs of one stitch count and size: each is compared with
  // a bounded window only, so the figures rule joins neighbours in that window
  // and still every design lands in one group through the chain.
  const entries = [];
  for (let i = 0; i < 5000; ++i) entries.push(design('d' + i + '.pes', 500, 500, 1000));
  const g = L.twinGroups(entries);
  assert.equal(new Set(g).size, 1);
});

test('uses thread: colours within a tolerance, brand and number, names', () => {
  const e = {threads: [{rgb: '#c81e3c', brand: 'Madeira Rayon', number: '1147', name: 'Christmas Red'},
                       {rgb: '#ffffff', name: 'White'}]};
  const cases = [
    ['#c81e3c', 0, true], ['c8203c', 5, true], ['#c8283c', 5, false], ['#fff', 0, true], ['#0000ff', 100, false],
    ['madeira 1147', 40, true], ['MADEIRA 114', 40, false], ['1147', 40, true], ['isacord 1147', 40, false],
    ['christmas', 40, true], ['white', 40, true], ['red white', 40, false],
  ];
  for (const [query, tolerance, matches] of cases)
    assert.equal(L.threadTest(query, tolerance)(e), matches, query + ' within ' + tolerance);
  assert.equal(L.threadTest('  ', 40), null);
  assert.equal(L.threadTest('#ffffff', 40)({kind: 'raster'}), false);
});

test('figures not known are not shown, the known ones read plainly', () => {
  assert.deepEqual(L.sewPieces({metres: 0, seconds: 0, trims: 0, jumps: 0}), []);
  assert.deepEqual(L.sewPieces({metres: 12.345, seconds: 3725, trims: 1, jumps: 14}),
                   ['12 m thread', '1 h 02 min to sew', '1 trim', '14 jumps']);
  const durations = [[0, '0 s'], [59.4, '59 s'], [90, '2 min'], [3599, '1 h 00 min'], [36000, '10 h 00 min']];
  for (const [seconds, text] of durations) assert.equal(L.durationText(seconds), text);
  assert.equal(L.metresText(3.04), '3.0 m');
  assert.equal(L.metresText(1234.5), '1,235 m');
  assert.equal(L.threadLabel({rgb: '#000000'}), '');
  assert.equal(L.threadLabel({brand: 'Isacord', number: '0015', name: 'White'}), 'Isacord 0015 White');
});

test('sort keys: unknown figures and pictures have none', () => {
  const picture = {kind: 'raster', width: 10, height: 10};
  for (const key of ['size', 'stitches', 'colours', 'time', 'thread']) assert.equal(L.measures[key](picture), null, key);
  assert.equal(L.measures.time(design('a.pes', 1, 1, 1)), null);
  assert.equal(L.measures.thread(design('a.pes', 1, 1, 1, {metres: 2.5})), 2.5);
});
