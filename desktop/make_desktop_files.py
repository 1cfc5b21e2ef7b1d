#!/usr/bin/env python3
"""Writes the shared-mime-info package, the thumbnailer entry template and the
KDE thumbnail plugin's metadata for the design files thumbrix previews. Run it after changing the tables below; the
test suite checks that the committed files are up to date.

The thumbnailer entry is a template: installing fills in @THUMBRIX_EXECUTABLE@
with the absolute path of the installed program, since thumbnail factories
may run thumbnailers with a reduced PATH."""

import json
import sys
from pathlib import Path

# (type name, comment, glob patterns, magic rules as (offset, string)).
# Numbered families (.e01 ... .e36 and the like) are spelled out so that only
# the extensions we preview are claimed.
NUMBERED = lambda letter: [f"*.{letter}{n:02d}" for n in range(1, 37)]

DESIGNS = [
    ("dst", "Tajima embroidery design", ["*.dst"], [(0, "LA:")]),
    ("tap", "Tajima TAP embroidery design", ["*.tap"], []),
    ("exy", "Tajima EXY embroidery design", ["*.exy"] + NUMBERED("e"), []),
    ("t01", "Tajima T01 embroidery design", ["*.t01"], []),
    ("pes", "Brother PES embroidery design", ["*.pes"], [(0, "#PES")]),
    ("pec", "Brother PEC embroidery design", ["*.pec"], [(0, "#PEC0001")]),
    ("phc", "Brother PHC embroidery design", ["*.phc"], []),
    ("phb", "Brother PHB embroidery design", ["*.phb"], []),
    ("pe2", "Brother PE2 embroidery design", ["*.pe2"], []),
    ("dsb", "Barudan DSB embroidery design", ["*.dsb"], []),
    ("uxy", "Barudan U-series embroidery design", ["*.uxy"] + NUMBERED("u"), []),
    ("dat", "Barudan DAT embroidery design", ["*.dat"], []),
    ("t03", "Barudan T03 embroidery design", ["*.t03"], []),
    ("dsz", "ZSK DSZ embroidery design", ["*.dsz"], []),
    ("fxy", "ZSK F-series embroidery design", ["*.fxy"] + NUMBERED("f"), []),
    ("t04", "ZSK T04 embroidery design", ["*.t04"], []),
    ("t05", "ZSK T05 embroidery design", ["*.t05"], []),
    ("exp", "Melco EXP embroidery design", ["*.exp"], []),
    ("stx", "Data-Stitch STX embroidery design", ["*.stx"], []),
    ("ksm", "Pfaff KSM embroidery design", ["*.ksm"], []),
    ("10o", "Toyota 10O embroidery design", ["*.10o"], []),
    ("100", "Toyota 100 embroidery design", ["*.100"], []),
    ("t09", "Pfaff T09 embroidery design", ["*.t09"], []),
    ("zxy", "ZSK ZXY embroidery design", ["*.zxy"], []),
    ("sst", "Sunstar SST embroidery design", ["*.sst"], []),
    ("spx", "SPX embroidery design", ["*.spx"], [(0, "%spx%")]),
    ("pcs", "Pfaff PCS embroidery design", ["*.pcs"], []),
    ("pcm", "Pfaff PCM embroidery design", ["*.pcm"], []),
    ("pc2", "Pfaff PC2 embroidery design", ["*.pc2"], []),
    ("vi2", "Pfaff VI2 embroidery design", ["*.vi2"], []),
    ("pcq", "Pfaff PCQ embroidery design", ["*.pcq"], []),
    ("pcd", "Pfaff PCD embroidery design", ["*.pcd"], []),
    ("max", "Pfaff MAX embroidery design", ["*.max"], []),
    ("9mm", "Pfaff 9MM embroidery design", ["*.9mm"], []),
    ("pmv", "Pfaff PMV stitch pattern", ["*.pmv"], []),
    ("vp3", "Pfaff VP3 embroidery design", ["*.vp3"], [(0, "%vsm%")]),
    ("hus", "Husqvarna HUS embroidery design", ["*.hus"], []),
    ("vip", "Husqvarna VIP embroidery design", ["*.vip"], []),
    ("shv", "Husqvarna SHV embroidery design", ["*.shv"], []),
    ("sh2", "Husqvarna SH2 embroidery design", ["*.sh2"], []),
    ("sew", "Janome SEW embroidery design", ["*.sew"], []),
    ("jef", "Janome JEF embroidery design", ["*.jef"], []),
    ("je2", "Janome JE2 embroidery design", ["*.je2"], []),
    ("emd", "Elna EMD embroidery design", ["*.emd"], []),
    ("xxx", "Compucon XXX embroidery design", ["*.xxx"], []),
    ("csd", "Singer CSD embroidery design", ["*.csd"], []),
    ("m1", "Juki M1 embroidery design", ["*.m1"], []),
    ("m2", "Juki M2 embroidery design", ["*.m2"], []),
    ("m3", "Juki M3 embroidery design", ["*.m3"], []),
    ("mit", "Mitsubishi MIT embroidery design", ["*.mit"], []),
    ("bro", "Bits & Volts BRO embroidery design", ["*.bro"], []),
    ("ex2", "Bernina EX2 embroidery design", ["*.ex2"], []),
    ("art", "Bernina ART embroidery design", ["*.art"], []),
    ("emb", "Wilcom EMB embroidery design", ["*.emb"], []),
    ("gt", "Gold Thread GT embroidery design", ["*.gt"], []),
    ("inb", "Inbro INB embroidery design", ["*.inb"], []),
    ("jpx", "Janome JPX embroidery design", ["*.jpx"], []),
    ("new", "Ameco NEW embroidery design", ["*.new"], []),
    ("stc", "Gunold STC embroidery design", ["*.stc"], [(0, "DESIGN:")]),
    ("tbf", "Tajima TBF embroidery design", ["*.tbf"], [(128, "LA:")]),
    ("zhs", "Zeng Hsing ZHS embroidery design", ["*.zhs"], []),
]

HOST_FILES = [
    ("application/x-vorlen-outline", "Vorlen outline", ["*.vof"], []),
    ("application/x-vorlen-crossstitch", "Vorlen cross-stitch design", ["*.vxf"], [(5, "Vorlen CrossStitch")]),
]

# Extensions that other programs use as well: a lower glob weight lets their
# own registered types win where both claim a file.
SHARED_EXTENSIONS = {"dat", "art", "max", "m1", "m2", "m3", "emb", "csd", "exp", "mit", "tap", "sst", "spx", "100",
                     "gt", "jpx", "new", "stc", "pmv"}


def all_types():
    for name, comment, globs, magic in DESIGNS:
        yield f"application/x-embroidery-{name}", comment, globs, magic, name in SHARED_EXTENSIONS
    for mime, comment, globs, magic in HOST_FILES:
        yield mime, comment, globs, magic, False


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def mime_package():
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">']
    for mime, comment, globs, magic, shared in all_types():
        lines.append(f'  <mime-type type="{mime}">')
        lines.append(f"    <comment>{escape(comment)}</comment>")
        lines.append('    <generic-icon name="image-x-generic"/>')
        for pattern in globs:
            weight = ' weight="20"' if shared else ""
            lines.append(f'    <glob pattern="{pattern}"{weight}/>')
        if magic:
            lines.append('    <magic priority="50">')
            for offset, value in magic:
                lines.append(f'      <match type="string" offset="{offset}" value="{escape(value)}"/>')
            lines.append("    </magic>")
        lines.append("  </mime-type>")
    lines.append("</mime-info>")
    return "\n".join(lines) + "\n"


def thumbnailer_entry_template():
    types = ";".join(mime for mime, *_ in all_types())
    return ("[Thumbnailer Entry]\n"
            "TryExec=@THUMBRIX_EXECUTABLE@\n"
            "Exec=@THUMBRIX_EXECUTABLE@ thumbnail -s %s %u %o\n"
            f"MimeType={types};\n")


def kde_plugin_metadata():
    """The metadata compiled into the KDE thumbnail plugin: the MIME types KIO
    hands it and the name Dolphin lists among its preview plugins."""
    metadata = {
        "CacheThumbnail": True,
        "KPlugin": {
            "MimeTypes": [mime for mime, *_ in all_types()],
            "Name": "Embroidery designs (Thumbrix)",
        },
    }
    return json.dumps(metadata, indent=4) + "\n"


# The generated files, by path under desktop/.
FILES = {
    "thumbrix-embroidery.xml": mime_package,
    "thumbrix.thumbnailer.in": thumbnailer_entry_template,
    "kde/thumbrix-thumbnail.json": kde_plugin_metadata,
}


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
    for name, make in FILES.items():
        (out / name).parent.mkdir(parents=True, exist_ok=True)
        (out / name).write_text(make())


if __name__ == "__main__":
    main()
