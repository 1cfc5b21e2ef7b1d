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

vorlen-associations.nsh holds the same entries as macros for the installer
(installer/thumbrix.nsi), so that the installer and the scripts cannot drift
apart.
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
             ".cmx .zxy .sst .spx .t09 .100 .gt .inb .jpx .new .stc .tbf .zhs").split()
    numbered = [f".{letter}{n:02d}" for letter in "efu" for n in range(1, 37)]
    return plain + numbered


def association_groups():
    """What the associations add, in order: (key, owned, [(name, text)]).

    An owned key is ours alone and removed whole; in a shared key only our
    values are removed. The name "@" is the key's default value.
    """
    groups = [(APPROVED, False, [(clsid, description) for _, clsid, description in HANDLERS] +
               [(PROPERTY_HANDLER, "Vorlen Property Handler")])]
    for extension in accepted_extensions():
        for key, clsid, _ in HANDLERS:
            groups.append((f"{ASSOCIATIONS}\\{extension}\\ShellEx\\{key}", True, [("@", clsid)]))
    for extension in property_extensions():
        figures = PICTURE_FIGURES if extension in PICTURE_TYPES else DESIGN_FIGURES
        groups.append((f"{PROPERTY_HANDLERS}\\{extension}", True, [("@", PROPERTY_HANDLER)]))
        groups.append((f"{ASSOCIATIONS}\\{extension}", False,
                       [(name, text.format(figures=figures)) for name, text in PROPERTY_LISTS]))
    groups.append((PREVIEW_HANDLERS, False, [(PREVIEW_HANDLER, "Vorlen Preview Handler")]))
    return groups


def removal_groups():
    """The groups in the order they are removed: the approved list last."""
    groups = association_groups()
    return groups[1:] + groups[:1]


def reg_name(name):
    return "@" if name == "@" else f'"{name}"'


def association_lines():
    lines = []
    for key, _, values in association_groups():
        lines.append(f"[{key}]")
        lines += [f'{reg_name(name)}="{text}"' for name, text in values]
        lines.append("")
    return lines


def removal_lines():
    lines = []
    for key, owned, values in removal_groups():
        if owned:
            lines.append(f"[-{key}]")
        else:
            lines.append(f"[{key}]")
            lines += [f"{reg_name(name)}=-" for name, _ in values]
        lines.append("")
    return lines[:-1]


# Keys of Windows' own that hold our entries: the installer's macros never
# remove them, nor what lies above them, even when they are left empty.
STOP_KEYS = {"HKEY_CLASSES_ROOT", f"{ASSOCIATIONS}", PREVIEW_HANDLERS, PROPERTY_HANDLERS, APPROVED,
             r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion"}
NSIS_ROOTS = {"HKEY_CLASSES_ROOT": "HKCR", "HKEY_LOCAL_MACHINE": "HKLM"}


# Windows' keys that hold our entries, deepest first. Every Windows has them,
# but a bare system may not: the installer notes which ones it creates, and
# removes those when they are empty again.
WINDOWS_KEYS = [APPROVED, APPROVED.rpartition("\\")[0], PREVIEW_HANDLERS, PROPERTY_HANDLERS,
                PROPERTY_HANDLERS.rpartition("\\")[0], ASSOCIATIONS]


def nsis_key(key):
    root, _, path = key.partition("\\")
    return f'{NSIS_ROOTS[root]} "{path}"'


def nsis_lines():
    """The installer's macros that write and remove the associations: the same
    entries as the .reg files, so that both cannot drift apart. Removing also
    takes away the parent keys that are left empty (created for our entries)."""
    lines = ["; Written by shellext/make_setup.py: the associations of the shell extensions.",
             "!macro ThumbrixWriteAssociations"]
    for key, _, values in association_groups():
        lines += [f'  WriteRegStr {nsis_key(key)} "{"" if name == "@" else name}" "{text}"'
                  for name, text in values]
    lines += ["!macroend", "", "!macro ThumbrixRemoveAssociations"]
    parents = []
    for key, owned, values in removal_groups():
        if owned:
            lines.append(f"  DeleteRegKey {nsis_key(key)}")
        else:
            lines += [f'  DeleteRegValue {nsis_key(key)} "{"" if name == "@" else name}"'
                      for name, _ in values]
            parents.append(key)
        # The key's own parents that we may have created, below Windows' keys.
        parent = key
        while parent and parent not in STOP_KEYS:
            parent = parent.rpartition("\\")[0]
            if parent not in STOP_KEYS:
                parents.append(parent)
    parents = [key for key in parents if key not in STOP_KEYS]
    # Deepest first, each once.
    seen = set()
    for parent in sorted(parents, key=lambda k: (-k.count("\\"), k)):
        if parent not in seen:
            seen.add(parent)
            lines.append(f"  DeleteRegKey /ifempty {nsis_key(parent)}")
    lines += ["!macroend", "",
              "; OUT gets a 1 for each of Windows' keys that is missing, a 0 for each there.",
              "!macro ThumbrixNoteWindowsKeys OUT", '  StrCpy ${OUT} ""']
    for key in WINDOWS_KEYS:
        lines += ["  ClearErrors", f"  EnumRegKey $0 {nsis_key(key)} 0", "  ${If} ${Errors}",
                  '    StrCpy ${OUT} "${OUT}1"', "  ${Else}", '    StrCpy ${OUT} "${OUT}0"',
                  "  ${EndIf}"]
    lines += ["!macroend", "", "; Removes the keys that FLAGS (from ThumbrixNoteWindowsKeys) notes as",
              "; created, when they are empty.", "!macro ThumbrixRemoveWindowsKeys FLAGS"]
    for index, key in enumerate(WINDOWS_KEYS):
        lines += [f"  StrCpy $0 ${{FLAGS}} 1 {index}", "  ${If} $0 == 1",
                  f"    DeleteRegKey /ifempty {nsis_key(key)}", "  ${EndIf}"]
    lines += ["!macroend", "", "!macro ThumbrixUseExtractor"]
    lines += [f"  DeleteRegKey {nsis_key(key)}" for key in provider_keys()]
    lines += ["!macroend", ""]
    return lines


def provider_keys():
    """The thumbnail provider's associations, which the extractor's choice removes."""
    return [f"{ASSOCIATIONS}\\{extension}\\ShellEx\\{ITHUMBNAILPROVIDER}"
            for extension in accepted_extensions()]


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

    write_reg(folder / "vorlen-associations.reg", association_lines())
    write_reg(folder / "vorlen-remove-associations.reg", removal_lines())
    (folder / "vorlen-associations.nsh").write_bytes(
        ("\r\n".join(nsis_lines())).encode("ascii"))

    extractor = []
    for key in provider_keys():
        extractor += [f"[-{key}]", ""]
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
