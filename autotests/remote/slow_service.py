#!/usr/bin/python3
# A remote runner service that answers one call at a time, as a slow single-threaded service does:
# it holds its first Match call until a line arrives on standard input, and handles nothing else
# meanwhile; later calls are answered at once. Every Match answers one match whose id and text are
# the query. Prints "ready" once it owns its name and "match QUERY" when it takes a Match call.
# Needs Debian's python3-dbus and python3-gi.
#
# Usage: slow_service.py NAME

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.lumora.findra1"


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Runner(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/runner")
        self.held = False

    @dbus.service.method(INTERFACE, in_signature="s", out_signature="a(sssida{sv})")
    def Match(self, query):
        say("match " + query)
        if not self.held:
            self.held = True
            sys.stdin.readline()
        return dbus.Array([dbus.Struct((query, query, "icon", dbus.Int32(100), dbus.Double(0.5),
                                        dbus.Dictionary({}, signature="sv")), signature="sssida{sv}")],
                          signature="(sssida{sv})")

    @dbus.service.method(INTERFACE, in_signature="", out_signature="a(sss)")
    def Actions(self):
        return dbus.Array([], signature="(sss)")

    @dbus.service.method(INTERFACE, in_signature="ss", out_signature="")
    def Run(self, match_id, action_id):
        pass

    @dbus.service.method(INTERFACE, in_signature="", out_signature="")
    def Teardown(self):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    runner = Runner(bus)
    name = dbus.service.BusName(sys.argv[1], bus, do_not_queue=True)
    say("ready")
    GLib.MainLoop().run()
    del runner, name


if __name__ == "__main__":
    main()
