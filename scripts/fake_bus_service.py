"""What the fake session-bus services of the test desktop share: owning their name and
appending their records.

serve() owns the name on the session bus, exports every interface of the XML at the object
path once the bus is had, and runs the main loop; a name lost (or never had) ends the process
with status 1. Callers see the service ready once the name has an owner.
"""

import sys

from gi.repository import Gio, GLib


def serve(name, path, interfaces, on_call, on_get=None):
    infos = Gio.DBusNodeInfo.new_for_xml(interfaces).interfaces

    def on_bus(connection, _name):
        for info in infos:
            connection.register_object(path, info, on_call, on_get, None)

    def on_lost(_connection, _name):
        sys.exit(1)

    Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE, on_bus, None, on_lost)
    GLib.MainLoop().run()


def append_lines(records, *lines):
    """Appends the lines to the records file (made if it is not there yet)."""
    with open(records, "a", encoding="utf-8") as out:
        for line in lines:
            out.write(line + "\n")
