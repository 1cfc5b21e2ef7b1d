#!/usr/bin/env python3
"""A real freedesktop thumbnail client makes thumbnails of design files
through the installed thumbnailer entry (--client tumbler or gnome), headless,
in a throw-away session:

- tumbler: tumblerd started by D-Bus activation on a private session bus
  (dbus-run-session); it finds the entry through XDG_DATA_DIRS.
- gnome: GNOME's thumbnail factory runs every thumbnailer in a bubblewrap
  sandbox that shows it only /usr of the host, so the build is installed
  with prefix /usr/local into a staging folder, which is bound over
  /usr/local in a private mount namespace of the test (nothing on the host
  changes). Where no such namespace can be made the factory can still be
  asked whether it has a thumbnailer for our types, which is checked alone.
"""

import hashlib
import json
import os
import shutil
import subprocess
import unittest
from pathlib import Path

import desktop_support as ds

CLIENTS = Path(__file__).resolve().parent / "thumbnail_clients.py"

# The designs asked for (sample folder, index, name of the copy).
DESIGNS = [
    ("dst", 0, "star design.dst"),
    ("pes", 1, None),
]
NORMAL = 128  # the "normal" thumbnail size


class ThumbnailClient(unittest.TestCase):
    def setUp(self):
        self.Session = ds.TDesktopSession()
        self.addCleanup(self.Session.__exit__)
        self.Uris = []
        for folder, index, name in DESIGNS:
            source = ds.sample(folder, index)
            target = self.Session.Work / (name or source.name)
            shutil.copyfile(source, target)
            self.Uris.append(ds.file_uri(target))
        broken = self.Session.Work / "broken.dst"
        broken.write_bytes(b"not a design\n")
        self.Broken = ds.file_uri(broken)

    def cached_thumbnail(self, uri):
        name = hashlib.md5(uri.encode()).hexdigest() + ".png"
        return self.Session.Cache / "thumbnails" / "normal" / name

    def check_cached(self, uri):
        path = self.cached_thumbnail(uri)
        _, _, texts = ds.check_thumbnail(self, path, NORMAL)
        self.assertEqual(texts.get("Thumb::URI"), uri)

    def test_tumbler(self):
        ds.need_tools("dbus-run-session", "update-mime-database")
        ds.need(Path("/usr/share/dbus-1/services/org.xfce.Tumbler.Thumbnailer1.service").exists(),
                "tumbler is not installed")
        self.Session.install()
        result = self.Session.run(["dbus-run-session", "--", "/usr/bin/python3", "-B", CLIENTS, "tumbler", "normal",
                                   *self.Uris, self.Broken], timeout=180)
        report = json.loads(result.stdout)
        self.assertIn("application/x-embroidery-dst", report["supported"])
        self.assertTrue(report["finished"], result.stderr)
        self.assertEqual(sorted(report["ready"]), sorted(self.Uris), f"errors: {report['errors']}")
        self.assertEqual([e["uris"] for e in report["errors"]], [[self.Broken]])
        for uri in self.Uris:
            with self.subTest(uri=uri):
                self.check_cached(uri)
        self.assertFalse(self.cached_thumbnail(self.Broken).exists())

    def test_gnome(self):
        ds.need_tools("bwrap", "update-mime-database")
        ds.need(subprocess.run(["/usr/bin/python3", "-c", "import gi; gi.require_version('GnomeDesktop', '3.0')"],
                               capture_output=True).returncode == 0, "no GnomeDesktop 3.0 typelib")
        stage = self.Session.Root / "stage"
        self.Session.install(prefix="/usr/local", destdir=stage)
        probe = subprocess.run(["bwrap", "--dev-bind", "/", "/", "--bind", stage / "usr/local", "/usr/local",
                                "--", "/bin/true"], capture_output=True, text=True)
        if probe.returncode != 0:
            # Without the namespace the staged program is not at the path the
            # entry names: install a second time into a plain prefix, where the
            # factory at least finds the entry for our types.
            self.Session.install()
            result = self.Session.run(["/usr/bin/python3", "-B", CLIENTS, "gnome-lookup", *self.Uris])
            for entry in json.loads(result.stdout):
                self.assertTrue(entry["can_thumbnail"], entry)
            self.skipTest("the factory finds our thumbnailer but cannot run it here: bubblewrap cannot make "
                          "a mount namespace: " + probe.stderr.strip())
        # A sanitizer build's leak checker needs ptrace, which the factory's
        # sandbox forbids; the other desktop tests check the program for leaks.
        asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        result = self.Session.run(["bwrap", "--dev-bind", "/", "/", "--bind", stage / "usr/local", "/usr/local",
                                   "--", "/usr/bin/python3", "-B", CLIENTS, "gnome", *self.Uris, self.Broken],
                                  XDG_DATA_DIRS="/usr/local/share:/usr/share", ASAN_OPTIONS=asan, timeout=180)
        report = {entry["uri"]: entry for entry in json.loads(result.stdout)}
        for uri in self.Uris:
            with self.subTest(uri=uri):
                entry = report[uri]
                self.assertTrue(entry["type"].startswith("application/x-embroidery-"), entry)
                self.assertTrue(entry["can_thumbnail"], entry)
                self.assertEqual(entry.get("thumbnail"), str(self.cached_thumbnail(uri)), entry)
                self.check_cached(uri)
        self.assertIn("error", report[self.Broken])
        self.assertFalse(self.cached_thumbnail(self.Broken).exists())


if __name__ == "__main__":
    ds.run_tests(ThumbnailClient)
