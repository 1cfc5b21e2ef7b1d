#!/usr/bin/env python3
"""Writes the setup scripts of the shell extensions into the output folder.

register-vorlen.cmd registers the three DLLs beside it and imports
vorlen-associations.reg, which associates their classes with every accepted
file type; unregister-vorlen.cmd imports vorlen-remove-associations.reg and
unregisters the DLLs.
"""
import sys
from pathlib import Path

PROPERTY_SHEET = "{0FF93D12-E888-426A-932A-46267C17DFB3}"
CONTEXT_MENU = "{5E0A6B5A-0D97-4ECE-A0B2-159F00D57012}"
THUMBNAILS = "{1D8FB111-F9FF-4362-B3B8-E7D897C1A837}"
IEXTRACTIMAGE = "{BB2E617C-0920-11d1-9A0B-00C04FC2D6C1}"
APPROVED = r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Shell Extensions\Approved"
ASSOCIATIONS = r"HKEY_CLASSES_ROOT\SystemFileAssociations"
DLLS = ["VorlenPS.dll", "VorlenCh.dll", "VorlenTh.dll"]

# Handler key below ShellEx, class, description.
HANDLERS = [
    (r"PropertySheetHandlers\VorlenPS", PROPERTY_SHEET, "Vorlen Property Sheet Interface"),
    (r"ContextMenuHandlers\VorlenCh", CONTEXT_MENU, "Vorlen Context Menu Interface"),
    (IEXTRACTIMAGE, THUMBNAILS, "Vorlen Thumbnails Handler Interface"),
]


def accepted_extensions():
    """The extensions the extensions show, in the order of the accepted-extension table."""
    plain = (".pec .pes .pe2 .dat .exy .fxy .uxy .bro .phc .xxx .stx .tap .jef .je2 .sew .exp "
             ".ex2 .ksm .pcs .pc2 .pcm .dsb .dst .dsz .10o .hus .sh2 .t03 .t01 .t04 .t05 .shv "
             ".vip .vi2 .emd .vof .phb .csd .art .emb .bmp .jpg .jpe .jpeg .jfi .jfif .pcx .png "
             ".psd .tga .tif .tiff .vxf .vp3 .m1 .m2 .m3 .mit .9mm .max .pcq .pcd .emf .wmf "
             ".cmx").split()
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
    add.append("")
    for extension in accepted_extensions():
        for key, clsid, _ in HANDLERS:
            add += [f"[{ASSOCIATIONS}\\{extension}\\ShellEx\\{key}]", f'@="{clsid}"', ""]
            remove += [f"[-{ASSOCIATIONS}\\{extension}\\ShellEx\\{key}]", ""]
    remove.append(f"[{APPROVED}]")
    for _, clsid, _ in HANDLERS:
        remove.append(f'"{clsid}"=-')
    write_reg(folder / "vorlen-associations.reg", add)
    write_reg(folder / "vorlen-remove-associations.reg", remove)

    register = ["@echo off",
                "rem Registers the Vorlen shell extensions beside this script and associates",
                "rem them with every file type they show. Run as administrator.",
                "setlocal",
                'set "HERE=%~dp0"']
    # "if errorlevel" rather than "||": some command interpreters run "||" after
    # GUI programs such as regsvr32 whatever their exit code.
    for dll in DLLS:
        register += [f'regsvr32 /s "%HERE%{dll}"', "if errorlevel 1 goto failed"]
    register += ['reg import "%HERE%vorlen-associations.reg"', "if errorlevel 1 goto failed",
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
