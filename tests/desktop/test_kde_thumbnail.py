#!/usr/bin/env python3
"""The KDE thumbnail plugin, installed by `cmake --install` into a throw-away
prefix, makes thumbnails when loaded the way KIO's thumbnail worker loads it:
kde_thumbnail_probe (--probe) finds it among PreviewJob's thumbnailer
plugins through QT_PLUGIN_PATH, instantiates it and sends it requests, in an
offscreen Qt application with the session's XDG folders (where the installed
MIME package names our types)."""

import json
import os
import shutil
import unittest
from pathlib import Path

import desktop_support as ds

PLUGIN_ID = "thumbrix-thumbnail"
SIZE = 256
# One design of several families (sample folder, index).
DESIGNS = [("dst", 0), ("pes", 0), ("jef", 0), ("exp", 0), ("vp3", 0), ("hus", 0), ("xxx", 0), ("pcs", 0)]
DESIGN_CAP = 64 << 20  # bytes: the largest design file the readers load


class KdeThumbnail(unittest.TestCase):
    def setUp(self):
        ds.need(ds.ARGS.probe and Path(ds.ARGS.probe).is_file(),
                "KF5 KIO not found at configure time: no KDE plugin or probe (tools/install-deps.sh native)")
        self.Session = ds.TDesktopSession()
        self.addCleanup(self.Session.__exit__)
        root = self.Session.install()
        plugins = list(root.rglob(PLUGIN_ID + ".so"))
        self.assertEqual(len(plugins), 1, f"installed plugins: {plugins}")
        self.assertEqual(plugins[0].parent.parent.name, "kf5")
        self.assertEqual(plugins[0].parent.name, "thumbcreator")
        self.PluginPath = plugins[0].parent.parent.parent
        self.Program = root / "bin" / "thumbrix"
        self.Out = self.Session.Root / "out"
        self.Out.mkdir()

    def probe(self, files, size=SIZE):
        env = dict(QT_QPA_PLATFORM="offscreen", QT_PLUGIN_PATH=str(self.PluginPath),
                   XDG_RUNTIME_DIR=str(self.Session.Root))
        if "ASAN_OPTIONS" in os.environ:
            # Qt's leaks at start-up are suppressed by a frame that only the full stack shows (tools/lsan.supp).
            env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":fast_unwind_on_malloc=0"
        result = self.Session.run([ds.ARGS.probe, PLUGIN_ID, size, self.Out, *files], check=False, timeout=300,
                                  **env)
        self.assertEqual(result.returncode, 0, f"probe exited {result.returncode}\n{result.stdout}{result.stderr}")
        report = json.loads(result.stdout)
        self.assertIn(PLUGIN_ID, report["plugins"])
        self.assertTrue(report["default"], "Dolphin would not enable the plugin by default")
        return report["files"]

    def test_designs_of_several_families(self):
        files = []
        for folder, index in DESIGNS:
            source = ds.sample(folder, index)
            files.append(self.Session.Work / f"{folder}-{source.name}")
            shutil.copyfile(source, files[-1])
        for file, entry in zip(files, self.probe(files)):
            with self.subTest(file=file.name):
                self.assertTrue(entry["mime"].startswith("application/x-embroidery-"), entry)
                self.assertTrue(entry["routed"], entry)
                self.assertIn("png", entry, "no thumbnail")
                ds.check_thumbnail(self, entry["png"], SIZE)
                # The same picture as the freedesktop thumbnailer's, design filling the size.
                expected = self.Session.Work / (file.name + ".png")
                self.Session.run([self.Program, "thumbnail", "-s", SIZE, file, expected])
                width, height, rows, _ = ds.read_png(entry["png"])
                want_width, want_height, want_rows, _ = ds.read_png(expected)
                self.assertEqual((width, height), (want_width, want_height))
                self.assertEqual(max(width, height), SIZE)
                self.assertEqual([[p[:3] for p in row] for row in rows], want_rows)

    def test_requested_size_is_followed(self):
        design = self.Session.Work / "design.dst"
        shutil.copyfile(ds.sample("dst", 0), design)
        for size in (48, 512):
            with self.subTest(size=size):
                (entry,) = self.probe([design], size)
                width, height, _ = ds.check_thumbnail(self, entry["png"], size)
                self.assertEqual(max(width, height), size)

    def test_nothing_for_damaged_or_oversized_files(self):
        cases = {
            "text.dst": b"not a design\n",
            "empty.pes": b"",
            "truncated.pes": ds.sample("pes", 0).read_bytes()[:40],
            "garbage.jef": bytes(range(256)) * 8,
        }
        files = []
        for name, data in cases.items():
            files.append(self.Session.Work / name)
            files[-1].write_bytes(data)
        # A valid design grown past the cap (sparse: no disk written): refused unread.
        big = self.Session.Work / "oversized.dst"
        shutil.copyfile(ds.sample("dst", 0), big)
        os.truncate(big, DESIGN_CAP + 1)
        files.append(big)
        for file, entry in zip(files, self.probe(files)):
            with self.subTest(file=file.name):
                self.assertNotIn("png", entry, "a thumbnail for a damaged file")
        self.assertEqual(list(self.Out.iterdir()), [])

    def test_regression_fixtures_do_not_crash_it(self):
        fixtures = sorted(p for p in (Path(ds.ARGS.source_dir) / "tests/fixtures/regressions").iterdir()
                          if p.is_file() and p.suffix != ".md")
        self.assertTrue(fixtures)
        entries = self.probe(fixtures)
        self.assertEqual([e["file"] for e in entries], [str(p) for p in fixtures])


if __name__ == "__main__":
    ds.run_tests(KdeThumbnail)
