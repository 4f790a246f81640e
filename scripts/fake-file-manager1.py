#!/usr/bin/python3
"""A stand-in for a file manager's org.freedesktop.FileManager1 service, for the test desktop.

Owns the name on the session bus and appends one line per address it is asked to show to the
file named on the command line: "ShowItems URI", "ShowFolders URI" or "ShowItemProperties URI".
An address with "/refuse-show-items/" in it is answered with an error, as by a file manager that
cannot show it (so tests can see what the caller does then).
"""

import sys

from gi.repository import Gio, GLib

RECORDS = sys.argv[1]

INTERFACE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
    <method name="ShowItemProperties">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>
"""


def on_call(_connection, _sender, _path, _interface, method, parameters, invocation):
    uris, _startup = parameters.unpack()
    if any("/refuse-show-items/" in uri for uri in uris):
        invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "cannot show these items")
        return
    with open(RECORDS, "a", encoding="utf-8") as out:
        for uri in uris:
            out.write("%s %s\n" % (method, uri))
    invocation.return_value(None)


def on_bus(connection, _name):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object("/org/freedesktop/FileManager1", info, on_call, None, None)


def on_lost(_connection, _name):
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                 on_bus, None, on_lost)
GLib.MainLoop().run()
