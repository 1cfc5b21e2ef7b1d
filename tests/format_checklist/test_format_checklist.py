#!/usr/bin/env python3
"""Every format the registry knows has what adding a format takes besides its
translator (CONTRIBUTING.md, "Adding a format"): a MIME type in the desktop
package, an entry in the Windows setup table, a file-type icon and a fuzz
target.

  test_format_checklist.py FORMAT_TABLE SOURCE_DIR

FORMAT_TABLE is the program that prints the registry (format_table.cpp)."""

import importlib.util
import re
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

KINDS = ["Design", "Raster", "Vector", "Outline", "CrossStitch", "Archive"]
# Kinds whose types the desktop package declares; the desktop knows the
# pictures' own types.
DESKTOP_KINDS = {"Design", "Outline", "CrossStitch"}


def load_module(path):
    found = importlib.util.spec_from_file_location(path.stem, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


class Registry:
    """The registry as format_table prints it: (extension, code, kind, icon, accepted)."""

    def __init__(self, program):
        text = subprocess.run([program], check=True, capture_output=True, text=True).stdout
        self.rows = []
        for line in text.splitlines():
            ext, code, kind, icon, accepted = line.split("\t")
            self.rows.append((ext, int(code), KINDS[int(kind)], int(icon), accepted == "1"))

    def accepted(self, kinds=None):
        return {ext for ext, _, kind, _, ok in self.rows if ok and (kinds is None or kind in kinds)}

    def code_of(self, ext):
        return next((code for e, code, *_ in self.rows if e == ext and code != 0), 0)


class FormatChecklist(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.source = Path(SOURCE_DIR)
        cls.registry = Registry(FORMAT_TABLE)

    def test_registry_lists_formats(self):
        self.assertGreater(len(self.registry.accepted()), 100)

    def test_every_accepted_design_has_its_mime_type(self):
        tree = ElementTree.parse(self.source / "desktop" / "thumbrix-embroidery.xml")
        globs = {g.get("pattern")[1:] for g in tree.iter("{http://www.freedesktop.org/standards/shared-mime-info}glob")}
        wanted = self.registry.accepted(DESKTOP_KINDS)
        self.assertEqual(sorted(wanted - globs), [], "no glob in desktop/make_desktop_files.py")
        self.assertEqual(sorted(globs - wanted), [], "globbed but not previewed as a design")

    def test_every_accepted_extension_has_its_setup_entry(self):
        setup = load_module(self.source / "shellext" / "make_setup.py")
        listed = set(setup.accepted_extensions())
        accepted = self.registry.accepted()
        self.assertEqual(sorted(accepted - listed), [], "missing in shellext/make_setup.py")
        self.assertEqual(sorted(listed - accepted), [], "in shellext/make_setup.py but not accepted")
        associated = {key.split("\\")[1] for _, key, *_ in setup.association_entries()
                      if key.startswith(setup.ASSOCIATIONS + "\\")}
        self.assertEqual(sorted(accepted - associated), [], "accepted but never associated")

    def test_every_listed_extension_has_its_icon(self):
        icons = load_module(self.source / "resources" / "make_icons.py").ICONS
        for ext, _, _, icon, _ in self.registry.rows:
            if icon:
                with self.subTest(extension=ext):
                    self.assertIn(icon, icons, "no such icon in resources/make_icons.py")

    def test_every_format_has_its_fuzz_target(self):
        text = (self.source / "fuzz" / "fuzz_preview.cpp").read_text()
        table = re.search(r"kExtensions\[\]\s*=\s*\{(.*?)\};", text, re.S)
        self.assertIsNotNone(table, "no extension table in fuzz/fuzz_preview.cpp")
        fuzzed = re.findall(r'"(\.[^"]+)"', table.group(1))
        for ext in fuzzed:
            with self.subTest(fuzzed=ext):
                self.assertNotEqual(self.registry.code_of(ext), 0, "fuzzed extension the registry does not know")
        covered = {self.registry.code_of(ext) for ext in fuzzed}
        for ext, code, _, _, accepted in self.registry.rows:
            if code and accepted:  # the others are never drawn
                with self.subTest(extension=ext):
                    self.assertTrue(code in covered, "no extension of this format in fuzz/fuzz_preview.cpp")


if __name__ == "__main__":
    FORMAT_TABLE, SOURCE_DIR = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=1)
