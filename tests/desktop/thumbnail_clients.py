#!/usr/bin/env python3
"""Asks a desktop thumbnail service for thumbnails, as a file manager does,
and prints what happened as JSON. Run inside the test's session (its HOME,
XDG folders and, for tumbler, its D-Bus session bus):

  thumbnail_clients.py tumbler FLAVOR URI...   the freedesktop thumbnail
      service over D-Bus (tumblerd, started by D-Bus activation)
  thumbnail_clients.py gnome URI...            GNOME's thumbnail factory
      (libgnome-desktop), which saves into the thumbnail cache as Nautilus does
  thumbnail_clients.py gnome-lookup URI...     only whether that factory has
      a thumbnailer for each file
"""

import json
import sys
import urllib.parse

import gi
from gi.repository import Gio, GLib

SERVICE = "org.freedesktop.thumbnails.Thumbnailer1"
OBJECT = "/org/freedesktop/thumbnails/Thumbnailer1"


def content_type(uri):
    path = urllib.parse.unquote(uri[len("file://"):])
    with open(path, "rb") as f:
        data = f.read(4096)
    return Gio.content_type_guess(path, data)[0]


def tumbler(flavor, uris):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    proxy = Gio.DBusProxy.new_sync(bus, Gio.DBusProxyFlags.NONE, None, SERVICE, OBJECT, SERVICE)
    schemes, types = proxy.call_sync("GetSupported", None, Gio.DBusCallFlags.NONE, 30000).unpack()
    report = {"supported": sorted(set(types)), "types": [content_type(u) for u in uris],
              "ready": [], "errors": [], "finished": False}
    loop = GLib.MainLoop()
    handle = None

    def on_signal(_proxy, _sender, name, params):
        values = params.unpack()
        if values[0] != handle:
            return
        if name == "Ready":
            report["ready"] += values[1]
        elif name == "Error":
            report["errors"].append({"uris": values[1], "code": values[2], "message": values[3]})
        elif name == "Finished":
            report["finished"] = True
            loop.quit()

    proxy.connect("g-signal", on_signal)
    (handle,) = proxy.call_sync("Queue", GLib.Variant("(asasssu)", (uris, report["types"], flavor, "foreground", 0)),
                                Gio.DBusCallFlags.NONE, 30000).unpack()
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    return report


def gnome(uris, generate=True):
    gi.require_version("GnomeDesktop", "3.0")
    from gi.repository import GnomeDesktop
    factory = GnomeDesktop.DesktopThumbnailFactory.new(GnomeDesktop.DesktopThumbnailSize.NORMAL)
    report = []
    for uri in uris:
        mtime = int(Gio.File.new_for_uri(uri).query_info("time::modified", 0, None).get_attribute_uint64("time::modified"))
        entry = {"uri": uri, "type": content_type(uri)}
        entry["can_thumbnail"] = factory.can_thumbnail(uri, entry["type"], mtime)
        if generate and entry["can_thumbnail"]:
            try:
                pixbuf = factory.generate_thumbnail(uri, entry["type"], None)
                factory.save_thumbnail(pixbuf, uri, mtime, None)
                entry["thumbnail"] = factory.lookup(uri, mtime)
            except GLib.Error as e:
                entry["error"] = e.message
        report.append(entry)
    return report


def main():
    if sys.argv[1] == "tumbler":
        report = tumbler(sys.argv[2], sys.argv[3:])
    else:
        report = gnome(sys.argv[2:], generate=sys.argv[1] == "gnome")
    json.dump(report, sys.stdout)


if __name__ == "__main__":
    main()
