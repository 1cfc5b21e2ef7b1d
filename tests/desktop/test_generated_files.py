#!/usr/bin/env python3
"""The committed MIME package, thumbnailer entry template and KDE plugin
metadata are what desktop/make_desktop_files.py writes from its tables."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import desktop_support as ds


class GeneratedFiles(unittest.TestCase):
    def test_committed_files_are_up_to_date(self):
        desktop = Path(ds.ARGS.source_dir) / "desktop"
        with tempfile.TemporaryDirectory(prefix="thumbrix-desktop-") as out:
            subprocess.run([sys.executable, desktop / "make_desktop_files.py", out], check=True)
            written = sorted(p.relative_to(out).as_posix() for p in Path(out).rglob("*") if p.is_file())
            self.assertEqual(written, ["kde/thumbrix-thumbnail.json", "thumbrix-embroidery.xml",
                                       "thumbrix.thumbnailer.in"])
            for name in written:
                with self.subTest(file=name):
                    fresh = (Path(out) / name).read_text() == (desktop / name).read_text()
                    self.assertTrue(fresh, f"desktop/{name} is stale: run desktop/make_desktop_files.py")


if __name__ == "__main__":
    ds.run_tests(GeneratedFiles)
