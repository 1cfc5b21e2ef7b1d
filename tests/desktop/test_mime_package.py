#!/usr/bin/env python3
"""The installed shared-mime-info package: update-mime-database accepts it,
and the desktop's own type detection (xdg-mime, answering through GIO) names
our types for real design files, by extension and by content."""

import shutil
import unittest

import desktop_support as ds

# (sample folder, index, name the copy gets, expected type). The copies with
# no or a foreign extension are found by their leading bytes alone.
CASES = [
    ("dst", 0, None, "application/x-embroidery-dst"),
    ("pes", 0, None, "application/x-embroidery-pes"),  # upper-case .PES
    ("u01", 0, None, "application/x-embroidery-uxy"),
    ("exy", 0, "design.E12", "application/x-embroidery-exy"),
    ("vp3", 0, None, "application/x-embroidery-vp3"),
    ("dst", 1, "design", "application/x-embroidery-dst"),
    ("pes", 1, "design.bin", "application/x-embroidery-pes"),
    ("pec", 0, "design", "application/x-embroidery-pec"),
    ("spx", 0, None, "application/x-embroidery-spx"),  # .spx is Speex audio's too: the magic decides
    ("spx", 0, "design", "application/x-embroidery-spx"),
    ("zxy", 0, None, "application/x-embroidery-zxy"),
]


class MimePackage(unittest.TestCase):
    def test_samples_get_our_types(self):
        ds.need_tools("xdg-mime", "gio", "update-mime-database")
        with ds.TDesktopSession() as session:
            session.install()
            for folder, index, name, expected in CASES:
                source = ds.sample(folder, index)
                with self.subTest(sample=source.name, name=name):
                    target = session.Work / (name or source.name)
                    shutil.copyfile(source, target)
                    # xdg-mime asks GIO on GNOME; its generic fallback,
                    # file(1), knows no shared-mime-info package.
                    result = session.run(["xdg-mime", "query", "filetype", target], XDG_CURRENT_DESKTOP="GNOME")
                    self.assertEqual(result.stdout.strip(), expected)
                    target.unlink()


if __name__ == "__main__":
    ds.run_tests(MimePackage)
