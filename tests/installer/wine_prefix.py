#!/usr/bin/env python3
"""Reads a Wine prefix's registry files and drive C for the installer test.

  wine_prefix.py snapshot PREFIX OUT.json
      the registry (keys and values of system.reg and user.reg) and the files
      below drive_c, to compare with later
  wine_prefix.py same BEFORE.json PREFIX
      fails, naming each one, when a key, value or file differs from BEFORE
  wine_prefix.py pending PREFIX
      prints the file operations waiting for the next restart, one a line
  wine_prefix.py seeds
      prints the handlers of Windows and of another program that the test
      plants before installing, one a line: registry view (64 or 32), the key
      where Wine keeps it in that view, value name ("@" for the default value),
      data, separated by tabs
  wine_prefix.py seeded PREFIX WITH32
      fails unless every planted handler is still there as planted
  wine_prefix.py path PREFIX
      prints the system PATH
  wine_prefix.py installed PREFIX FOLDER VERSION WITH32
      fails unless every entry of the association table (shellext/make_setup.py)
      that is free of planted handlers is in the registry (64-bit view; the
      32-bit view too when WITH32 is 1), every installed file is in FOLDER (a
      path below drive_c, e.g. "Program Files/Thumbrix") and the Apps &
      features entry is complete
"""
import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "shellext"))
import make_setup  # noqa: E402  the association table

DLLS = ["VorlenPS.dll", "VorlenCh.dll", "VorlenTh.dll", "VorlenTp.dll", "VorlenPv.dll",
        "VorlenPr.dll"]
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Thumbrix"

# What Windows and another program hold before Thumbrix comes: Windows' photo
# thumbnail, preview and property handlers of .jpg and .png, another program's
# property handler and property list of .dat; in both registry views.
SHELLEX = r"HKCR\SystemFileAssociations\{}\ShellEx\{}"
PROPERTY_HANDLER = r"HKLM\Software\Microsoft\Windows\CurrentVersion\PropertySystem\PropertyHandlers\{}"
SEEDS = [
    (SHELLEX.format(".jpg", make_setup.ITHUMBNAILPROVIDER), "", "{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}"),
    (SHELLEX.format(".jpg", make_setup.IPREVIEWHANDLER), "", "{FFE2A43C-56B9-4bf5-9A79-CC6D4285608A}"),
    (SHELLEX.format(".png", make_setup.ITHUMBNAILPROVIDER), "", "{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}"),
    (SHELLEX.format(".png", make_setup.IPREVIEWHANDLER), "", "{FFE2A43C-56B9-4bf5-9A79-CC6D4285608A}"),
    (PROPERTY_HANDLER.format(".jpg"), "", "{a38b883c-1682-497e-97b0-0a3a9e801682}"),
    (PROPERTY_HANDLER.format(".png"), "", "{a38b883c-1682-497e-97b0-0a3a9e801682}"),
    (PROPERTY_HANDLER.format(".dat"), "", "{11111111-2222-3333-4444-555555555555}"),
    (r"HKCR\SystemFileAssociations\.dat", "PreviewDetails", "prop:System.Size"),
]

# What Wine itself changes between two runs, whatever the programs do: its
# own bookkeeping of time zones, fonts, devices, recently run programs and the
# temporary folder.
NOISE_KEY_PREFIXES = [
    r"hklm\system\currentcontrolset\control\timezoneinformation",
    r"hklm\software\microsoft\windows nt\currentversion\fonts",
    r"hklm\software\microsoft\windows nt\currentversion\networkcards",
    r"hklm\software\wine\fonts",
    r"hklm\hardware",
    r"hklm\system\currentcontrolset\enum",
    r"hklm\system\currentcontrolset\control\class",
    r"hklm\system\currentcontrolset\control\deviceclasses",
    r"hklm\system\currentcontrolset\services",
    r"hkcu\software\wine\fonts",
    r"hkcu\software\microsoft\windows\currentversion\explorer",
    r"hklm\software\microsoft\windows\currentversion\explorer",
    r"hkcu\software\wine\mshtml",
    # Wine's console host makes it when a console program (vorlen-setup.exe)
    # first runs; Windows has it from the start.
    r"hkcu\console",
]
NOISE_FILE_PREFIXES = ["users/", "windows/temp/", "windows/logs/", "windows/inf/",
                       "windows/system32/spool/", "programdata/microsoft/windows/"]


def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x":
                j = i + 2
                while j < len(text) and j < i + 6 and text[j] in "0123456789abcdefABCDEF":
                    j += 1
                out.append(chr(int(text[i + 2:j], 16)))
                i = j
                continue
            out.append({"n": "\n", "r": "\r", "t": "\t", "0": "\0"}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    # Characters beyond 16 bits come as two escaped halves.
    return "".join(out).encode("utf-16-le", "surrogatepass").decode("utf-16-le", "replace")


def split_value(line):
    """'"name"=data' or '@=data' into (name, data)."""
    if line.startswith("@="):
        return "", line[2:]
    i, name = 1, []
    while i < len(line):
        if line[i] == "\\":
            name.append(line[i:i + 2])
            i += 2
            continue
        if line[i] == '"':
            break
        name.append(line[i])
        i += 1
    return unescape("".join(name)), line[i + 2:]


def parse_data(data):
    if data.startswith('"') and data.endswith('"'):
        return unescape(data[1:-1])
    if data.startswith("str(") and '"' in data:
        return unescape(data[data.index('"') + 1:-1])
    return data


def read_hive(path, root):
    """{key (lower case, with root): {value name (lower case): data}}."""
    keys = {}
    current = None
    pending = ""
    for raw in path.read_text(encoding="utf-8", errors="replace").splitlines():
        line = pending + raw
        if line.endswith("\\") and current is not None and not line.startswith("["):
            pending = line[:-1].strip()
            continue
        pending = ""
        if line.startswith("["):
            name = line[1:line.rindex("]")]
            current = (root + "\\" + unescape(name)).lower()
            keys.setdefault(current, {})
        elif current is not None and (line.startswith('"') or line.startswith("@=")):
            name, data = split_value(line)
            keys[current][name.lower()] = parse_data(data)
    return keys


def registry(prefix):
    keys = read_hive(Path(prefix) / "system.reg", "HKLM")
    keys.update(read_hive(Path(prefix) / "user.reg", "HKCU"))
    return keys


def link_target(values):
    """The key a symbolic-link key (Wine's shared keys) points at, or None."""
    data = values.get("symboliclinkvalue", "")
    if not data.startswith("hex(6):"):
        return None
    raw = bytes(int(b, 16) for b in data[7:].replace(" ", "").split(",") if b)
    target = raw.decode("utf-16-le").lower()
    machine = "\\registry\\machine\\"
    return "hklm\\" + target[len(machine):] if target.startswith(machine) else None


def resolve(keys, key):
    """`key` (lower case) with every symbolic link on its way followed."""
    for _ in range(16):
        parts = key.split("\\")
        for end in range(2, len(parts) + 1):
            target = link_target(keys.get("\\".join(parts[:end]), {}))
            if target:
                key = "\\".join([target] + parts[end:])
                break
        else:
            return key
    return key


def files(prefix):
    root = Path(prefix) / "drive_c"
    found = []
    for folder, dirs, names in os.walk(root):
        relative = os.path.relpath(folder, root).replace(os.sep, "/")
        relative = "" if relative == "." else relative + "/"
        found += [(relative + d + "/").lower() for d in dirs]
        found += [(relative + n).lower() for n in names]
    return sorted(found)


def noise_key(key):
    return any(key.startswith(p) for p in NOISE_KEY_PREFIXES)


def noise_file(name):
    return any(name.startswith(p) for p in NOISE_FILE_PREFIXES)


def snapshot(prefix, out):
    Path(out).write_text(json.dumps({"registry": registry(prefix), "files": files(prefix)}))


def same(before_file, prefix):
    before = json.loads(Path(before_file).read_text())
    now = {"registry": registry(prefix), "files": files(prefix)}
    problems = []
    old, new = before["registry"], now["registry"]
    for key in sorted(set(old) | set(new)):
        if noise_key(key):
            continue
        if key not in new:
            problems.append(f"key removed: {key}")
        elif key not in old:
            problems.append(f"key left behind: {key}")
        else:
            for name in sorted(set(old[key]) | set(new[key])):
                if old[key].get(name) != new[key].get(name):
                    problems.append(f"value changed: {key} [{name or '@'}]: "
                                    f"{old[key].get(name)!r} -> {new[key].get(name)!r}")
    for name in sorted(set(before["files"]) ^ set(now["files"])):
        if not noise_file(name):
            state = "left behind" if name in now["files"] else "removed"
            problems.append(f"file {state}: {name}")
    for problem in problems:
        print(f"    {problem}")
    return not problems


def table_entries():
    """(key, value name, text) of the association table that the planted
    handlers leave free, roots shortened: a Handler held by another's value is
    not ours, nor are the Details that follow it."""
    planted = {(key.lower(), name.lower()) for key, name, _ in SEEDS}
    entries, handler_free = [], True
    for root, key, name, text, kind, _ in make_setup.association_entries():
        full = ("HKCR\\" if root == "Classes" else "HKLM\\") + key
        free = (full.lower(), (name or "").lower()) not in planted
        if kind == "Handler":
            handler_free = free
        if free and (kind != "Detail" or handler_free):
            entries.append((full, name or "", text))
    return entries


def candidates(key, view):
    """Where Wine keeps `key` (HKCR\\... or HKLM\\...) in the 64-bit or 32-bit view."""
    if key.startswith("HKCR\\"):
        rest = key[5:]
        if view == 64:
            return ["HKLM\\Software\\Classes\\" + rest]
        return ["HKLM\\Software\\Classes\\Wow6432Node\\" + rest, "HKLM\\Software\\Classes\\" + rest]
    if view == 64:
        return [key]
    return [key.replace("HKLM\\Software\\", "HKLM\\Software\\Wow6432Node\\", 1)]


def value_in(keys, key, name, view):
    """The values `name` of `key` (HKCR\\... or HKLM\\...) wherever Wine keeps it in `view`."""
    return [keys[k].get(name.lower()) for k in
            (resolve(keys, c.lower()) for c in candidates(key, view)) if k in keys]


def seeded(prefix, with32):
    keys = registry(prefix)
    problems = []
    for view in [64, 32] if with32 == "1" else [64]:
        for key, name, text in SEEDS:
            found = value_in(keys, key, name, view)
            if text not in found:
                problems.append(f"{view}-bit view: {key} [{name or '@'}] is {found!r}, expected {text!r}")
    for problem in problems:
        print(f"    {problem}")
    return not problems


def system_path(prefix):
    return registry(prefix).get(r"hklm\system\currentcontrolset\control\session manager\environment",
                                {}).get("path", "")


def installed(prefix, folder, version, with32):
    keys = registry(prefix)
    problems = []
    views = [64, 32] if with32 == "1" else [64]
    entries = table_entries()
    for view in views:
        for key, name, text in entries:
            found = value_in(keys, key, name, view)
            if text not in found:
                problems.append(f"{view}-bit view: {key} [{name or '@'}] is {found!r}, "
                                f"expected {text!r}")
    print(f"    {len(entries)} association entries checked in {len(views)} registry view(s)")

    uninstall = keys.get(UNINSTALL_KEY.lower(), {})
    windows_folder = "C:\\" + folder.replace("/", "\\")
    expected = {"displayname": "Thumbrix", "displayversion": version, "publisher": "Thumbrix",
                "installlocation": windows_folder,
                "uninstallstring": f'"{windows_folder}\\uninstall.exe"',
                "quietuninstallstring": f'"{windows_folder}\\uninstall.exe" /S'}
    for name, text in expected.items():
        if uninstall.get(name) != text:
            problems.append(f"Apps & features {name} is {uninstall.get(name)!r}, expected {text!r}")
    size = uninstall.get("estimatedsize", "")
    if not size.startswith("dword:") or int(size[6:], 16) < 1000:
        problems.append(f"Apps & features EstimatedSize is {size!r} (KB, the files' size)")

    root = Path(prefix) / "drive_c" / folder
    wanted = DLLS + ["thumbrix.propdesc", "vorlen-setup.exe", "uninstall.exe", "bin/thumbrix.exe"]
    if with32 == "1":
        wanted += [f"x86/{name}" for name in DLLS + ["thumbrix.propdesc", "vorlen-setup.exe"]]
    present = sorted(p.relative_to(root).as_posix() for p in root.rglob("*") if p.is_file())
    for name in sorted(set(wanted) ^ set(present)):
        state = "missing" if name in wanted else "unexpected"
        problems.append(f"file {state}: {folder}/{name}")
    print(f"    {len(wanted)} installed files checked")

    for problem in problems:
        print(f"    {problem}")
    return not problems


def pending(prefix):
    key = r"hklm\system\currentcontrolset\control\session manager"
    data = registry(prefix).get(key, {}).get("pendingfilerenameoperations", "")
    if data.startswith("hex(7):"):
        raw = bytes(int(b, 16) for b in data[7:].replace(" ", "").split(",") if b)
        for name in raw.decode("utf-16-le").split("\0"):
            print(name)
    elif data:
        print(data)


def main():
    sys.stdout.reconfigure(errors="backslashreplace")
    command, args = sys.argv[1], sys.argv[2:]
    if command == "snapshot":
        snapshot(*args)
        return 0
    if command == "same":
        return 0 if same(*args) else 1
    if command == "pending":
        pending(*args)
        return 0
    if command == "installed":
        return 0 if installed(*args) else 1
    if command == "seeds":
        for view in (64, 32):
            for key, name, text in SEEDS:
                print(f"{view}\t{candidates(key, view)[0]}\t{name or '@'}\t{text}")
        return 0
    if command == "seeded":
        return 0 if seeded(*args) else 1
    if command == "path":
        print(system_path(*args))
        return 0
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
