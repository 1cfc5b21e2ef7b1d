"""Helpers shared by the Linux desktop tests: the command line every test
takes, a throw-away desktop session (HOME and XDG folders in a temporary
folder), installing the build into it, picking samples and checking PNG
files."""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import zlib
from pathlib import Path

SKIP_EXIT = 77  # ctest's SKIP_RETURN_CODE for these tests

# Filled in by run_tests() from the command line.
ARGS = argparse.Namespace(build_dir=None, source_dir=None, samples=None, cmake="cmake", client=None, probe=None)


def on_ci():
    return os.environ.get("CI", "").lower() in ("1", "true", "yes")


def need(condition, reason):
    """Skips the current test when `condition` is false; on CI, where every
    tool is installed by tools/install-deps.sh, fails it instead."""
    if condition:
        return
    if on_ci():
        raise AssertionError(reason)
    raise unittest.SkipTest(reason)


def need_tools(*names):
    missing = [n for n in names if shutil.which(n, path=SYSTEM_PATH) is None]
    need(not missing, "missing " + ", ".join(missing) + " (tools/install-deps.sh native)")


# Thumbnail factories run thumbnailers with a reduced PATH; so do the tests,
# which also keeps the build folder out of it.
SYSTEM_PATH = "/usr/bin:/bin"


def samples_dir():
    return Path(os.environ.get("THUMBRIX_SAMPLES") or ARGS.samples)


def sample(folder, index=0):
    """The `index`-th sample (sorted by name) of one format folder."""
    files = sorted(p for p in (samples_dir() / folder).glob("*") if p.is_file())
    need(len(files) > index, f"no sample {index} in {samples_dir() / folder}")
    return files[index]


def file_uri(path):
    return "file://" + urllib.parse.quote(str(Path(path).resolve()))


class TDesktopSession:
    """A temporary folder holding HOME and the XDG folders of one test; the
    real HOME and the system's folders are never written. Removed on exit."""

    def __init__(self):
        self.Root = Path(tempfile.mkdtemp(prefix="thumbrix-desktop-"))
        self.Home = self.Root / "home"
        self.DataHome = self.Root / "data-home"
        self.Cache = self.Root / "cache"
        self.Config = self.Root / "config"
        self.Work = self.Root / "work"
        for d in (self.Home, self.DataHome, self.Cache, self.Config, self.Work):
            d.mkdir()
        self.DataDirs = ["/usr/share"]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.Root, ignore_errors=True)

    def env(self, **extra):
        """A clean environment for the session: system PATH, the session's
        HOME and XDG folders, the data folders in front of /usr/share."""
        env = {
            "PATH": SYSTEM_PATH,
            "HOME": str(self.Home),
            "LANG": "C.UTF-8",
            "XDG_DATA_HOME": str(self.DataHome),
            "XDG_DATA_DIRS": ":".join(str(d) for d in self.DataDirs),
            "XDG_CACHE_HOME": str(self.Cache),
            "XDG_CONFIG_HOME": str(self.Config),
            "GSETTINGS_BACKEND": "memory",
        }
        # Sanitizer builds keep their settings (suppressions) in the programs we start.
        for key, value in os.environ.items():
            if key.endswith("SAN_OPTIONS"):
                env[key] = value
        env.update(extra)
        return env

    def run(self, argv, check=True, timeout=120, **extra_env):
        result = subprocess.run([str(a) for a in argv], env=self.env(**extra_env), cwd=self.Work,
                                capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(map(str, argv))} exited {result.returncode}\n"
                                 f"stdout: {result.stdout}\nstderr: {result.stderr}")
        return result

    def install(self, prefix=None, destdir=None):
        """Installs the build (`cmake --install`) under `prefix` (default: a
        fresh folder in the session), staged under `destdir` when given, puts
        its share/ in front of the data folders and updates its MIME database.
        Returns the folder the files are in (destdir + prefix)."""
        prefix = Path(prefix) if prefix else self.Root / "prefix"
        env = dict(os.environ, DESTDIR=str(destdir)) if destdir else None
        result = subprocess.run([ARGS.cmake, "--install", ARGS.build_dir, "--prefix", str(prefix)],
                                capture_output=True, text=True, env=env)
        if result.returncode != 0:
            raise AssertionError(f"cmake --install failed (is the thumbrix target built?):\n"
                                 f"{result.stdout}{result.stderr}")
        root = Path(str(destdir) + str(prefix)) if destdir else prefix
        self.DataDirs.insert(0, root / "share")
        self.update_mime_database(root / "share" / "mime")
        return root

    def update_mime_database(self, folder):
        need_tools("update-mime-database")
        result = self.run(["update-mime-database", folder])
        if result.stderr.strip():
            raise AssertionError(f"update-mime-database complained:\n{result.stderr}")


def read_png(path):
    """Decodes an 8-bit, non-interlaced PNG (what thumbnailers write; palette
    pictures as red, green, blue) with
    every chunk's CRC checked. Returns (width, height, rows of pixel tuples,
    text chunks as a dict)."""
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path}: not a PNG")
    pos, chunks = 8, []
    while pos < len(data):
        if pos + 12 > len(data):
            raise AssertionError(f"{path}: truncated chunk")
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if len(body) != length or zlib.crc32(kind + body) != crc:
            raise AssertionError(f"{path}: bad {kind!r} chunk")
        chunks.append((kind, body))
        pos += 12 + length
    if not chunks or chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        raise AssertionError(f"{path}: chunks out of order")
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    palette = b"".join(body for kind, body in chunks if kind == b"PLTE")
    if colour == 3 and (not palette or len(palette) % 3):
        raise AssertionError(f"{path}: palette picture without a valid palette")
    if depth != 8 or channels is None or interlace != 0 or width == 0 or height == 0:
        raise AssertionError(f"{path}: unexpected PNG layout (depth {depth}, colour {colour}, interlace {interlace})")
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    stride = width * channels
    if len(raw) != height * (stride + 1):
        raise AssertionError(f"{path}: pixel data has {len(raw)} bytes, want {height * (stride + 1)}")
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
            elif kind != 0:
                raise AssertionError(f"{path}: bad filter {kind} on row {y}")
        if colour == 3:
            if max(line) * 3 >= len(palette):
                raise AssertionError(f"{path}: palette index beyond the palette on row {y}")
            rows.append([tuple(palette[3 * i:3 * i + 3]) for i in line])
        else:
            rows.append([tuple(line[x:x + channels]) for x in range(0, stride, channels)])
        previous = line
    texts = {}
    for kind, body in chunks:
        if kind == b"tEXt" and b"\0" in body:
            key, value = body.split(b"\0", 1)
            texts[key.decode("latin-1")] = value.decode("latin-1")
    return width, height, rows, texts


def check_thumbnail(testcase, path, size):
    """A thumbnail of a design: a valid PNG within size x size that shows
    more than one colour (the design on its background)."""
    testcase.assertTrue(Path(path).is_file(), f"no thumbnail at {path}")
    width, height, rows, texts = read_png(path)
    testcase.assertLessEqual(width, size)
    testcase.assertLessEqual(height, size)
    colours = {pixel for row in rows for pixel in row}
    testcase.assertGreater(len(colours), 1, f"{path} is a plain {width}x{height} picture")
    return width, height, texts


def run_tests(case):
    """Parses the common arguments and runs `case` (only its test_CLIENT
    with --client CLIENT); exits 0 when all passed,
    SKIP_EXIT when every test skipped, 1 otherwise."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--client")
    parser.add_argument("--probe", help="the KDE thumbnail plugin's test program")
    parser.parse_args(namespace=ARGS)
    loader = unittest.defaultTestLoader
    if ARGS.client:
        suite = loader.loadTestsFromName("test_" + ARGS.client, case)
    else:
        suite = loader.loadTestsFromTestCase(case)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIP_EXIT if result.skipped and len(result.skipped) == result.testsRun else 0)
