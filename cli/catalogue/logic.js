// What the catalogue page decides without the document: which designs are
// twins, which use a given thread, the numbers the sorts go by and how
// figures read. The page loads it as a plain script; the unit test under
// Node loads it as a module.
var CatalogueLogic = (function () {
  'use strict';

  function stem(name) {
    var dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : name;
  }
  function extension(name) {
    var dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(dot + 1).toUpperCase() : '';
  }

  // Twins: the same design saved in several formats. Two designs are twins
  // when their names differ only in the extension (case aside, anywhere in
  // the catalogue), or when their extents agree within what the formats'
  // coordinate units round away and their stitch counts within the records
  // one format writes and another folds away: jumps, trims, colour changes,
  // the end record and a first move.
  var EXTENT_SLACK = 3;  // 0.1 mm
  // Candidates compared per design, in stitch order: bounds the work on a
  // library of thousands of designs of nearly one stitch count.
  var CANDIDATES = 200;
  function stitchSlack(e) { return (e.jumps || 0) + (e.trims || 0) + (e.changes || 0) + 2; }

  // For every entry the index of its group's first entry (itself when it has
  // no twin); pictures are never twins.
  function twinGroups(entries) {
    var parent = entries.map(function (_, i) { return i; });
    function find(i) {
      while (parent[i] !== i) i = parent[i] = parent[parent[i]];
      return i;
    }
    function join(a, b) {
      a = find(a);
      b = find(b);
      if (a !== b) parent[Math.max(a, b)] = Math.min(a, b);
    }
    var byStem = new Map(), designs = [];
    entries.forEach(function (e, i) {
      if (e.kind !== 'design') return;
      var key = stem(e.name).toLowerCase();
      if (byStem.has(key)) join(byStem.get(key), i); else byStem.set(key, i);
      if (e.stitches > 0) designs.push(i);
    });
    designs.sort(function (a, b) { return entries[a].stitches - entries[b].stitches; });
    var widest = 0;
    designs.forEach(function (i) { widest = Math.max(widest, stitchSlack(entries[i])); });
    for (var p = 0; p < designs.length; ++p) {
      var a = entries[designs[p]];
      for (var q = p + 1; q < designs.length && q <= p + CANDIDATES; ++q) {
        var b = entries[designs[q]], more = b.stitches - a.stitches;
        if (more > stitchSlack(a) + widest) break;
        if (more <= stitchSlack(a) + stitchSlack(b) && Math.abs(a.width - b.width) <= EXTENT_SLACK &&
            Math.abs(a.height - b.height) <= EXTENT_SLACK)
          join(designs[p], designs[q]);
      }
    }
    return entries.map(function (_, i) { return find(i); });
  }

  // "#rrggbb", "rrggbb" or "#rgb" as [r, g, b]; null for anything else.
  function parseColour(text) {
    var m = /^#?([0-9a-f]{6}|[0-9a-f]{3})$/i.exec(text.trim());
    if (!m) return null;
    var hex = m[1].length === 3 ? m[1].replace(/./g, '$&$&') : m[1];
    return [0, 2, 4].map(function (k) { return parseInt(hex.substr(k, 2), 16); });
  }

  // A test for "uses thread": a colour matches any block within `tolerance`
  // (straight-line distance in RGB, 0 to 441); words match a block when each
  // is its number exactly or a part of its brand or name ("madeira 1147",
  // "isacord 0015", "white"). Null when the query is empty.
  function threadTest(query, tolerance) {
    query = query.trim().toLowerCase();
    if (!query) return null;
    var colour = parseColour(query);
    if (colour) {
      var limit = Math.max(0, tolerance) * Math.max(0, tolerance);
      return function (e) {
        return (e.threads || []).some(function (t) {
          var rgb = parseColour(t.rgb || '');
          if (!rgb) return false;
          var d = 0;
          for (var k = 0; k < 3; ++k) d += (rgb[k] - colour[k]) * (rgb[k] - colour[k]);
          return d <= limit;
        });
      };
    }
    var words = query.split(/\s+/);
    return function (e) {
      return (e.threads || []).some(function (t) {
        var brand = (t.brand || '').toLowerCase(), name = (t.name || '').toLowerCase();
        var number = (t.number || '').toLowerCase();
        return words.every(function (w) { return w === number || brand.indexOf(w) >= 0 || name.indexOf(w) >= 0; });
      });
    };
  }

  // The numbers the sorts go by; null (sorted last either way) where an
  // entry has none: pictures, and figures not known.
  var measures = {
    name: null,
    size: function (e) { return e.kind === 'design' ? Math.max(e.width, e.height) * 1e5 + Math.min(e.width, e.height) : null; },
    stitches: function (e) { return e.kind === 'design' ? e.stitches : null; },
    colours: function (e) { return e.kind === 'design' ? e.colours : null; },
    time: function (e) { return e.seconds > 0 ? e.seconds : null; },
    thread: function (e) { return e.metres > 0 ? e.metres : null; }
  };

  var nf = new Intl.NumberFormat('en-US');
  function plural(n, one, many) { return nf.format(n) + ' ' + (n === 1 ? one : many); }
  function metresText(m) { return (m < 10 ? m.toFixed(1) : nf.format(Math.round(m))) + ' m'; }
  function durationText(seconds) {
    var s = Math.round(seconds);
    if (s < 60) return s + ' s';
    var minutes = Math.round(s / 60);
    if (minutes < 60) return minutes + ' min';
    return Math.floor(minutes / 60) + ' h ' + String(minutes % 60).padStart(2, '0') + ' min';
  }
  // The figures of sewing that are known: zero means not known here.
  function sewPieces(e) {
    var pieces = [];
    if (e.metres > 0) pieces.push(metresText(e.metres) + ' thread');
    if (e.seconds > 0) pieces.push(durationText(e.seconds) + ' to sew');
    if (e.trims > 0) pieces.push(plural(e.trims, 'trim', 'trims'));
    if (e.jumps > 0) pieces.push(plural(e.jumps, 'jump', 'jumps'));
    return pieces;
  }
  // "Madeira 1147 Christmas Red": what is known of a block's thread.
  function threadLabel(t) {
    return [t.brand, t.number, t.name].filter(function (s) { return s; }).join(' ');
  }

  return {
    stem: stem, extension: extension, twinGroups: twinGroups, parseColour: parseColour, threadTest: threadTest,
    measures: measures, plural: plural, metresText: metresText, durationText: durationText, sewPieces: sewPieces,
    threadLabel: threadLabel, numbers: nf
  };
})();

if (typeof module !== 'undefined') module.exports = CatalogueLogic;
