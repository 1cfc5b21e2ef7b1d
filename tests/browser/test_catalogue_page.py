#!/usr/bin/env python3
"""`thumbrix batch --html` in headless Chromium.

A batch over a copy of some sample folders (with a damaged design and designs
whose names are HTML) writes the catalogue page; Chromium opens it with sort
and filter settings in its URL fragment, and the document it builds must list
the designs the batch report says, in the right order, the hostile names as
plain text only, and the same design in several formats (the samples hold
many) on one card with a badge per format, or apart when asked. Needs
Debian's chromium (tools/install-deps.sh native).
"""
import argparse
import html.parser
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

ARGS = None
SAMPLE_FOLDERS = ("pes", "jef", "dst", "exp", "png")
HOSTILE_NAMES = (
    "<img src=x onerror=\"document.title='pwned'\">.pes",
    "\"><svg onload=alert(1)> & ' \\u003c.dst",
)


def name_order(name):
    """The page's name order: by stem, numbers by value, then by extension."""
    stem, ext = os.path.splitext(name)
    parts = re.split(r"(\d+)", stem.casefold())
    return [int(p) if p.isdigit() else p for p in parts], ext.casefold()


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


class CardReader(html.parser.HTMLParser):
    """The folder headings and card names in document order, each card's
    twin badges, the failure rows, the document title and every attribute
    name seen."""

    def __init__(self):
        super().__init__()
        self.sections = []  # [folder, [names]]
        self.badges = []  # per card in document order: [(badge text, "folder/name")]
        self.failures = []  # [cells]
        self.attributes = set()
        self.title = ""
        self._depth = 0
        self._rows_depth = None  # inside the failure table's body
        self._capture = None     # (what, depth) of the element whose text is gathered
        self._text = ""

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.attributes.update(k.lower() for k in a)
        if tag in VOID_ELEMENTS:
            return
        self._depth += 1
        classes = (a.get("class") or "").split()
        if tag == "figure" and "card" in classes:
            self.badges.append([])
        elif "badge" in classes and self.badges:
            self.badges[-1].append((None, a.get("title")))
        if a.get("id") == "failure-rows":
            self._rows_depth = self._depth
        elif self._rows_depth and tag == "tr":
            self.failures.append([])
        what = None
        if "folder-name" in classes:
            what = "folder"
        elif tag == "div" and "name" in classes:
            what = "name"
        elif tag == "td" and self._rows_depth:
            what = "cell"
        elif tag == "title":
            what = "title"
        elif "badge" in classes and self.badges:
            what = "badge"
        if what and not self._capture:
            self._capture, self._text = (what, self._depth), ""

    def handle_startendtag(self, tag, attrs):
        self.attributes.update(k.lower() for k, _ in attrs)

    def handle_endtag(self, tag):
        if tag in VOID_ELEMENTS:
            return
        if self._capture and self._capture[1] == self._depth:
            what, text = self._capture[0], self._text
            self._capture = None
            if what == "folder":
                self.sections.append([text, []])
            elif what == "name":
                self.sections[-1][1].append(text)
            elif what == "cell":
                self.failures[-1].append(text)
            elif what == "badge":
                self.badges[-1][-1] = (text, self.badges[-1][-1][1])
            else:
                self.title = text
        if self._rows_depth == self._depth:
            self._rows_depth = None
        self._depth -= 1

    def handle_data(self, data):
        if self._capture:
            self._text += data


VOID_ELEMENTS = {"img", "input", "meta", "br", "link", "hr", "source", "wbr", "area", "base", "col", "embed"}


class CataloguePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = chromium()
        if not cls.browser:
            raise AssertionError("chromium is not installed: run tools/install-deps.sh native")
        cls.tmp = tempfile.mkdtemp(prefix="thumbrix-catalogue-")
        designs = os.path.join(cls.tmp, "designs")
        for folder in SAMPLE_FOLDERS:
            shutil.copytree(os.path.join(ARGS.samples, folder), os.path.join(designs, folder))
        tricky = os.path.join(designs, "names")
        os.makedirs(tricky)
        shutil.copy(os.path.join(ARGS.samples, "pes", "libemb__Star.pes"), os.path.join(tricky, HOSTILE_NAMES[0]))
        shutil.copy(os.path.join(ARGS.samples, "dst", "libemb__Star.DST"), os.path.join(tricky, HOSTILE_NAMES[1]))
        with open(os.path.join(tricky, "damaged.jef"), "wb") as f:
            f.write(b"\x00" * 40)
        cls.page = os.path.join(cls.tmp, "catalogue", "index.html")
        os.makedirs(os.path.dirname(cls.page))
        report = os.path.join(cls.tmp, "report.json")
        run = subprocess.run([ARGS.thumbrix, "batch", designs, "-o", os.path.join(cls.tmp, "pictures"), "--size", "128",
                              "--jobs", "2", "--json", report, "--html", cls.page],
                             capture_output=True, text=True, timeout=120)
        # Damaged files make the run report a failure; the page is written all the same.
        if run.returncode not in (0, 1) or not os.path.exists(cls.page):
            raise AssertionError("batch failed: %s %s" % (run.stdout, run.stderr))
        with open(report, encoding="utf-8") as f:
            cls.report = json.load(f)
        cls.out = os.path.join(cls.tmp, "pictures")
        with open(cls.page, encoding="utf-8") as f:
            data = re.search(r'<script type="application/json" id="catalogue-data">(.*?)</script>', f.read(), re.S)
        cls.data = json.loads(data.group(1))

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "tmp"):
            shutil.rmtree(cls.tmp, ignore_errors=True)

    def browse(self, fragment, screenshot=None):
        url = "file://" + urllib.parse.quote(self.page) + ("#" + fragment if fragment else "")
        profile = tempfile.mkdtemp(dir=self.tmp)
        command = [self.browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                   "--user-data-dir=" + profile, "--virtual-time-budget=4000", "--window-size=1360,900",
                   "--hide-scrollbars"]
        command += ["--screenshot=" + screenshot] if screenshot else ["--dump-dom"]
        env = dict(os.environ, HOME=profile)
        run = subprocess.run(command + [url], capture_output=True, text=True, timeout=60, env=env)
        self.assertEqual(run.returncode, 0, run.stderr[-2000:])
        if screenshot:
            return None
        reader = CardReader()
        reader.feed(run.stdout)
        return reader

    # The report's entries as the page should show them: folder, name, size.
    def designs(self):
        rows = []
        for r in self.report["results"]:
            if r["status"] == "failed":
                continue
            picture = os.path.relpath(os.path.dirname(r["picture"]), self.out)
            rows.append({"folder": "" if picture == "." else picture, "name": os.path.basename(r["file"]),
                         "kind": r["kind"], "w": r["max_x"] - r["min_x"], "h": r["max_y"] - r["min_y"],
                         "stitches": r["stitch_count"], "colours": r["colour_count"]})
        return rows

    def by_key(self):
        return {(d["folder"], d["name"]): d for d in self.designs()}

    def cards(self, reader):
        """(folder, name) of every card in page order."""
        return [("" if folder == "(top folder)" else folder, name)
                for folder, names in reader.sections for name in names]

    def test_every_design_in_folders_by_name(self):
        reader = self.browse("twins=0")
        cards = self.cards(reader)
        self.assertEqual(sorted(cards), sorted((d["folder"], d["name"]) for d in self.designs()))
        folders = [f for f, _ in cards]
        self.assertEqual(folders, sorted(folders), "grouped by folder, folders by name")
        for folder in set(folders):
            names = [n for f, n in cards if f == folder]
            self.assertEqual(names, sorted(names, key=name_order), folder)

    def check_sort_and_hoop(self, fragment, key, descending, hoop, turn):
        reader = self.browse(fragment)
        cards = self.cards(reader)
        designs = self.by_key()
        w, h = hoop[0] * 10, hoop[1] * 10
        expected = {k for k, d in designs.items() if d["kind"] == "design" and
                    ((d["w"] <= w and d["h"] <= h) or (turn and d["w"] <= h and d["h"] <= w))}
        self.assertTrue(expected, "the hoop filter must leave some designs")
        self.assertLess(len(expected), len([d for d in designs.values() if d["kind"] == "design"]),
                        "the hoop filter must leave some designs out")
        self.assertEqual(sorted(cards), sorted(expected), fragment)
        for folder in {f for f, _ in cards}:
            values = [key(designs[(folder, n)]) for f, n in cards if f == folder]
            self.assertEqual(values, sorted(values, reverse=descending), fragment + " in " + folder)
        return expected

    def test_sort_by_stitches_within_a_hoop(self):
        self.check_sort_and_hoop("sort=stitches&hoop=100x100&twins=0", lambda d: d["stitches"], False, (100, 100), True)

    def test_turned_designs_fit_unless_turning_is_off(self):
        size = lambda d: (max(d["w"], d["h"]), min(d["w"], d["h"]))
        turned = self.check_sort_and_hoop("sort=-size&hoop=130x60&twins=0", size, True, (130, 60), True)
        upright = self.check_sort_and_hoop("sort=-size&hoop=130x60&turn=0&twins=0", size, True, (130, 60), False)
        self.assertLess(upright, turned, "some design fits only turned a quarter")

    def test_sort_by_colours_and_filter_by_name(self):
        reader = self.browse("sort=colours&q=STAR&twins=0")
        cards = self.cards(reader)
        designs = self.by_key()
        self.assertEqual(sorted(cards), sorted(k for k in designs if "star" in k[1].lower()))
        for folder in {f for f, _ in cards}:
            values = [designs[(folder, n)]["colours"] for f, n in cards if f == folder]
            self.assertEqual(values, sorted(values), folder)

    def test_hostile_names_are_text_and_damaged_files_are_listed(self):
        reader = self.browse("q=%3C&twins=0")
        names = [n for _, n in self.cards(reader)]
        for hostile in HOSTILE_NAMES:
            self.assertIn(hostile, names)
        for attribute in ("onerror", "onload"):
            self.assertNotIn(attribute, reader.attributes)
        self.assertNotIn("pwned", reader.title)
        damaged = [row for row in reader.failures if row and row[0] == "damaged.jef"]
        self.assertEqual(len(damaged), 1, reader.failures)
        self.assertEqual(damaged[0][1], "names")
        self.assertIn("cannot be displayed", damaged[0][2])

    # The page's own data, by (folder, name).
    def entries(self):
        return {(self.data["folders"][e["folder"]], e["name"]): e for e in self.data["entries"]}

    def test_twins_on_one_card_with_a_badge_per_format(self):
        folded = self.browse("")
        designs = self.by_key()
        cards = self.cards(folded)
        self.assertEqual(len(cards), len(folded.badges))
        shown = []  # every file on a card, once
        for (folder, name), badges in zip(cards, folded.badges):
            files = [tuple(title.rsplit("/", 1)) if "/" in title else ("", title) for _, title in badges]
            if not badges:
                files = [(folder, name)]
            else:
                self.assertIn((folder, name), files, "a card's badges include the file it shows")
                self.assertEqual([text for text, _ in badges],
                                 [os.path.splitext(n)[1][1:].upper() for _, n in files], "badges name the formats")
                self.assertTrue(all(designs[f]["kind"] == "design" for f in files), "pictures are never twins")
            shown += files
        self.assertEqual(sorted(shown), sorted(designs), "every file on exactly one card")
        self.assertLess(len(cards), len(designs))
        together = {f: i for i, badges in enumerate(folded.badges) for f in
                    (tuple(t.rsplit("/", 1)) if "/" in t else ("", t) for _, t in badges)}
        # Twins by name across the format folders, and by figures across names.
        for group in (["pes/libemb__Star.pes", "dst/libemb__Star.DST", "jef/libemb__Star.JEF", "exp/libemb__Star.EXP"],
                      ["pes/libemb__Embroidermodder.pes", "pes/embmod__Embroidermodder.PES",
                       "exp/embmod__Embroidermodder.EXP", "dst/libemb__Embroidermodder.dst"]):
            cards_of = {together.get(tuple(f.split("/"))) for f in group}
            self.assertEqual(len(cards_of), 1, group)
            self.assertNotIn(None, cards_of, group)
        # Apart, every file has a card of its own and no badges.
        apart = self.browse("twins=0")
        self.assertEqual(sorted(self.cards(apart)), sorted(designs))
        self.assertFalse(any(apart.badges))

    def check_sort_by_figure(self, fragment, field, descending):
        entries = self.entries()
        cards = self.cards(self.browse(fragment))
        self.assertEqual(sorted(cards), sorted(entries))
        for folder in {f for f, _ in cards}:
            values = [entries[(folder, n)].get(field, 0) for f, n in cards if f == folder]
            known = [v for v in values if v > 0]
            self.assertEqual(known, sorted(known, reverse=descending), fragment + " in " + folder)
            self.assertEqual(values, known + [0] * (len(values) - len(known)), "figures not known come last")
            unknown = [n for f, n in cards if f == folder and not entries[(folder, n)].get(field, 0)]
            self.assertEqual(unknown, sorted(unknown, key=name_order), "figures not known in name order")

    def test_sort_by_sewing_time_and_thread_used(self):
        self.check_sort_by_figure("sort=time&twins=0", "seconds", False)
        self.check_sort_by_figure("sort=-thread&twins=0", "metres", True)

    def test_uses_thread_by_colour_and_by_name(self):
        entries = self.entries()

        def distance(a, b):
            return sum((int(a[k:k + 2], 16) - int(b[k:k + 2], 16)) ** 2 for k in (1, 3, 5)) ** 0.5

        colour = "#ee1820"  # 1.7 from the red of libemb__Star.pes
        for tolerance in (3, 120):
            expected = {k for k, e in entries.items()
                        if any(distance(t["rgb"], colour) <= tolerance for t in e.get("threads", []))}
            cards = self.cards(self.browse("twins=0&thread=%%23ee1820&tol=%d" % tolerance))
            self.assertEqual(sorted(cards), sorted(expected), tolerance)
            self.assertTrue(expected)
        wider = {k for k, e in entries.items() if any(distance(t["rgb"], colour) <= 120 for t in e.get("threads", []))}
        self.assertLess(len(expected & wider), len(entries), "a colour leaves some designs out")

        def words_match(t, words):
            brand, name, number = (t.get(k, "").lower() for k in ("brand", "name", "number"))
            return all(w == number or w in brand or w in name for w in words)

        for query in ("red", "white"):
            expected = {k for k, e in entries.items() if any(words_match(t, [query]) for t in e.get("threads", []))}
            self.assertTrue(expected, query)
            cards = self.cards(self.browse("twins=0&thread=" + query))
            self.assertEqual(sorted(cards), sorted(expected), query)

    def test_screenshot(self):
        shot = ARGS.screenshot or os.path.join(self.tmp, "catalogue.png")
        self.browse("", screenshot=shot)
        self.assertGreater(os.path.getsize(shot), 10000)
        apart = os.path.splitext(shot)[0] + "-twins-apart.png"
        self.browse("twins=0", screenshot=apart)
        self.assertGreater(os.path.getsize(apart), 10000)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--thumbrix", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--screenshot", help="keep the page's screenshot here")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
