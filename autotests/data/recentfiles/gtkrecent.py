# Adds the files named on the command line to the recently-used list with the toolkit's own
# recent-files manager, and returns once the list on disk holds them all (or after a minute).
# Run under an X server (on-xvfb.sh); the list goes to $XDG_DATA_HOME/recently-used.xbel.
import sys
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gio, GLib, Gtk

manager = Gtk.RecentManager.get_default()
uris = [Gio.File.new_for_path(path).get_uri() for path in sys.argv[1:]]
loop = GLib.MainLoop()

def changed(m):
    if all(m.has_item(u) for u in uris):
        loop.quit()

manager.connect('changed', changed)
for uri in uris:
    manager.add_item(uri)
GLib.timeout_add_seconds(60, lambda: loop.quit())
loop.run()
