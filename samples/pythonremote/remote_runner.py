#!/usr/bin/python3
"""A remote runner in Python: answers queries over the session bus with the runner interface.

It offers one match per query that names a colour ("red", "green", "blue"), with an icon drawn as
raw pixels, a subtext, and an action; Run prints what it was asked to do. Install a desktop file
that names its bus name and object path in a "findra/dbusplugins" data folder (see
colours.desktop next to this file) and start it; the framework finds it at the next query.

Usage: remote_runner.py [BUSNAME]
"""

import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

INTERFACE = "org.lumora.findra1"
OBJECT_PATH = "/colours"
COLOURS = {"red": (255, 0, 0), "green": (0, 160, 0), "blue": (0, 0, 255)}

# Match types, as in the interface description.
EXACT_MATCH = 100
POSSIBLE_MATCH = 30


def icon(rgb):
    """A 16x16 opaque RGBA image in the (iiibiiay) layout of the "icon-data" property."""
    width = height = 16
    pixel = bytes(rgb) + b"\xff"
    data = pixel * (width * height)
    return dbus.Struct((width, height, width * 4, True, 8, 4, dbus.ByteArray(data)),
                       signature="iiibiiay")


class ColourRunner(dbus.service.Object):
    @dbus.service.method(INTERFACE, in_signature="s", out_signature="a(sssida{sv})")
    def Match(self, query):
        words = query.lower().split()
        matches = []
        for name, rgb in COLOURS.items():
            if name in words or (len(query) >= 2 and name.startswith(query.lower())):
                exact = name in words
                properties = dbus.Dictionary({
                    "subtext": dbus.String("#%02x%02x%02x" % rgb),
                    "icon-data": icon(rgb),
                    "actions": dbus.Array(["copy"], signature="s"),
                }, signature="sv")
                matches.append(dbus.Struct(
                    (name, name.capitalize(), "", EXACT_MATCH if exact else POSSIBLE_MATCH,
                     1.0 if exact else 0.5, properties),
                    signature="sssida{sv}"))
        return dbus.Array(matches, signature="(sssida{sv})")

    @dbus.service.method(INTERFACE, in_signature="", out_signature="a(sss)")
    def Actions(self):
        return dbus.Array([dbus.Struct(("copy", "Copy the colour code", "edit-copy"), signature="sss")],
                          signature="(sss)")

    @dbus.service.method(INTERFACE, in_signature="ss", out_signature="")
    def Run(self, match_id, action_id):
        print("Run %s %s" % (match_id, action_id or "-"), flush=True)

    @dbus.service.method(INTERFACE, in_signature="", out_signature="a{sv}")
    def Config(self):
        # Only asked when the desktop file declares X-Lumora-API=DBus2.
        return dbus.Dictionary({"MinLetterCount": dbus.Int32(2)}, signature="sv")

    @dbus.service.method(INTERFACE, in_signature="", out_signature="")
    def Teardown(self):
        pass


def main():
    bus_name = sys.argv[1] if len(sys.argv) > 1 else "org.tern5.samples.colours"
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    ColourRunner(bus, OBJECT_PATH)
    # The name is claimed last: once a client sees it, the object answers.
    name = dbus.service.BusName(bus_name, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    print("ready", flush=True)
    try:
        loop.run()
    except KeyboardInterrupt:
        pass
    del name


if __name__ == "__main__":
    main()
