#!/usr/bin/python3
# A small search provider (org.gnome.Shell.SearchProvider2) for the tests, started by D-Bus activation
# from a service file the test writes. It owns one bus name and appends one line per call to a log
# file, so that the test sees what was asked:
#
#   started                          when the process has its name
#   initial TERMS                    GetInitialResultSet (terms joined by spaces)
#   subsearch PREVIOUS | TERMS       GetSubsearchResultSet (previous ids joined by commas)
#   metas IDS                        GetResultMetas (ids joined by commas)
#   activate ID | TERMS | TIMESTAMP  ActivateResult
#   launch TERMS | TIMESTAMP         LaunchSearch
#   released N                       Release (on the interface org.tern5.Fixture): N held calls answered
#
# Results come from a small corpus of fruit: an id matches when every term is part of it. The first
# term may ask for something else instead (see result_set and metas below): "hang", "slow:MS",
# "held" (answered with the result "late" when the test calls Release), "exit", "many",
# "shape:KIND", "metashape:KIND", "meta:KIND" (the second term, when given, is a file for the icon
# kinds that read one), "peer" (seven ordinary results and seven "special:search:N" ones, whose
# metas carry ids of their own as real providers send them: the ordinary ones numbered 1, 2, ...
# by place, the special ones all "special:search"). With --echo every query has one result, "echo",
# named after the terms. --delay MS delays every answer. Needs Debian's python3-dbus and python3-gi.
#
# Usage: fixture_provider.py --name BUS_NAME --path OBJECT_PATH --log FILE [--delay MS] [--echo]

import argparse
import os
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.gnome.Shell.SearchProvider2"
CORPUS = ["apple", "apricot", "banana", "blackberry", "blueberry", "cherry", "cranberry", "date"]


class Log:
    def __init__(self, path):
        self.path = path

    def say(self, line):
        with open(self.path, "a", encoding="utf-8") as log:
            log.write(line + "\n")


def strings(items):
    return dbus.Array(items, signature="s")


def in_variant(value):
    # The same value, marked to go into a variant wherever it is put.
    if isinstance(value, dbus.Struct):
        return dbus.Struct(value, signature=value.signature, variant_level=1)
    if isinstance(value, dbus.Array):
        return dbus.Array(value, signature=value.signature, variant_level=1)
    return type(value)(value, variant_level=1)


def icon(kind, payload, level=0):
    # A serialized icon, (sv); level 2 puts it into a variant inside the variant of an a{sv}.
    return dbus.Struct((dbus.String(kind), in_variant(payload)), signature="sv", variant_level=level)


def themed(*names, level=0):
    return icon("themed", strings(list(names)), level)


def file_bytes(path):
    with open(path, "rb") as image:
        return dbus.ByteArray(image.read())


def pixels(width, height, stride, channels, length):
    return dbus.Struct((dbus.Int32(width), dbus.Int32(height), dbus.Int32(stride), dbus.Boolean(channels == 4),
                        dbus.Int32(8), dbus.Int32(channels), dbus.ByteArray(bytes([0x40] * length))),
                       signature="iiibiiay")


def corpus_meta(result_id):
    meta = {"id": dbus.String(result_id), "name": dbus.String(result_id.capitalize()),
            "description": dbus.String("  A fruit: %s  " % result_id)}
    if result_id == "apple":
        meta["clipboardText"] = dbus.String("apple pie")
        meta["icon"] = themed("fruit-apple", "fruit")
    return meta


# The meta of the result "m" for "meta:KIND"; the result "ok" beside it is always well formed.
def special_meta(kind, argument):
    good = {"id": dbus.String("m"), "name": dbus.String("Name m")}
    if kind == "good":
        good.update({"description": dbus.String("Description m"), "clipboardText": dbus.String("clip m"),
                     "icon": themed("", "bad/name", "good-name")})
        return [good]
    changes = {
        "twice": lambda m: None,
        "noid": lambda m: m.pop("id"),
        "intid": lambda m: m.update(id=dbus.Int32(7)),
        "noname": lambda m: m.pop("name"),
        "intname": lambda m: m.update(name=dbus.Int32(7)),
        "intdescription": lambda m: m.update(description=dbus.Int32(7)),
        "listclipboard": lambda m: m.update(clipboardText=strings(["a", "b"])),
        "otherid": lambda m: m.update(id=dbus.String("not-asked")),
        "icon-string": lambda m: m.update(icon=dbus.String("name-from-string")),
        "icon-nested": lambda m: m.update(icon=themed("nested-name", level=2)),
        "gicon": lambda m: m.update(gicon=dbus.String("gicon-name")),
        "gicon-themed": lambda m: m.update(gicon=dbus.String(". GThemedIcon first-name second-name")),
        "gicon-path": lambda m: m.update(gicon=dbus.String(argument)),
        "gicon-bad": lambda m: m.update(gicon=dbus.String("no good name")),
        "icon-file": lambda m: m.update(icon=icon("file", dbus.String("file://" + argument))),
        "icon-remote-file": lambda m: m.update(icon=icon("file", dbus.String("https://example.test/x.png"))),
        "icon-bytes": lambda m: m.update(icon=icon("bytes", file_bytes(argument))),
        "icon-bad-bytes": lambda m: m.update(icon=icon("bytes", dbus.ByteArray(b"not an image"))),
        "icon-huge-bytes": lambda m: m.update(icon=icon("bytes", dbus.ByteArray(b"\x89PNG" + b"\0" * (5 << 20)))),
        "icon-emblemed": lambda m: m.update(icon=icon("emblemed", dbus.Struct(
            (themed("base-name", level=1), dbus.Array([], signature="(va{sv})")), signature="va(va{sv})"))),
        "icon-unknown": lambda m: m.update(icon=icon("weird", dbus.String("x"))),
        "icon-themed-int": lambda m: m.update(icon=icon("themed", dbus.Int32(1))),
        "icon-int": lambda m: m.update(icon=dbus.Int32(1)),
        "icon-three": lambda m: m.update(
            icon=dbus.Struct((dbus.String("themed"), dbus.String("x"), dbus.String("y")), signature="sss")),
        "icon-data": lambda m: m.update({"icon-data": pixels(2, 3, 8, 4, 24)}),
        "icon-data-zero": lambda m: m.update({"icon-data": pixels(0, 3, 8, 4, 24)}),
        "icon-data-short": lambda m: m.update({"icon-data": pixels(2, 3, 8, 4, 20)}),
        "icon-data-shape": lambda m: m.update({"icon-data": dbus.Struct(
            (dbus.Int32(2), dbus.Int32(2), dbus.Int32(8)), signature="iii")}),
    }
    changes[kind](good)
    metas = [good]
    if kind == "twice":
        metas.append(dict(good))
    return metas


class Provider(dbus.service.Object):
    def __init__(self, bus, options, log):
        super().__init__(bus, options.path)
        self.options = options
        self.log = log
        self.hanging = []  # unanswered calls stay referenced, so that nothing answers them on collection
        self.held = []  # (connection, message) of calls answered on Release
        self.meta = ("good", "")
        self.metashape = "as"

    def answer(self, connection, message, signature, values, delay=None):
        def send():
            reply = dbus.lowlevel.MethodReturnMessage(message)
            if values:
                reply.append(*values, signature=signature)
            connection.send_message(reply)
            return False
        delay = self.options.delay if delay is None else delay
        if delay > 0:
            GLib.timeout_add(delay, send)
        else:
            send()

    def result_set(self, terms, previous, connection, message):
        first = terms[0] if terms else ""
        # The metas call sees ids only: what "meta:KIND" and "metashape:KIND" asked for is kept here.
        if first.startswith("meta:"):
            self.meta = (first[5:], terms[1] if len(terms) > 1 else "")
        if first.startswith("metashape:"):
            self.metashape = first[10:]
        if self.options.echo:
            return self.answer(connection, message, "as", [strings(["echo"])])
        if first == "hang":
            self.hanging.append(message)
            return
        if first == "held":
            self.held.append((connection, message))
            return
        if first == "peer":
            ids = []
            for i in range(1, 8):
                ids += ["o%d" % i, "special:search:%d" % i]
            return self.answer(connection, message, "as", [strings(ids)])
        if first.startswith("slow:"):
            return self.answer(connection, message, "as", [strings(["s1"])], delay=int(first[5:]))
        if first == "exit":
            os._exit(0)
        if first == "many":
            return self.answer(connection, message, "as", [strings(["id%d" % i for i in range(10000)])])
        if first in ("hangmetas", "exitmetas"):
            return self.answer(connection, message, "as", [strings([first])])
        if first.startswith("shape:"):
            shapes = {
                "s": ("s", [dbus.String("one")]),
                "ai": ("ai", [dbus.Array([dbus.Int32(1)], signature="i")]),
                "none": ("", []),
                "av": ("av", [dbus.Array([dbus.String("a")], signature="v")]),
                "extra": ("asi", [strings(["apple"]), dbus.Int32(1)]),
                "empty-and-twice": ("as", [strings(["", "apple", "apple", "banana"])]),
            }
            signature, values = shapes[first[6:]]
            return self.answer(connection, message, signature, values)
        if first.startswith("metashape:"):
            return self.answer(connection, message, "as", [strings(["x"])])
        if first.startswith("meta:"):
            return self.answer(connection, message, "as", [strings(["m", "ok"])])
        pool = previous if previous is not None else CORPUS
        found = [item for item in pool if item in CORPUS and all(term in item for term in terms)]
        self.answer(connection, message, "as", [strings(found)])

    @dbus.service.method(INTERFACE, in_signature="as", out_signature="as", async_callbacks=("ok", "fail"),
                         message_keyword="message", connection_keyword="connection")
    def GetInitialResultSet(self, terms, ok, fail, message, connection):
        self.log.say("initial " + " ".join(terms))
        self.result_set([str(t) for t in terms], None, connection, message)

    @dbus.service.method(INTERFACE, in_signature="asas", out_signature="as", async_callbacks=("ok", "fail"),
                         message_keyword="message", connection_keyword="connection")
    def GetSubsearchResultSet(self, previous, terms, ok, fail, message, connection):
        self.log.say("subsearch " + ",".join(previous) + " | " + " ".join(terms))
        self.result_set([str(t) for t in terms], [str(p) for p in previous], connection, message)

    @dbus.service.method(INTERFACE, in_signature="as", out_signature="aa{sv}", async_callbacks=("ok", "fail"),
                         message_keyword="message", connection_keyword="connection")
    def GetResultMetas(self, ids, ok, fail, message, connection):
        ids = [str(i) for i in ids]
        self.log.say("metas " + ",".join(ids))
        if self.options.echo:
            return self.answer(connection, message, "aa{sv}", [dbus.Array(
                [{"id": dbus.String("echo"), "name": dbus.String("echo from " + self.options.name)}],
                signature="a{sv}")])
        first = ids[0] if ids else ""
        if first == "hangmetas":
            self.hanging.append(message)
            return
        if first == "exitmetas":
            os._exit(0)
        if first == "x":
            kind = self.metashape
            shapes = {
                "a{sv}": ("a{sv}", [dbus.Dictionary({"id": dbus.String("x")}, signature="sv")]),
                "as": ("as", [strings(["x"])]),
                "none": ("", []),
                "aa{ss}": ("aa{ss}", [dbus.Array([dbus.Dictionary({"id": "x", "name": "X"}, signature="ss")],
                                                 signature="a{ss}")]),
            }
            signature, values = shapes[kind]
            return self.answer(connection, message, signature, values)
        if first == "m":
            metas = special_meta(*self.meta)
            metas.append({"id": dbus.String("ok"), "name": dbus.String("Ok")})
        elif first == "o1" or first.startswith("special:search:"):
            metas = [{"id": dbus.String("special:search" if i.startswith("special:") else str(place + 1)),
                      "name": dbus.String("Name " + i)} for place, i in enumerate(ids)]
        elif first.startswith("id"):
            metas = [{"id": dbus.String(i), "name": dbus.String(i)} for i in ids]
        else:
            metas = [corpus_meta(i) for i in ids]
        self.answer(connection, message, "aa{sv}", [dbus.Array(metas, signature="a{sv}")])

    @dbus.service.method(INTERFACE, in_signature="sasu", out_signature="")
    def ActivateResult(self, result_id, terms, timestamp):
        self.log.say("activate %s | %s | %d" % (result_id, " ".join(terms), timestamp))

    @dbus.service.method(INTERFACE, in_signature="asu", out_signature="")
    def LaunchSearch(self, terms, timestamp):
        self.log.say("launch %s | %d" % (" ".join(terms), timestamp))

    @dbus.service.method("org.tern5.Fixture", in_signature="", out_signature="")
    def Release(self):
        held, self.held = self.held, []
        self.log.say("released %d" % len(held))
        for connection, message in held:
            self.answer(connection, message, "as", [strings(["late"])], delay=0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", required=True)
    parser.add_argument("--path", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--delay", type=int, default=0)
    parser.add_argument("--echo", action="store_true")
    options = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    log = Log(options.log)
    # The object is in place before the name is owned, so the first call that reaches the name is served.
    provider = Provider(bus, options, log)
    name = dbus.service.BusName(options.name, bus, do_not_queue=True)
    log.say("started")
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
