#!/usr/bin/env python3
"""Writes the association table and the setup scripts of the shell extensions.

  make_setup.py OUTPUT_FOLDER TABLE_FILE

The table (TABLE_FILE, C++ initialisers) lists every registry entry that
associates the classes with the accepted file types; vorlen-setup.exe, built
with it, writes and removes them for both register-vorlen.cmd and the
installer (installer/thumbrix.nsi), so that the two cannot drift apart.

register-vorlen.cmd registers the DLLs beside it and runs "vorlen-setup.exe
associate", which associates their classes with every accepted file type (the
property handler with those whose properties Windows does not describe
itself) and lists the preview handler; unregister-vorlen.cmd runs
"vorlen-setup.exe dissociate" and unregisters the DLLs.

A file type has one thumbnail handler, one preview handler and one property
handler. Such an entry ("handler" in the table) is written only where the
type has none or already ours; for the pictures Windows shows itself it is not
in the table at all. The property lists of a type ("detail") follow its
property handler. Entries under names of our own ("own value", "own key") are
added and removed whatever else the key holds.

Thumbnails: both the provider (isolated, from a stream) and the extractor (in
the caller's process, from the file) are associated; Explorer asks the
provider first. "register-vorlen.cmd /extractor" leaves the provider's
associations out (and takes them away), so that Explorer falls back to the
extractor and its companion colour files.
"""
import sys
from pathlib import Path

PROPERTY_SHEET = "{0FF93D12-E888-426A-932A-46267C17DFB3}"
CONTEXT_MENU = "{5E0A6B5A-0D97-4ECE-A0B2-159F00D57012}"
THUMBNAILS = "{1D8FB111-F9FF-4362-B3B8-E7D897C1A837}"
THUMBNAIL_PROVIDER = "{7C3E2A91-54D6-4B0F-9E21-6A8D3F5B1C47}"
PREVIEW_HANDLER = "{B5E8D3C2-71A4-4F96-8C3D-0E2B94A6F158}"
PROPERTY_HANDLER = "{3A6F0C58-9D21-4E7B-B4A3-1F85C2E06D94}"
IEXTRACTIMAGE = "{BB2E617C-0920-11d1-9A0B-00C04FC2D6C1}"
ITHUMBNAILPROVIDER = "{E357FCCD-A995-4576-B01F-234630154E96}"
IPREVIEWHANDLER = "{8895b1c6-b41f-4c1c-a562-0d564250836f}"
# Keys below HKEY_LOCAL_MACHINE; ASSOCIATIONS below HKEY_LOCAL_MACHINE\Software\Classes.
APPROVED = r"Software\Microsoft\Windows\CurrentVersion\Shell Extensions\Approved"
ASSOCIATIONS = r"SystemFileAssociations"
PREVIEW_HANDLERS = r"Software\Microsoft\Windows\CurrentVersion\PreviewHandlers"
PROPERTY_HANDLERS = r"Software\Microsoft\Windows\CurrentVersion\PropertySystem\PropertyHandlers"
DLLS = ["VorlenPS.dll", "VorlenCh.dll", "VorlenTh.dll", "VorlenTp.dll", "VorlenPv.dll",
        "VorlenPr.dll"]

# Handler key below ShellEx, class, description, kind (see above).
HANDLERS = [
    (r"PropertySheetHandlers\VorlenPS", PROPERTY_SHEET, "Vorlen Property Sheet Interface", "OwnKey"),
    (r"ContextMenuHandlers\VorlenCh", CONTEXT_MENU, "Vorlen Context Menu Interface", "OwnKey"),
    (IEXTRACTIMAGE, THUMBNAILS, "Vorlen Thumbnails Handler Interface", "Handler"),
    (ITHUMBNAILPROVIDER, THUMBNAIL_PROVIDER, "Vorlen Thumbnail Provider", "Handler"),
    (IPREVIEWHANDLER, PREVIEW_HANDLER, "Vorlen Preview Handler", "Handler"),
]

# The pictures Windows draws, previews and describes itself: none of its
# single handlers is ever ours.
WINDOWS_PICTURES = set(".bmp .jpg .jpe .jpeg .jfif .png .tif .tiff .emf .wmf".split())
# One property handler serves an extension: Windows' own stays for the picture
# types it describes itself, and vector pictures have no figures to give.
SYSTEM_PROPERTY_TYPES = WINDOWS_PICTURES | {".cmx"}
# Raster pictures whose pixel size the handler gives (System.Image.*).
PICTURE_TYPES = set(".pcx .psd .tga".split())

DESIGN_FIGURES = ("Thumbrix.Design.Width;Thumbrix.Design.Height;Thumbrix.Design.Stitches;"
                  "Thumbrix.Design.Colors;Thumbrix.Design.ThreadChanges;Thumbrix.Design.SewingTime;"
                  "Thumbrix.Design.ThreadLength")
PICTURE_FIGURES = "System.Image.Dimensions;System.Image.BitDepth"
# The property lists of a file type: Details pane, tooltip, Properties' Details page.
PROPERTY_LISTS = [
    ("PreviewDetails", "prop:{figures};System.Size;System.DateModified"),
    ("InfoTip", "prop:System.ItemTypeText;{figures};System.Size"),
    ("FullDetails", "prop:System.PropGroup.Description;{figures};System.PropGroup.FileSystem;"
                    "System.ItemNameDisplay;System.ItemTypeText;System.ItemFolderPathDisplay;"
                    "System.Size;System.DateCreated;System.DateModified"),
]


def property_extensions():
    """The accepted extensions that get the property handler."""
    return [e for e in accepted_extensions() if e not in SYSTEM_PROPERTY_TYPES]


def accepted_extensions():
    """The extensions the extensions show, in the order of the accepted-extension table."""
    plain = (".pec .pes .pe2 .dat .exy .fxy .uxy .bro .phc .xxx .stx .tap .jef .je2 .sew .exp "
             ".ex2 .ksm .pcs .pc2 .pcm .dsb .dst .dsz .10o .hus .sh2 .t03 .t01 .t04 .t05 .shv "
             ".vip .vi2 .emd .vof .phb .csd .art .emb .bmp .jpg .jpe .jpeg .jfi .jfif .pcx .png "
             ".psd .tga .tif .tiff .vxf .vp3 .m1 .m2 .m3 .mit .9mm .max .pcq .pcd .emf .wmf "
             ".cmx .zxy .sst .spx .t09 .100 .gt .inb .jpx .new .stc .tbf .zhs .pmv").split()
    numbered = [f".{letter}{n:02d}" for letter in "efu" for n in range(1, 37)]
    return plain + numbered


def association_entries():
    """The table, in the order it is written: (root, key, value name, text, kind, provider).

    root is "Machine" (HKEY_LOCAL_MACHINE) or "Classes" (its Software\\Classes);
    the value name None is the key's default value.
    """
    entries = [("Machine", APPROVED, clsid, description, "OwnValue", False)
               for _, clsid, description, _ in HANDLERS]
    entries.append(("Machine", APPROVED, PROPERTY_HANDLER, "Vorlen Property Handler", "OwnValue", False))
    for extension in accepted_extensions():
        for key, clsid, _, kind in HANDLERS:
            if kind == "Handler" and extension in WINDOWS_PICTURES:
                continue
            entries.append(("Classes", f"{ASSOCIATIONS}\\{extension}\\ShellEx\\{key}", None, clsid, kind,
                            clsid == THUMBNAIL_PROVIDER))
    for extension in property_extensions():
        figures = PICTURE_FIGURES if extension in PICTURE_TYPES else DESIGN_FIGURES
        entries.append(("Machine", f"{PROPERTY_HANDLERS}\\{extension}", None, PROPERTY_HANDLER, "Handler",
                        False))
        entries += [("Classes", f"{ASSOCIATIONS}\\{extension}", name, text.format(figures=figures),
                     "Detail", False) for name, text in PROPERTY_LISTS]
    entries.append(("Machine", PREVIEW_HANDLERS, PREVIEW_HANDLER, "Vorlen Preview Handler", "OwnValue",
                    False))
    return entries


def cxx_text(text):
    return "nullptr" if text is None else 'L"' + text.replace("\\", "\\\\") + '"'


def table_lines():
    lines = ["// Written by shellext/make_setup.py: the associations of the shell extensions.",
             "// {root, key, value name, text, kind, thumbnail provider}"]
    for root, key, name, text, kind, provider in association_entries():
        lines.append(f"{{TRoot::{root}, {cxx_text(key)}, {cxx_text(name)}, {cxx_text(text)}, "
                     f"TEntryKind::{kind}, {'true' if provider else 'false'}}},")
    return lines


def write_cmd(path, lines):
    path.write_bytes(("\r\n".join(lines) + "\r\n").encode("ascii"))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_setup.py OUTPUT_FOLDER TABLE_FILE")
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    table = Path(sys.argv[2])
    table.parent.mkdir(parents=True, exist_ok=True)
    table.write_text("\n".join(table_lines()) + "\n")

    register = ["@echo off",
                "rem Registers the Vorlen shell extensions beside this script and associates",
                "rem them with every file type they show. Run as administrator.",
                "rem A file type's thumbnail, preview or property handler of another program",
                "rem stays, unless /takeover is given: then ours replaces it, and",
                "rem unregister-vorlen.cmd puts it back.",
                "rem With /extractor, Explorer draws thumbnails with the extractor in its own",
                "rem process (companion colour files used) instead of the isolated provider.",
                "setlocal",
                'set "HERE=%~dp0"']
    # "if errorlevel" rather than "||": some command interpreters run "||" after
    # GUI programs such as regsvr32 whatever their exit code.
    for dll in DLLS:
        register += [f'regsvr32 /s "%HERE%{dll}"', "if errorlevel 1 goto failed"]
    register += ['"%HERE%vorlen-setup.exe" associate %*', "if errorlevel 1 goto failed",
                 "echo Vorlen shell extensions registered.", "exit /b 0",
                 ":failed", "echo Registration failed. 1>&2", "exit /b 1"]
    write_cmd(folder / "register-vorlen.cmd", register)

    unregister = ["@echo off",
                  "rem Removes what register-vorlen.cmd added. Run as administrator.",
                  "setlocal",
                  'set "HERE=%~dp0"',
                  '"%HERE%vorlen-setup.exe" dissociate']
    unregister += [f'regsvr32 /u /s "%HERE%{dll}"' for dll in DLLS]
    unregister += ["echo Vorlen shell extensions removed.", "exit /b 0"]
    write_cmd(folder / "unregister-vorlen.cmd", unregister)


if __name__ == "__main__":
    main()
