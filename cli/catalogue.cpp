#include "cli/catalogue.h"

#include <map>
#include <string_view>

#include "cli/executable_path.h"
#include "core/json.h"

namespace thumbrix::cli {

namespace fs = std::filesystem;

namespace {

// The page around the data. The script builds the cards from the JSON block
// with textContent and DOM properties only, a screenful at a time, and the
// browser loads each thumbnail as it scrolls into view.
constexpr std::string_view kPageHead = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src 'self' file: data:; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<title>Design catalogue</title>
<style>
:root { --ink: #1d2330; --muted: #667085; --line: #e3e6ec; --bg: #f4f5f8; --card: #fff; --accent: #2f5fd0; }
* { box-sizing: border-box; }
body { margin: 0; font: 14px/1.4 system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif; color: var(--ink); background: var(--bg); }
header { position: sticky; top: 0; z-index: 2; background: #fff; border-bottom: 1px solid var(--line); padding: 12px 24px; display: flex; flex-wrap: wrap; gap: 12px 24px; align-items: center; }
header h1 { font-size: 18px; margin: 0; font-weight: 650; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; max-width: 40ch; }
header h1 small { display: block; font-size: 11px; font-weight: 500; color: var(--muted); letter-spacing: .06em; text-transform: uppercase; }
.controls { display: flex; flex-wrap: wrap; gap: 10px 16px; align-items: center; flex: 1; }
.controls label { display: inline-flex; align-items: center; gap: 6px; color: var(--muted); }
input, select, button { font: inherit; color: inherit; }
input[type=search], input[type=number], select { border: 1px solid #cfd4dc; border-radius: 6px; padding: 5px 8px; background: #fff; }
input[type=search] { width: 16em; }
input[type=number] { width: 5.5em; }
button.dir { border: 1px solid #cfd4dc; border-radius: 6px; background: #fff; padding: 5px 9px; cursor: pointer; }
#status { color: var(--muted); white-space: nowrap; }
main { padding: 8px 24px 40px; }
section.folder h2 { font-size: 15px; font-weight: 600; margin: 22px 0 10px; display: flex; gap: 8px; align-items: baseline; overflow-wrap: anywhere; }
section.folder h2 .count { color: var(--muted); font-weight: 400; font-size: 13px; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(200px, 1fr)); gap: 14px; }
.card { margin: 0; background: var(--card); border: 1px solid var(--line); border-radius: 10px; overflow: hidden; display: flex; flex-direction: column; }
.card .thumb { display: flex; align-items: center; justify-content: center; height: 180px; padding: 10px; border: 0; border-bottom: 1px solid var(--line); background: #fff; cursor: zoom-in; }
.card .thumb img { max-width: 100%; max-height: 100%; object-fit: contain; }
.card figcaption { padding: 8px 12px 10px; display: flex; flex-direction: column; gap: 2px; }
.card .name { font-weight: 600; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.card .size { display: flex; flex-wrap: wrap; justify-content: space-between; column-gap: 8px; font-size: 12.5px; font-variant-numeric: tabular-nums; }
.card .size span { white-space: nowrap; }
.card .size span + span { color: var(--muted); }
.stats { display: grid; grid-template-columns: repeat(3, 1fr); margin-top: 6px; padding-top: 6px; border-top: 1px solid var(--line); }
.stats div { display: flex; flex-direction: column; }
.stats b { font-size: 13.5px; font-weight: 600; font-variant-numeric: tabular-nums; }
.stats small { color: var(--muted); font-size: 11.5px; }
.chips { display: flex; flex-wrap: wrap; gap: 3px; margin-top: 7px; }
.chip { width: 14px; height: 14px; border-radius: 3px; box-shadow: inset 0 0 0 1px rgba(0,0,0,.15); }
#more { height: 1px; }
#failures { margin-top: 32px; }
#failures h2 { font-size: 15px; color: #a3231f; }
table { border-collapse: collapse; background: #fff; border: 1px solid var(--line); width: 100%; }
th, td { text-align: left; padding: 6px 10px; border-bottom: 1px solid var(--line); vertical-align: top; overflow-wrap: anywhere; }
th { color: var(--muted); font-weight: 600; }
.empty { color: var(--muted); padding: 40px 0; text-align: center; }
dialog { border: 0; border-radius: 12px; padding: 0; max-width: min(1100px, 94vw); max-height: 92vh; box-shadow: 0 20px 60px rgba(0,0,0,.35); }
dialog::backdrop { background: rgba(20,24,33,.55); }
.preview { display: flex; flex-wrap: wrap; }
.preview .big { flex: 1 1 480px; display: flex; align-items: center; justify-content: center; background: #fff; padding: 16px; min-height: 320px; }
.preview .big img { max-width: 100%; max-height: 80vh; object-fit: contain; }
.preview .info { flex: 0 1 300px; padding: 20px 22px; border-left: 1px solid var(--line); overflow: auto; max-height: 92vh; }
.preview h3 { margin: 0 30px 6px 0; font-size: 17px; overflow-wrap: anywhere; }
.preview p { margin: 4px 0; color: var(--muted); overflow-wrap: anywhere; }
.threads { list-style: none; padding: 0; margin: 14px 0 0; display: flex; flex-direction: column; gap: 6px; }
.threads li { display: flex; align-items: center; gap: 10px; }
.threads .chip { width: 22px; height: 22px; flex: none; }
.threads .num { width: 1.8em; text-align: right; color: var(--muted); font-variant-numeric: tabular-nums; }
.threads .hex { font-family: ui-monospace, Menlo, Consolas, monospace; color: var(--muted); font-size: 12.5px; }
dialog .close { position: absolute; top: 8px; right: 10px; border: 0; background: transparent; font-size: 24px; line-height: 1; cursor: pointer; color: var(--muted); }
</style>
</head>
<body>
<header>
<h1><small>Design catalogue</small><span id="title"></span></h1>
<div class="controls">
<label>Name <input type="search" id="filter" placeholder="Filter by name" autocomplete="off"></label>
<label>Sort <select id="sort"><option value="name">Name</option><option value="size">Size</option><option value="stitches">Stitches</option><option value="colours">Colours</option></select></label>
<button type="button" class="dir" id="dir" title="Reverse the order">&#8593;</button>
<label>Fits a hoop of <input type="number" id="hoop-w" min="1" step="any" placeholder="W"> &times; <input type="number" id="hoop-h" min="1" step="any" placeholder="H"> mm</label>
<label title="Machines turn a design a quarter turn at a touch"><input type="checkbox" id="turn" checked> turned 90&deg; too</label>
</div>
<div id="status"></div>
</header>
<main>
<div id="list"></div>
<div id="more"></div>
<section id="failures" hidden>
<h2 id="failures-title">Damaged files</h2>
<table><thead><tr><th>File</th><th>Folder</th><th>Reason</th></tr></thead><tbody id="failure-rows"></tbody></table>
</section>
</main>
<dialog id="preview">
<form method="dialog"><button class="close" aria-label="Close">&times;</button></form>
<div class="preview">
<div class="big"><img id="big-img" alt=""></div>
<div class="info"><h3 id="big-name"></h3><p id="big-folder"></p><p id="big-size"></p><p id="big-figs"></p><ol class="threads" id="big-threads"></ol></div>
</div>
</dialog>
<script type="application/json" id="catalogue-data">)HTML";

constexpr std::string_view kPageTail = R"HTML(</script>
<script>
(function () {
  'use strict';
  // Entry: [folder, name, picture, large, kind (0 design, 1 picture, 2 other),
  //         width, height (0.1 mm, or pixels), stitches, changes, colours, [[rgb, name]...]]
  var data = JSON.parse(document.getElementById('catalogue-data').textContent);
  var E = data.entries, F = data.folders, CHUNK = 240;
  var $ = function (id) { return document.getElementById(id); };
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  var nf = new Intl.NumberFormat('en-US');
  function plural(n, one, many) { return nf.format(n) + ' ' + (n === 1 ? one : many); }
  function sizePieces(e) {
    if (e[4] === 0) return [(e[5] / 10).toFixed(1) + ' \u00d7 ' + (e[6] / 10).toFixed(1) + ' mm',
                            (e[5] / 254).toFixed(2) + ' \u00d7 ' + (e[6] / 254).toFixed(2) + ' in'];
    if (e[4] === 1) return [e[5] + ' \u00d7 ' + e[6] + ' px', 'picture'];
    return ['picture'];
  }
  function figsPieces(e) {
    return [plural(e[7], 'stitch', 'stitches'), plural(e[9], 'colour', 'colours'), plural(e[8], 'change', 'changes')];
  }
  function sizeText(e) { return sizePieces(e).join(' \u00b7 '); }
  function figsText(e) { return figsPieces(e).join(' \u00b7 '); }

  // Done once: the name order and the lower-case names for the filter. Names
  // sort by their stem, numbers in them by value ("rose2" before "rose10"),
  // then by extension.
  var collator = new Intl.Collator('en', {numeric: true, sensitivity: 'base'});
  function stem(name) { var dot = name.lastIndexOf('.'); return dot > 0 ? name.slice(0, dot) : name; }
  var stems = E.map(function (e) { return stem(e[1]); });
  var byName = E.map(function (_, i) { return i; }).sort(function (a, b) {
    return collator.compare(stems[a], stems[b]) || collator.compare(E[a][1], E[b][1]) || (a - b);
  });
  var nameRank = new Int32Array(E.length);
  byName.forEach(function (i, r) { nameRank[i] = r; });
  var lower = E.map(function (e) { return e[1].toLowerCase(); });

  // Numbers a sort goes by; entries without one (pictures) come last either way.
  var measures = {
    name: null,
    size: function (e) { return e[4] === 0 ? Math.max(e[5], e[6]) * 1e5 + Math.min(e[5], e[6]) : null; },
    stitches: function (e) { return e[4] === 0 ? e[7] : null; },
    colours: function (e) { return e[4] === 0 ? e[9] : null; }
  };

  var state = {sort: 'name', desc: false, q: '', hoopW: 0, hoopH: 0, turn: true};

  function readHash() {
    var p = new URLSearchParams(location.hash.slice(1));
    var s = p.get('sort') || 'name';
    state.desc = s.charAt(0) === '-';
    s = s.replace(/^-/, '');
    state.sort = measures.hasOwnProperty(s) ? s : 'name';
    state.q = p.get('q') || '';
    var hoop = /^(\d+(?:\.\d+)?)[xX](\d+(?:\.\d+)?)$/.exec(p.get('hoop') || '');
    state.hoopW = hoop ? +hoop[1] : 0;
    state.hoopH = hoop ? +hoop[2] : 0;
    state.turn = p.get('turn') !== '0';
    $('sort').value = state.sort;
    $('filter').value = state.q;
    $('hoop-w').value = state.hoopW || '';
    $('hoop-h').value = state.hoopH || '';
    $('turn').checked = state.turn;
    $('dir').textContent = state.desc ? '\u2193' : '\u2191';
  }
  function writeHash() {
    var p = new URLSearchParams();
    if (state.sort !== 'name' || state.desc) p.set('sort', (state.desc ? '-' : '') + state.sort);
    if (state.q) p.set('q', state.q);
    if (state.hoopW > 0 && state.hoopH > 0) p.set('hoop', state.hoopW + 'x' + state.hoopH);
    if (!state.turn) p.set('turn', '0');
    history.replaceState(null, '', '#' + p.toString());
  }
  function readControls() {
    state.sort = $('sort').value;
    state.q = $('filter').value;
    var w = parseFloat($('hoop-w').value), h = parseFloat($('hoop-h').value);
    state.hoopW = w > 0 ? w : 0;
    state.hoopH = h > 0 ? h : 0;
    state.turn = $('turn').checked;
  }

  // A design fits when its width and height are within the hoop's, or, when
  // turning is allowed, within them the other way round.
  function fits(e, w, h) {
    if (e[4] !== 0) return false;
    return (e[5] <= w && e[6] <= h) || (state.turn && e[5] <= h && e[6] <= w);
  }

  function computeView() {
    var q = state.q.trim().toLowerCase();
    var hoop = state.hoopW > 0 && state.hoopH > 0;
    var w = Math.round(state.hoopW * 10), h = Math.round(state.hoopH * 10);
    var view = [];
    for (var i = 0; i < E.length; ++i) {
      if (q && lower[i].indexOf(q) < 0) continue;
      if (hoop && !fits(E[i], w, h)) continue;
      view.push(i);
    }
    var m = measures[state.sort], key = null;
    if (m) {
      key = new Float64Array(E.length);
      view.forEach(function (i) { var v = m(E[i]); key[i] = v === null ? NaN : v; });
    }
    var sign = state.desc ? -1 : 1;
    view.sort(function (a, b) {
      if (E[a][0] !== E[b][0]) return E[a][0] - E[b][0];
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

  var view = [], shown = 0, lastFolder = -1, grid = null, folderCount = {};
  var list = $('list'), more = $('more');

  function card(i) {
    var e = E[i];
    var f = el('figure', 'card');
    var b = el('button', 'thumb');
    b.type = 'button';
    b.title = 'Larger preview';
    b.dataset.index = String(i);
    var img = el('img');
    img.loading = 'lazy';
    img.decoding = 'async';
    img.alt = '';
    img.src = e[2];
    b.appendChild(img);
    f.appendChild(b);
    var c = el('figcaption');
    var n = el('div', 'name', e[1]);
    n.title = e[1];
    c.appendChild(n);
    var size = el('div', 'size');
    sizePieces(e).forEach(function (t) { size.appendChild(el('span', null, t)); });
    c.appendChild(size);
    if (e[4] === 0) {
      var stats = el('div', 'stats');
      [[e[7], 'stitch', 'stitches'], [e[9], 'colour', 'colours'], [e[8], 'change', 'changes']].forEach(function (f) {
        var cell = el('div');
        cell.appendChild(el('b', null, nf.format(f[0])));
        cell.appendChild(el('small', null, f[0] === 1 ? f[1] : f[2]));
        stats.appendChild(cell);
      });
      c.appendChild(stats);
      var chips = el('div', 'chips');
      e[10].slice(0, 24).forEach(function (t) {
        var s = el('span', 'chip');
        s.style.backgroundColor = t[0];
        s.title = t[1] ? t[1] + ' ' + t[0] : t[0];
        chips.appendChild(s);
      });
      c.appendChild(chips);
    }
    f.appendChild(c);
    return f;
  }

  function appendChunk() {
    var end = Math.min(view.length, shown + CHUNK), part = document.createDocumentFragment();
    for (; shown < end; ++shown) {
      var i = view[shown];
      if (E[i][0] !== lastFolder) {
        lastFolder = E[i][0];
        var section = el('section', 'folder'), h = el('h2');
        h.appendChild(el('span', 'folder-name', F[lastFolder] || '(top folder)'));
        h.appendChild(el('span', 'count', plural(folderCount[lastFolder], 'file', 'files')));
        section.appendChild(h);
        grid = el('div', 'grid');
        section.appendChild(grid);
        part.appendChild(section);
      }
      grid.appendChild(card(i));
    }
    list.appendChild(part);
  }

  function render() {
    view = computeView();
    folderCount = {};
    view.forEach(function (i) { folderCount[E[i][0]] = (folderCount[E[i][0]] || 0) + 1; });
    list.textContent = '';
    shown = 0;
    lastFolder = -1;
    if (!view.length) list.appendChild(el('p', 'empty', E.length ? 'No design matches.' : 'No designs.'));
    appendChunk();
    var designs = E.length === 1 ? '1 file' : nf.format(E.length) + ' files';
    $('status').textContent = (view.length === E.length ? designs : nf.format(view.length) + ' of ' + designs) +
                              (data.failures.length ? ' \u00b7 ' + plural(data.failures.length, 'damaged', 'damaged') : '');
    if (observer) { observer.unobserve(more); observer.observe(more); }
  }

  // More cards as the end of the list comes near.
  var observer = 'IntersectionObserver' in window ? new IntersectionObserver(function (seen) {
    if (seen.some(function (s) { return s.isIntersecting; }) && shown < view.length) {
      appendChunk();
      observer.unobserve(more);
      observer.observe(more);
    }
  }, {rootMargin: '1500px 0px'}) : null;

  function openPreview(i) {
    var e = E[i];
    $('big-img').src = e[3] || e[2];
    $('big-name').textContent = e[1];
    $('big-folder').textContent = F[e[0]] || '(top folder)';
    $('big-size').textContent = sizeText(e);
    $('big-figs').textContent = e[4] === 0 ? figsText(e) : '';
    var threads = $('big-threads');
    threads.textContent = '';
    (e[10] || []).forEach(function (t, k) {
      var li = el('li'), s = el('span', 'chip');
      s.style.backgroundColor = t[0];
      li.appendChild(el('span', 'num', String(k + 1)));
      li.appendChild(s);
      li.appendChild(el('span', 'thread', t[1] || 'Thread'));
      li.appendChild(el('span', 'hex', t[0]));
      threads.appendChild(li);
    });
    var d = $('preview');
    if (d.showModal) d.showModal(); else d.setAttribute('open', '');
  }

  list.addEventListener('click', function (ev) {
    var b = ev.target.closest ? ev.target.closest('button.thumb') : null;
    if (b) openPreview(+b.dataset.index);
  });
  $('preview').addEventListener('click', function (ev) { if (ev.target === this) this.close(); });

  function changed() { readControls(); writeHash(); render(); }
  var typing = 0;
  $('filter').addEventListener('input', function () { clearTimeout(typing); typing = setTimeout(changed, 120); });
  ['sort', 'hoop-w', 'hoop-h', 'turn'].forEach(function (id) { $(id).addEventListener('change', changed); });
  $('hoop-w').addEventListener('input', changed);
  $('hoop-h').addEventListener('input', changed);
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
      tr.appendChild(el('td', null, f[1]));
      tr.appendChild(el('td', null, f[0] || '(top folder)'));
      tr.appendChild(el('td', null, f[2]));
      rows.appendChild(tr);
    });
    $('failure-rows').appendChild(rows);
    $('failures-title').textContent = plural(data.failures.length, 'file', 'files') + ' could not be shown';
    $('failures').hidden = false;
  }
  readHash();
  render();
})();
</script>
</body>
</html>
)HTML";

// JSON that can stand inside a <script> element: '<', '>' and '&' occur
// only inside strings there, and become escapes, so no "</script>" or
// "<!--" can end or change the element.
void AppendScriptSafe(std::string& out, const std::string& json) {
  for (char c : json) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
}

int KindCode(TCatalogueKind kind) {
  switch (kind) {
    case TCatalogueKind::Design: return 0;
    case TCatalogueKind::Raster: return 1;
    case TCatalogueKind::Other: break;
  }
  return 2;
}

std::string DataJson(const TCatalogue& c) {
  // Folders by name; entries refer to them by number.
  std::map<std::string, std::size_t> folders;
  for (const TCatalogueEntry& e : c.Entries) folders.emplace(e.Folder, 0);
  std::string j = "{\"title\":" + JsonString(c.Title) + ",\"folders\":[";
  std::size_t n = 0;
  for (auto& [name, index] : folders) {
    j += (n ? "," : "") + JsonString(name);
    index = n++;
  }
  j += "],\n\"entries\":[";
  bool first = true;
  for (const TCatalogueEntry& e : c.Entries) {
    j += first ? "\n[" : ",\n[";
    first = false;
    j += std::to_string(folders[e.Folder]) + "," + JsonString(e.Name) + "," + JsonString(e.Picture) + "," +
         JsonString(e.Large) + "," + std::to_string(KindCode(e.Kind)) + "," + std::to_string(e.Width) + "," +
         std::to_string(e.Height) + "," + std::to_string(e.Stitches) + "," + std::to_string(e.ThreadChanges) + "," +
         std::to_string(e.Colours) + ",[";
    for (std::size_t t = 0; t < e.Threads.size(); ++t) {
      if (t) j += ',';
      j += "[" + JsonString(e.Threads[t].Rgb) + "," + JsonString(e.Threads[t].Name) + "]";
    }
    j += "]]";
  }
  j += "],\n\"failures\":[";
  for (std::size_t i = 0; i < c.Failures.size(); ++i) {
    const TCatalogueFailure& f = c.Failures[i];
    j += (i ? ",\n[" : "\n[") + JsonString(f.Folder) + "," + JsonString(f.Name) + "," + JsonString(f.Reason) + "]";
  }
  return j + "]}";
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void AppendEscaped(std::string& url, const std::string& segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : segment) {
    if (IsUnreserved(c)) {
      url += char(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
}

}  // namespace

std::string CatalogueHtml(const TCatalogue& catalogue) {
  std::string page(kPageHead);
  AppendScriptSafe(page, DataJson(catalogue));
  page += kPageTail;
  return page;
}

std::string RelativeUrl(const fs::path& target, const fs::path& pageFolder) {
  const fs::path relative = target.lexically_relative(pageFolder);
  if (relative.empty()) {
    // Another drive: the absolute path as a file URL, "file:///C:/folder/name.png".
    std::string url = "file://";
    if (target.has_root_name()) url += "/" + PathToUtf8(target.root_name());
    for (const fs::path& part : target.relative_path()) {
      url += '/';
      AppendEscaped(url, PathToUtf8(part));
    }
    return url;
  }
  std::string url;
  for (const fs::path& part : relative) {
    if (!url.empty()) url += '/';
    AppendEscaped(url, PathToUtf8(part));
  }
  return url;
}

}  // namespace thumbrix::cli
