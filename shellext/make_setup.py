#!/usr/bin/env python3
"""Writes the setup scripts of the shell extensions into the output folder.

register-vorlen.cmd registers the DLLs beside it and imports
vorlen-associations.reg, which associates their classes with every accepted
file type (the property handler with those whose properties Windows does not
describe itself) and lists the preview handler; unregister-vorlen.cmd imports
vorlen-remove-associations.reg and unregisters the DLLs.

Thumbnails: both the provider (isolated, from a stream) and the extractor (in
the caller's process, from the file) are associated; Explorer asks the
provider first. "register-vorlen.cmd /extractor" then imports
vorlen-thumbnails-extractor.reg, which takes the provider's associations away
so that Explorer falls back to the extractor and its companion colour files.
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
APPROVED = r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Shell Extensions\Approved"
ASSOCIATIONS = r"HKEY_CLASSES_ROOT\SystemFileAssociations"
PREVIEW_HANDLERS = r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\PreviewHandlers"
PROPERTY_HANDLERS = (r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion"
                     r"\PropertySystem\PropertyHandlers")
DLLS = ["VorlenPS.dll", "VorlenCh.dll", "VorlenTh.dll", "VorlenTp.dll", "VorlenPv.dll",
        "VorlenPr.dll"]

# Handler key below ShellEx, class, description.
HANDLERS = [
    (r"PropertySheetHandlers\VorlenPS", PROPERTY_SHEET, "Vorlen Property Sheet Interface"),
    (r"ContextMenuHandlers\VorlenCh", CONTEXT_MENU, "Vorlen Context Menu Interface"),
    (IEXTRACTIMAGE, THUMBNAILS, "Vorlen Thumbnails Handler Interface"),
    (ITHUMBNAILPROVIDER, THUMBNAIL_PROVIDER, "Vorlen Thumbnail Provider"),
    (IPREVIEWHANDLER, PREVIEW_HANDLER, "Vorlen Preview Handler"),
]


# One property handler serves an extension: Windows' own stays for the picture
# types it describes itself, and vector pictures have no figures to give.
SYSTEM_PROPERTY_TYPES = set(".bmp .jpg .jpe .jpeg .jfif .png .tif .tiff .emf .wmf .cmx".split())
# Raster pictures whose pixel size the handler gives (System.Image.*).
PICTURE_TYPES = set(".pcx .psd .tga".split())

DESIGN_FIGURES = ("Thumbrix.Design.Width;Thumbrix.Design.Height;Thumbrix.Design.Stitches;"
                  "Thumbrix.Design.Colors;Thumbrix.Design.ThreadChanges")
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
             ".cmx .gt .inb .jpx .new .stc .tbf .zhs").split()
    numbered = [f".{letter}{n:02d}" for letter in "efu" for n in range(1, 37)]
    return plain + numbered


def write_reg(path, lines):
    text = "Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(lines) + "\r\n"
    path.write_bytes(b"\xff\xfe" + text.encode("utf-16-le"))


def write_cmd(path, lines):
    path.write_bytes(("\r\n".join(lines) + "\r\n").encode("ascii"))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_setup.py OUTPUT_FOLDER")
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)

    add, remove = [f"[{APPROVED}]"], []
    for _, clsid, description in HANDLERS:
        add.append(f'"{clsid}"="{description}"')
    add.append(f'"{PROPERTY_HANDLER}"="Vorlen Property Handler"')
    add.append("")
    for extension in accepted_extensions():
        for key, clsid, _ in HANDLERS:
            add += [f"[{ASSOCIATIONS}\\{extension}\\ShellEx\\{key}]", f'@="{clsid}"', ""]
            remove += [f"[-{ASSOCIATIONS}\\{extension}\\ShellEx\\{key}]", ""]
    for extension in property_extensions():
        figures = PICTURE_FIGURES if extension in PICTURE_TYPES else DESIGN_FIGURES
        add += [f"[{PROPERTY_HANDLERS}\\{extension}]", f'@="{PROPERTY_HANDLER}"', "",
                f"[{ASSOCIATIONS}\\{extension}]"]
        add += [f'"{name}"="{text.format(figures=figures)}"' for name, text in PROPERTY_LISTS]
        add.append("")
        remove += [f"[-{PROPERTY_HANDLERS}\\{extension}]", "", f"[{ASSOCIATIONS}\\{extension}]"]
        remove += [f'"{name}"=-' for name, _ in PROPERTY_LISTS]
        remove.append("")
    add += [f"[{PREVIEW_HANDLERS}]", f'"{PREVIEW_HANDLER}"="Vorlen Preview Handler"', ""]
    remove += [f"[{PREVIEW_HANDLERS}]", f'"{PREVIEW_HANDLER}"=-', ""]
    remove.append(f"[{APPROVED}]")
    for _, clsid, _ in HANDLERS:
        remove.append(f'"{clsid}"=-')
    remove.append(f'"{PROPERTY_HANDLER}"=-')
    write_reg(folder / "vorlen-associations.reg", add)
    write_reg(folder / "vorlen-remove-associations.reg", remove)

    extractor = []
    for extension in accepted_extensions():
        extractor += [f"[-{ASSOCIATIONS}\\{extension}\\ShellEx\\{ITHUMBNAILPROVIDER}]", ""]
    write_reg(folder / "vorlen-thumbnails-extractor.reg", extractor)

    register = ["@echo off",
                "rem Registers the Vorlen shell extensions beside this script and associates",
                "rem them with every file type they show. Run as administrator.",
                "rem With /extractor, Explorer draws thumbnails with the extractor in its own",
                "rem process (companion colour files used) instead of the isolated provider.",
                "setlocal",
                'set "HERE=%~dp0"']
    # "if errorlevel" rather than "||": some command interpreters run "||" after
    # GUI programs such as regsvr32 whatever their exit code.
    for dll in DLLS:
        register += [f'regsvr32 /s "%HERE%{dll}"', "if errorlevel 1 goto failed"]
    register += ['reg import "%HERE%vorlen-associations.reg"', "if errorlevel 1 goto failed",
                 'if /i not "%~1"=="/extractor" goto registered',
                 'reg import "%HERE%vorlen-thumbnails-extractor.reg"',
                 "if errorlevel 1 goto failed",
                 ":registered",
                 "echo Vorlen shell extensions registered.", "exit /b 0",
                 ":failed", "echo Registration failed. 1>&2", "exit /b 1"]
    write_cmd(folder / "register-vorlen.cmd", register)

    unregister = ["@echo off",
                  "rem Removes what register-vorlen.cmd added. Run as administrator.",
                  "setlocal",
                  'set "HERE=%~dp0"',
                  'reg import "%HERE%vorlen-remove-associations.reg"']
    unregister += [f'regsvr32 /u /s "%HERE%{dll}"' for dll in DLLS]
    unregister += ["echo Vorlen shell extensions removed.", "exit /b 0"]
    write_cmd(folder / "unregister-vorlen.cmd", unregister)


if __name__ == "__main__":
    main()
