// The catalogue page: builds the cards from the JSON block with textContent
// and DOM properties only, a screenful at a time; the browser loads each
// thumbnail as it scrolls into view.
//
// The data: {title, folders: [name...], entries: [entry...], failures: [{folder, name, reason}...]}.
// An entry: {folder (index into folders), name, picture, large (URLs), kind ("design", "raster" or "other"),
// width, height (0.1 mm for designs, pixels for raster pictures)}, and for designs stitches, changes, colours,
// jumps, trims, metres (thread used), seconds (sewing time) and threads: [{rgb, brand, number, name, stitches,
// jumps, trims, metres}...] in sewing order. Figures not known are 0 or absent, and texts empty or absent.
(function () {
  'use strict';
  var L = CatalogueLogic;
  var data = JSON.parse(document.getElementById('catalogue-data').textContent);
  var E = data.entries, F = data.folders, CHUNK = 240, CARD_THREADS = 4;
  var $ = function (id) { return document.getElementById(id); };
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  var nf = L.numbers, plural = L.plural;
  function isDesign(e) { return e.kind === 'design'; }
  function sizePieces(e) {
    if (isDesign(e)) return [(e.width / 10).toFixed(1) + ' \u00d7 ' + (e.height / 10).toFixed(1) + ' mm',
                             (e.width / 254).toFixed(2) + ' \u00d7 ' + (e.height / 254).toFixed(2) + ' in'];
    if (e.kind === 'raster') return [e.width + ' \u00d7 ' + e.height + ' px', 'picture'];
    return ['picture'];
  }
  function figsText(e) {
    return [plural(e.stitches, 'stitch', 'stitches'), plural(e.colours, 'colour', 'colours'),
            plural(e.changes, 'change', 'changes')].join(' \u00b7 ');
  }
  function folderName(e) { return F[e.folder] || '(top folder)'; }

  // Done once: the name order, the lower-case names for the filter and the
  // twins. Names sort by their stem, numbers in them by value ("rose2"
  // before "rose10"), then by extension.
  var collator = new Intl.Collator('en', {numeric: true, sensitivity: 'base'});
  var stems = E.map(function (e) { return L.stem(e.name); });
  var byName = E.map(function (_, i) { return i; }).sort(function (a, b) {
    return collator.compare(stems[a], stems[b]) || collator.compare(E[a].name, E[b].name) || (a - b);
  });
  var nameRank = new Int32Array(E.length);
  byName.forEach(function (i, r) { nameRank[i] = r; });
  var lower = E.map(function (e) { return e.name.toLowerCase(); });
  var group = L.twinGroups(E);
  var members = {};  // group -> its entries in name order
  byName.forEach(function (i) { (members[group[i]] = members[group[i]] || []).push(i); });

  var state = {sort: 'name', desc: false, q: '', hoopW: 0, hoopH: 0, turn: true, thread: '', tolerance: 40, fold: true};

  function readHash() {
    var p = new URLSearchParams(location.hash.slice(1));
    var s = p.get('sort') || 'name';
    state.desc = s.charAt(0) === '-';
    s = s.replace(/^-/, '');
    state.sort = L.measures.hasOwnProperty(s) ? s : 'name';
    state.q = p.get('q') || '';
    var hoop = /^(\d+(?:\.\d+)?)[xX](\d+(?:\.\d+)?)$/.exec(p.get('hoop') || '');
    state.hoopW = hoop ? +hoop[1] : 0;
    state.hoopH = hoop ? +hoop[2] : 0;
    state.turn = p.get('turn') !== '0';
    state.thread = p.get('thread') || '';
    var tol = parseFloat(p.get('tol'));
    state.tolerance = tol >= 0 ? tol : 40;
    state.fold = p.get('twins') !== '0';
    $('sort').value = state.sort;
    $('filter').value = state.q;
    $('hoop-w').value = state.hoopW || '';
    $('hoop-h').value = state.hoopH || '';
    $('turn').checked = state.turn;
    $('thread').value = state.thread;
    $('tolerance').value = state.tolerance;
    $('twins').checked = state.fold;
    $('dir').textContent = state.desc ? '\u2193' : '\u2191';
  }
  function writeHash() {
    var p = new URLSearchParams();
    if (state.sort !== 'name' || state.desc) p.set('sort', (state.desc ? '-' : '') + state.sort);
    if (state.q) p.set('q', state.q);
    if (state.hoopW > 0 && state.hoopH > 0) p.set('hoop', state.hoopW + 'x' + state.hoopH);
    if (!state.turn) p.set('turn', '0');
    if (state.thread) p.set('thread', state.thread);
    if (state.tolerance !== 40) p.set('tol', String(state.tolerance));
    if (!state.fold) p.set('twins', '0');
    history.replaceState(null, '', '#' + p.toString());
  }
  function readControls() {
    state.sort = $('sort').value;
    state.q = $('filter').value;
    var w = parseFloat($('hoop-w').value), h = parseFloat($('hoop-h').value);
    state.hoopW = w > 0 ? w : 0;
    state.hoopH = h > 0 ? h : 0;
    state.turn = $('turn').checked;
    state.thread = $('thread').value;
    var tol = parseFloat($('tolerance').value);
    state.tolerance = tol >= 0 ? tol : 40;
    state.fold = $('twins').checked;
  }

  // A design fits when its width and height are within the hoop's, or, when
  // turning is allowed, within them the other way round.
  function fits(e, w, h) {
    if (!isDesign(e)) return false;
    return (e.width <= w && e.height <= h) || (state.turn && e.width <= h && e.height <= w);
  }

  // The entries that pass the filters, grouped by folder, in the chosen order.
  function computeView() {
    var q = state.q.trim().toLowerCase();
    var hoop = state.hoopW > 0 && state.hoopH > 0;
    var w = Math.round(state.hoopW * 10), h = Math.round(state.hoopH * 10);
    var usesThread = L.threadTest(state.thread, state.tolerance);
    var view = [];
    for (var i = 0; i < E.length; ++i) {
      if (q && lower[i].indexOf(q) < 0) continue;
      if (hoop && !fits(E[i], w, h)) continue;
      if (usesThread && !usesThread(E[i])) continue;
      view.push(i);
    }
    var m = L.measures[state.sort], key = null;
    if (m) {
      key = new Float64Array(E.length);
      view.forEach(function (i) { var v = m(E[i]); key[i] = v === null ? NaN : v; });
    }
    var sign = state.desc ? -1 : 1;
    view.sort(function (a, b) {
      if (E[a].folder !== E[b].folder) return E[a].folder - E[b].folder;
      if (key) {
        var ka = key[a], kb = key[b], na = ka !== ka, nb = kb !== kb;
        if (na !== nb) return na ? 1 : -1;
        if (!na && ka !== kb) return sign * (ka - kb);
        return nameRank[a] - nameRank[b];
      }
      return sign * (nameRank[a] - nameRank[b]);
    });
    return view;
  }

  // Folded, a group of twins shows as one card where its first member in the
  // view stands, with a badge for each member that passed the filters.
  function foldTwins(view) {
    var inView = {}, cards = [];
    view.forEach(function (i) { inView[i] = true; });
    var seen = {};
    view.forEach(function (i) {
      var g = group[i];
      if (seen[g]) return;
      seen[g] = true;
      cards.push({first: i, twins: members[g].filter(function (k) { return inView[k]; })});
    });
    return cards;
  }

  var cards = [], shown = 0, lastFolder = -1, grid = null, folderCount = {};  // cards per folder
  var list = $('list'), more = $('more');

  // A badge per format of a group; `current` is the one shown.
  function badges(twins, current) {
    var box = el('div', 'twins');
    twins.forEach(function (k) {
      var b = el('button', k === current ? 'badge current' : 'badge', L.extension(E[k].name) || E[k].name);
      b.type = 'button';
      b.title = (F[E[k].folder] ? F[E[k].folder] + '/' : '') + E[k].name;
      b.dataset.index = String(k);
      box.appendChild(b);
    });
    return box;
  }

  function chip(t) {
    var s = el('span', 'chip');
    s.style.backgroundColor = t.rgb;
    var label = L.threadLabel(t);
    s.title = label ? label + ' ' + t.rgb : t.rgb;
    return s;
  }

  function card(c) {
    var i = c.first, e = E[i];
    var f = el('figure', 'card');
    var b = el('button', 'thumb');
    b.type = 'button';
    b.title = 'Larger preview';
    b.dataset.index = String(i);
    var img = el('img');
    img.loading = 'lazy';
    img.decoding = 'async';
    img.alt = '';
    img.src = e.picture;
    b.appendChild(img);
    f.appendChild(b);
    var cap = el('figcaption');
    var n = el('div', 'name', e.name);
    n.title = e.name;
    cap.appendChild(n);
    var size = el('div', 'size');
    sizePieces(e).forEach(function (t) { size.appendChild(el('span', null, t)); });
    cap.appendChild(size);
    if (isDesign(e)) {
      var stats = el('div', 'stats');
      [[e.stitches, 'stitch', 'stitches'], [e.colours, 'colour', 'colours'], [e.changes, 'change', 'changes']]
          .forEach(function (f) {
            var cell = el('div');
            cell.appendChild(el('b', null, nf.format(f[0])));
            cell.appendChild(el('small', null, f[0] === 1 ? f[1] : f[2]));
            stats.appendChild(cell);
          });
      cap.appendChild(stats);
      var sew = el('div', 'sew');
      L.sewPieces(e).forEach(function (t) { sew.appendChild(el('span', null, t)); });
      cap.appendChild(sew);
      var threads = e.threads || [];
      if (threads.some(function (t) { return L.threadLabel(t) || t.metres > 0; })) {
        // Named threads: the first few with their names and thread used.
        var named = el('ul', 'card-threads');
        threads.slice(0, CARD_THREADS).forEach(function (t) {
          var li = el('li');
          li.appendChild(chip(t));
          li.appendChild(el('span', 'thread', L.threadLabel(t) || t.rgb));
          if (t.metres > 0) li.appendChild(el('span', 'used', L.metresText(t.metres)));
          named.appendChild(li);
        });
        if (threads.length > CARD_THREADS) named.appendChild(el('li', 'more', '+ ' + (threads.length - CARD_THREADS) + ' more'));
        cap.appendChild(named);
      } else {
        var chips = el('div', 'chips');
        threads.slice(0, 24).forEach(function (t) { chips.appendChild(chip(t)); });
        cap.appendChild(chips);
      }
    }
    if (c.twins.length > 1) cap.appendChild(badges(c.twins, i));
    f.appendChild(cap);
    return f;
  }

  function appendChunk() {
    var end = Math.min(cards.length, shown + CHUNK), part = document.createDocumentFragment();
    for (; shown < end; ++shown) {
      var c = cards[shown], folder = E[c.first].folder;
      if (folder !== lastFolder) {
        lastFolder = folder;
        var section = el('section', 'folder'), h = el('h2');
        h.appendChild(el('span', 'folder-name', F[folder] || '(top folder)'));
        h.appendChild(el('span', 'count', state.fold ? plural(folderCount[folder], 'design', 'designs')
                                                     : plural(folderCount[folder], 'file', 'files')));
        section.appendChild(h);
        grid = el('div', 'grid');
        section.appendChild(grid);
        part.appendChild(section);
      }
      grid.appendChild(card(c));
    }
    list.appendChild(part);
  }

  function render() {
    var view = computeView();
    cards = state.fold ? foldTwins(view) : view.map(function (i) { return {first: i, twins: [i]}; });
    folderCount = {};
    cards.forEach(function (c) { folderCount[E[c.first].folder] = (folderCount[E[c.first].folder] || 0) + 1; });
    list.textContent = '';
    shown = 0;
    lastFolder = -1;
    if (!cards.length) list.appendChild(el('p', 'empty', E.length ? 'No design matches.' : 'No designs.'));
    appendChunk();
    var files = E.length === 1 ? '1 file' : nf.format(E.length) + ' files';
    var folded = cards.length < view.length ? ' on ' + plural(cards.length, 'card', 'cards') : '';
    $('status').textContent = (view.length === E.length ? files : nf.format(view.length) + ' of ' + files) + folded +
                              (data.failures.length ? ' \u00b7 ' + plural(data.failures.length, 'damaged', 'damaged') : '');
    if (observer) { observer.unobserve(more); observer.observe(more); }
  }

  // More cards as the end of the list comes near.
  var observer = 'IntersectionObserver' in window ? new IntersectionObserver(function (seen) {
    if (seen.some(function (s) { return s.isIntersecting; }) && shown < cards.length) {
      appendChunk();
      observer.unobserve(more);
      observer.observe(more);
    }
  }, {rootMargin: '1500px 0px'}) : null;

  function openPreview(i) {
    var e = E[i];
    $('big-img').src = e.large || e.picture;
    $('big-name').textContent = e.name;
    $('big-folder').textContent = folderName(e);
    $('big-size').textContent = sizePieces(e).join(' \u00b7 ');
    $('big-figs').textContent = isDesign(e) ? figsText(e) : '';
    $('big-sew').textContent = isDesign(e) ? L.sewPieces(e).join(' \u00b7 ') : '';
    var twins = $('big-twins');
    twins.textContent = '';
    if (members[group[i]].length > 1) twins.appendChild(badges(members[group[i]], i));
    var threads = $('big-threads');
    threads.textContent = '';
    (e.threads || []).forEach(function (t, k) {
      var li = el('li');
      li.appendChild(el('span', 'num', String(k + 1)));
      li.appendChild(chip(t));
      var about = el('div', 'about');
      about.appendChild(el('div', 'thread', L.threadLabel(t) || 'Thread'));
      var figures = el('div', 'used');
      figures.appendChild(el('span', 'hex', t.rgb));
      if (t.stitches > 0) figures.appendChild(el('span', null, plural(t.stitches, 'stitch', 'stitches')));
      if (t.metres > 0) figures.appendChild(el('span', null, L.metresText(t.metres)));
      about.appendChild(figures);
      li.appendChild(about);
      threads.appendChild(li);
    });
    var d = $('preview');
    if (!d.open) {
      if (d.showModal) d.showModal(); else d.setAttribute('open', '');
    }
  }

  function clicked(ev) {
    var b = ev.target.closest ? ev.target.closest('button.thumb, button.badge') : null;
    if (b) openPreview(+b.dataset.index);
  }
  list.addEventListener('click', clicked);
  $('big-twins').addEventListener('click', clicked);
  $('preview').addEventListener('click', function (ev) { if (ev.target === this) this.close(); });

  function changed() { readControls(); writeHash(); render(); }
  var typing = 0;
  function typed() { clearTimeout(typing); typing = setTimeout(changed, 120); }
  $('filter').addEventListener('input', typed);
  $('thread').addEventListener('input', typed);
  ['sort', 'hoop-w', 'hoop-h', 'turn', 'tolerance', 'twins'].forEach(function (id) {
    $(id).addEventListener('change', changed);
  });
  ['hoop-w', 'hoop-h', 'tolerance'].forEach(function (id) { $(id).addEventListener('input', changed); });
  $('dir').addEventListener('click', function () {
    state.desc = !state.desc;
    this.textContent = state.desc ? '\u2193' : '\u2191';
    changed();
  });
  window.addEventListener('hashchange', function () { readHash(); render(); });

  document.title = data.title ? data.title + ' \u2014 design catalogue' : 'Design catalogue';
  $('title').textContent = data.title || 'Designs';
  if (data.failures.length) {
    var rows = document.createDocumentFragment();
    data.failures.forEach(function (f) {
      var tr = el('tr');
      tr.appendChild(el('td', null, f.name));
      tr.appendChild(el('td', null, f.folder || '(top folder)'));
      tr.appendChild(el('td', null, f.reason));
      rows.appendChild(tr);
    });
    $('failure-rows').appendChild(rows);
    $('failures-title').textContent = plural(data.failures.length, 'file', 'files') + ' could not be shown';
    $('failures').hidden = false;
  }
  readHash();
  render();
})();
