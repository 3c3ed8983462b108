#!/usr/bin/python3
# A remote runner service that answers with what it should not. It owns every bus name given on
# its command line and exports the runner interface on one object. What Match answers depends on
# the query text (see match_reply below); names given with --good always answer well.
#
# Usage: hostile_service.py [--good NAME]... [--config KIND] [--actions KIND] [--path PATH] NAME...
#
# Prints "ready" once every name is owned, "hanging NAME" when it keeps a Match call unanswered
# ("hanging Actions" or "hanging Config" for those calls, with --actions hang or --config hang),
# "exiting" right before it quits in the middle of a call, and "retaken NAME" after it dropped and
# took back a name. Needs Debian's python3-dbus and python3-gi.

import argparse
import math
import os
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.lumora.findra1"
MATCHES = "a(sssida{sv})"
RECORD = "(sssida{sv})"


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def record(match_id, text=None, relevance=0.5, match_type=100, props=None, icon="icon"):
    return dbus.Struct(
        (dbus.String(match_id), dbus.String(match_id if text is None else text), dbus.String(icon),
         dbus.Int32(match_type), dbus.Double(relevance), dbus.Dictionary(props or {}, signature="sv")),
        signature="sssida{sv}")


def records(*items):
    return dbus.Array(items, signature=RECORD)


def strings(*items):
    return dbus.Array(items, signature="s")


# The properties a well-behaved match carries.
def good_props():
    return {
        "urls": strings("file:///tmp/hostile", "https://example.test/a"),
        "category": dbus.String("Hostile category"),
        "subtext": dbus.String("Hostile subtext"),
        "actions": strings("a1"),
        "multiline": dbus.Boolean(True),
    }


# Values of the wrong type for "prop:KEY:KIND" queries.
BAD_VALUES = {
    "s": lambda: dbus.String("file:///tmp/not-a-list"),
    "i": lambda: dbus.Int32(1),
    "y": lambda: dbus.Byte(1),
    "b": lambda: dbus.Boolean(True),
    "as": lambda: strings("x", "y"),
    "ai": lambda: dbus.Array([dbus.Int32(1), dbus.Int32(2)], signature="i"),
    "av": lambda: dbus.Array([dbus.String("a1")], signature="v"),
    "(s)": lambda: dbus.Struct((dbus.String("x"),), signature="s"),
    "a{sv}": lambda: dbus.Dictionary({"a1": dbus.String("x")}, signature="sv"),
    # A variant holding a variant holding a string list.
    "v": lambda: dbus.Array([dbus.String("a1")], signature="s", variant_level=2),
}

PATTERN = bytes([0x10, 0x20, 0x30, 0xFF])


def pixel_bytes(length):
    return dbus.ByteArray(bytes(PATTERN[i % 4] for i in range(length)))


def image(width, height, stride, alpha, bits, channels, length):
    return dbus.Struct((dbus.Int32(width), dbus.Int32(height), dbus.Int32(stride), dbus.Boolean(alpha),
                        dbus.Int32(bits), dbus.Int32(channels), pixel_bytes(length)), signature="iiibiiay")


# Values of "icon-data" of the wrong shape, for "iconshape:KIND" queries.
BAD_ICONS = {
    "ii": lambda: dbus.Struct((dbus.Int32(2), dbus.Int32(2)), signature="ii"),
    "iiiiiiay": lambda: dbus.Struct((dbus.Int32(2), dbus.Int32(2), dbus.Int32(8), dbus.Int32(1), dbus.Int32(8),
                                     dbus.Int32(4), pixel_bytes(16)), signature="iiiiiiay"),
    "string": lambda: dbus.String("(iiibiiay)"),
    "reordered": lambda: dbus.Struct((pixel_bytes(16), dbus.Int32(2), dbus.Int32(2), dbus.Int32(8),
                                      dbus.Boolean(True), dbus.Int32(8), dbus.Int32(4)), signature="ayiiibii"),
    "extrafield": lambda: dbus.Struct((dbus.Int32(2), dbus.Int32(2), dbus.Int32(8), dbus.Boolean(True),
                                       dbus.Int32(8), dbus.Int32(4), pixel_bytes(16), dbus.String("x")),
                                      signature="iiibiiays"),
    "array": lambda: dbus.Array([image(2, 2, 8, True, 8, 4, 16)], signature="(iiibiiay)"),
    "nested": lambda: dbus.Struct((dbus.Int32(2), dbus.Int32(2), dbus.Int32(8), dbus.Boolean(True),
                                   dbus.Int32(8), dbus.Int32(4), pixel_bytes(16)), signature="iiibiiay",
                                  variant_level=2),
}


def config_map(kind):
    good = {
        "MatchRegex": dbus.String("^fo"),
        "MinLetterCount": dbus.Int32(3),
        "Actions": dbus.Array([dbus.Struct(("c1", "Config action 1", "icon1"), signature="sss"),
                               dbus.Struct(("c2", "Config action 2", "icon2"), signature="sss")],
                              signature="(sss)"),
    }
    bad = {
        "regex-invalid": {"MatchRegex": dbus.String("(unclosed")},
        "regex-int": {"MatchRegex": dbus.Int32(7)},
        "regex-list": {"MatchRegex": strings("^fo")},
        "count-string": {"MinLetterCount": dbus.String("3")},
        "count-struct": {"MinLetterCount": dbus.Struct((dbus.Int32(3),), signature="i")},
        "actions-list": {"Actions": strings("c1", "c2")},
        "actions-pairs": {"Actions": dbus.Array([dbus.Struct(("c1", "C1"), signature="ss")], signature="(ss)")},
        "actions-quads": {"Actions": dbus.Array([dbus.Struct(("c1", "C1", "i", "x"), signature="ssss")],
                                                signature="(ssss)")},
        "actions-struct": {"Actions": dbus.Struct(("c1", "C1", "icon"), signature="sss")},
        "actions-dict": {"Actions": dbus.Dictionary({"c1": "C1"}, signature="ss")},
        "actions-string": {"Actions": dbus.String("c1")},
        "triggers-string": {"TriggerWords": dbus.String("define")},
        "triggers-ints": {"TriggerWords": dbus.Array([dbus.Int32(1)], signature="i")},
    }
    if kind == "good":
        return good
    if kind == "echo":
        # Filters that the "echo:" queries of match_reply can pass or fail, with the good actions.
        return {"MatchRegex": dbus.String("^echo:"), "MinLetterCount": dbus.Int32(8), "Actions": good["Actions"]}
    if kind == "all-bad":
        result = {}
        for key in ("regex-int", "count-string", "actions-list", "triggers-string"):
            result.update(bad[key])
        return result
    result = dict(good)
    result.update(bad[kind])
    return result


class Runner(dbus.service.Object):
    def __init__(self, bus, path, options):
        super().__init__(bus, path)
        self.bus = bus
        self.options = options
        self.hanging = []  # unanswered calls stay referenced, so nothing answers them on collection

    @staticmethod
    def answer(connection, message, signature, *values):
        reply = dbus.lowlevel.MethodReturnMessage(message)
        if values:
            reply.append(*values, signature=signature)
        connection.send_message(reply)

    @dbus.service.method(INTERFACE, in_signature="s", out_signature=MATCHES, async_callbacks=("ok", "fail"),
                         destination_keyword="destination", message_keyword="message",
                         connection_keyword="connection")
    def Match(self, query, ok, fail, destination, message, connection):
        if destination in self.options.good:
            self.answer(connection, message, MATCHES, records(record("good:" + destination, text=query)))
            return
        if query == "hang":
            self.hanging.append(message)
            say("hanging " + destination)
            return
        if query == "exit":
            say("exiting")
            os._exit(0)
        if query.startswith("flap"):
            self.bus.release_name(destination)
            if query == "flap-reply-between":
                self.answer(connection, message, MATCHES, records(record("flapped")))
            self.bus.request_name(destination, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
            if query == "flap":
                self.answer(connection, message, MATCHES, records(record("flapped")))
            say("retaken " + destination)
            return
        signature, values = match_reply(query, destination)
        self.answer(connection, message, signature, *values)

    @dbus.service.method(INTERFACE, in_signature="", out_signature="a(sss)", async_callbacks=("ok", "fail"),
                         message_keyword="message", connection_keyword="connection")
    def Actions(self, ok, fail, message, connection):
        kind = self.options.actions
        if kind == "hang":
            self.hanging.append(message)
            say("hanging Actions")
        elif kind == "list":
            self.answer(connection, message, "as", strings("a1"))
        elif kind == "pairs":
            self.answer(connection, message, "a(ss)",
                        dbus.Array([dbus.Struct(("a1", "Action 1"), signature="ss")], signature="(ss)"))
        else:
            self.answer(connection, message, "a(sss)",
                        dbus.Array([dbus.Struct(("a1", "Action 1", "icon1"), signature="sss"),
                                    dbus.Struct(("a2", "Action 2", "icon2"), signature="sss")],
                                   signature="(sss)"))

    @dbus.service.method(INTERFACE, in_signature="", out_signature="a{sv}", async_callbacks=("ok", "fail"),
                         message_keyword="message", connection_keyword="connection")
    def Config(self, ok, fail, message, connection):
        kind = self.options.config
        if kind == "hang":
            self.hanging.append(message)
            say("hanging Config")
        elif kind == "not-a-map":
            self.answer(connection, message, "as", strings("MatchRegex", "^fo"))
        else:
            self.answer(connection, message, "a{sv}", dbus.Dictionary(config_map(kind), signature="sv"))

    @dbus.service.method(INTERFACE, in_signature="ss", out_signature="")
    def Run(self, match_id, action_id):
        say("run %s %s" % (match_id, action_id))

    @dbus.service.method(INTERFACE, in_signature="", out_signature="")
    def Teardown(self):
        pass


def match_reply(query, destination):
    """The signature and arguments of the reply to Match(query)."""
    around = lambda bad: records(record("before"), bad, record("after"))
    if query == "ok":
        return MATCHES, [records(record("ok"))]
    if query == "whoami":
        return MATCHES, [records(record("at:" + destination))]
    if query.startswith("echo:"):
        return MATCHES, [records(record(query))]
    if query == "types":
        return MATCHES, [records(*[record("t%d" % t, match_type=t) for t in (0, 10, 30, 50, 70, 100)])]
    if query == "badsig":
        return "as", [strings("ok")]
    if query == "struct":
        return RECORD, [record("ok")]
    if query == "fieldtypes":
        bad = dbus.Struct(("ok", "ok", "icon", dbus.Double(100), dbus.Double(0.5),
                           dbus.Dictionary({}, signature="sv")), signature="sssdda{sv}")
        return "a(sssdda{sv})", [dbus.Array([bad], signature="(sssdda{sv})")]
    if query == "plainprops":
        bad = dbus.Struct(("ok", "ok", "icon", dbus.Int32(100), dbus.Double(0.5),
                           dbus.Dictionary({"subtext": "x"}, signature="ss")), signature="sssida{ss}")
        return "a(sssida{ss})", [dbus.Array([bad], signature="(sssida{ss})")]
    if query == "noargs":
        return "", []
    if query == "extraargs":
        return MATCHES + "si", [records(record("ok")), dbus.String("extra"), dbus.Int32(7)]
    if query == "extraargs-first-wrong":
        return "s" + MATCHES, [dbus.String("extra"), records(record("ok"))]
    if query in ("nan", "inf", "-inf"):
        return MATCHES, [around(record("bad", relevance=float(query)))]
    if query.startswith("type:"):
        return MATCHES, [around(record("bad", match_type=int(query[5:])))]
    if query == "emptyid":
        return MATCHES, [around(record("", text="no id"))]
    if query == "big":
        big = record("big", text="x" * (1 << 20), props={"subtext": dbus.String("\u00e9" * (1 << 20))})
        return MATCHES, [records(big, record("ok"))]
    if query.startswith("prop:"):
        _, key, kind = query.split(":", 2)
        props = good_props()
        props[key] = BAD_VALUES[kind]()
        return MATCHES, [records(record("bad", props=props), record("good", props=good_props()))]
    if query.startswith("icon:"):
        numbers = [int(n) for n in query[5:].split(",")]
        width, height, stride, alpha, bits, channels, length = numbers
        icon = image(width, height, stride, bool(alpha), bits, channels, length)
        return MATCHES, [records(record("icon", props={"icon-data": icon}))]
    if query.startswith("iconshape:"):
        icon = BAD_ICONS[query[10:]]()
        return MATCHES, [records(record("icon", props={"icon-data": icon}), record("ok"))]
    return MATCHES, [records()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("names", nargs="*")
    parser.add_argument("--good", action="append", default=[])
    parser.add_argument("--config", default="good")
    parser.add_argument("--actions", default="good")
    parser.add_argument("--path", default="/runner")
    options = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    # The object is in place before any name is owned, so the first call that reaches a name is served.
    runner = Runner(bus, options.path, options)
    loop = GLib.MainLoop()

    # Every name is asked for at once; "ready" follows the last answer.
    names = options.names + options.good
    pending = [len(names)]

    def acquired(result):
        if result != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
            sys.stderr.write("could not own a name: %d\n" % result)
            os._exit(2)
        pending[0] -= 1
        if pending[0] == 0:
            say("ready")

    def failed(error):
        sys.stderr.write("RequestName failed: %s\n" % error)
        os._exit(2)

    for name in names:
        bus.call_async("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                       "su", (name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE), acquired, failed)
    if not names:
        say("ready")
    loop.run()
    del runner


if __name__ == "__main__":
    main()
