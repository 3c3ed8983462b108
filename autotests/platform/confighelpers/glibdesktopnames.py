#!/usr/bin/python3
# Prints, as one JSON object, how GLib reads the translated texts of the Desktop Entry files in the
# folders given: {"<folder>/<file>": {"Name": "...", "GenericName": null, "Keywords": ["...", ...], ...}}.
# GLib picks the languages from the environment this runs in; a missing key gives null.
import json
import os
import sys

from gi.repository import GLib

KEYS = ("Name", "GenericName", "Comment")
GROUP = "Desktop Entry"


def read(path):
    key_file = GLib.KeyFile()
    key_file.load_from_file(path, GLib.KeyFileFlags.NONE)
    values = {}
    for key in KEYS:
        try:
            values[key] = key_file.get_locale_string(GROUP, key, None)
        except GLib.Error:
            values[key] = None
    try:
        values["Keywords"] = key_file.get_locale_string_list(GROUP, "Keywords", None)
    except GLib.Error:
        values["Keywords"] = None
    return values


def main():
    result = {}
    for folder in sys.argv[1:]:
        for name in sorted(os.listdir(folder)):
            if name.endswith(".desktop"):
                path = os.path.join(folder, name)
                result[path] = read(path)
    json.dump(result, sys.stdout, ensure_ascii=False, sort_keys=True)


if __name__ == "__main__":
    main()
