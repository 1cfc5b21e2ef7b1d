#!/usr/bin/env python3
"""The installed thumbnailer entry: it names the installed program by its
absolute path, claims exactly the types of the MIME package, and its Exec
line makes thumbnails when run the way a thumbnail factory runs it (reduced
PATH, %s %u %o substituted, the input given as a file:// URI)."""

import configparser
import json
import math
import shlex
import shutil
import unittest
import xml.etree.ElementTree as ET

import desktop_support as ds

# (sample folder, index, name the copy gets, size). A name with a space and a
# '#' checks that the URI is decoded.
GOOD = [
    ("dst", 0, "my design #1.dst", 128),
    ("pes", 0, None, 256),
    ("exy", 0, None, 48),
]


def read_entry(path):
    parser = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str
    parser.read(path)
    return parser["Thumbnailer Entry"]


def package_types(path):
    ns = "{http://www.freedesktop.org/standards/shared-mime-info}"
    return {t.get("type") for t in ET.parse(path).getroot().iter(ns + "mime-type")}


def factory_command(exec_line, size, uri, path, output):
    """Expands Exec the way thumbnail factories do: split first, then each
    field code replaced inside its argument."""
    codes = {"%s": str(size), "%u": uri, "%i": str(path), "%o": str(output), "%%": "%"}
    argv = []
    for word in shlex.split(exec_line):
        for code, value in codes.items():
            word = word.replace(code, value)
        argv.append(word)
    return argv


class ThumbnailerEntry(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.Session = ds.TDesktopSession()
        cls.Prefix = cls.Session.install()
        cls.Entry = read_entry(cls.Prefix / "share" / "thumbnailers" / "thumbrix.thumbnailer")

    @classmethod
    def tearDownClass(cls):
        cls.Session.__exit__()

    def test_entry_names_the_installed_program_and_our_types(self):
        program = self.Prefix / "bin" / "thumbrix"
        self.assertEqual(self.Entry["TryExec"], str(program))
        argv = shlex.split(self.Entry["Exec"])
        self.assertEqual(argv[0], str(program))
        self.assertEqual(argv[1:], ["thumbnail", "-s", "%s", "%u", "%o"])
        types = [t for t in self.Entry["MimeType"].split(";") if t]
        self.assertEqual(len(types), len(set(types)))
        self.assertEqual(set(types), package_types(self.Prefix / "share" / "mime" / "packages" / "thumbrix-embroidery.xml"))

    def test_exec_makes_thumbnails(self):
        for folder, index, name, size in GOOD:
            source = ds.sample(folder, index)
            with self.subTest(sample=source.name, size=size):
                path = self.Session.Work / (name or source.name)
                shutil.copyfile(source, path)
                output = self.Session.Work / "thumbnail.png"
                self.Session.run(factory_command(self.Entry["Exec"], size, ds.file_uri(path), path, output))
                width, height, _ = ds.check_thumbnail(self, output, size)
                # The picture keeps the design's proportions: its short side is
                # within a few pixels (rounding, margin) of what they give.
                info = json.loads(self.Session.run([self.Prefix / "bin" / "thumbrix", "info", "--json", path]).stdout)
                design = (info["max_x"] - info["min_x"]) / (info["max_y"] - info["min_y"])
                long_side, short_side = max(width, height), min(width, height)
                self.assertEqual(width >= height, design >= 1, f"{width}x{height} picture of a design {design:.2f}:1")
                expected = long_side * min(design, 1 / design)
                self.assertLessEqual(abs(short_side - expected), 4 + 0.05 * long_side,
                                     f"{width}x{height} picture of a design {design:.2f}:1")
                output.unlink()
                path.unlink()

    def test_exec_fails_without_output_for_what_it_cannot_preview(self):
        # A file with a design extension but no design in it, and a file that
        # is not there at all.
        broken = self.Session.Work / "broken.dst"
        broken.write_bytes(b"not a design\n")
        for path in (broken, self.Session.Work / "missing.pes"):
            with self.subTest(file=path.name):
                output = self.Session.Work / "thumbnail.png"
                result = self.Session.run(factory_command(self.Entry["Exec"], 128, ds.file_uri(path), path, output),
                                          check=False)
                self.assertNotEqual(result.returncode, 0)
                self.assertFalse(output.exists())


if __name__ == "__main__":
    ds.run_tests(ThumbnailerEntry)
