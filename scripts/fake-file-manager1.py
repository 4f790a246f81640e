#!/usr/bin/python3
"""A stand-in for a file manager's org.freedesktop.FileManager1 service, for the test desktop.

Owns the name on the session bus and appends one line per address it is asked to show to the
file named on the command line: "ShowItems URI", "ShowFolders URI" or "ShowItemProperties URI".
An address with "/refuse-show-items/" in it is answered with an error, as by a file manager that
cannot show it (so tests can see what the caller does then).
"""

import sys

from fake_bus_service import append_lines, serve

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
    append_lines(RECORDS, *("%s %s" % (method, uri) for uri in uris))
    invocation.return_value(None)


serve("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", INTERFACE, on_call)
