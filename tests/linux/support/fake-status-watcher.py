#!/usr/bin/python3
"""A stand-in for a panel's org.kde.StatusNotifierWatcher (with a host), for the tests.

Owns the name on the session bus. When an item registers, it reads the item's menu over
com.canonical.dbusmenu and writes, to the file named on the command line, one line
"item BUS PATH" and then one line "entry LABEL" per visible entry of the menu's top level
(separators left out), then "end". The method org.folvane.TestWatcher.Click(label) clicks
that entry of the last item's menu, as a panel does when the user picks it.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
from fake_bus_service import append_lines, serve  # noqa: E402
from gi.repository import Gio, GLib  # noqa: E402

RECORDS = sys.argv[1]
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

INTERFACE = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="org.folvane.TestWatcher">
    <method name="Click"><arg type="s" name="label" direction="in"/></method>
  </interface>
</node>
"""

items = []       # "bus/path" of each registered item
last = {}        # bus, menu path and {label: id} of the last item read


def record(line):
    append_lines(RECORDS, line)


def read_menu(connection, bus, path):
    try:
        menu_path = connection.call_sync(bus, path, "org.freedesktop.DBus.Properties", "Get",
                                         GLib.Variant("(ss)", (ITEM, "Menu")), GLib.VariantType("(v)"),
                                         Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        layout = connection.call_sync(bus, menu_path, MENU, "GetLayout",
                                      GLib.Variant("(iias)", (0, 1, [])), GLib.VariantType("(u(ia{sv}av))"),
                                      Gio.DBusCallFlags.NONE, 5000, None).unpack()[1]
    except GLib.Error as error:
        record("error %s" % error.message)
        return False
    record("item %s %s" % (bus, path))
    labels = {}
    for child in layout[2]:
        ident, props, _children = child
        if props.get("type") == "separator" or props.get("visible", True) is False:
            continue
        label = props.get("label", "").replace("_", "")
        labels[label] = ident
        record("entry %s" % label)
    record("end")
    last.update(bus=bus, menu=menu_path, labels=labels)
    return False


def on_call(connection, sender, _path, interface, method, parameters, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = parameters.unpack()
        bus, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        items.append(bus + path)
        invocation.return_value(None)
        connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                               "StatusNotifierItemRegistered", GLib.Variant("(s)", (bus + path,)))
        # Once the item has had the answer and can export its menu.
        GLib.timeout_add(200, read_menu, connection, bus, path)
        return
    if method == "RegisterStatusNotifierHost":
        invocation.return_value(None)
        return
    if interface == "org.folvane.TestWatcher" and method == "Click":
        (label,) = parameters.unpack()
        ident = last.get("labels", {}).get(label)
        if ident is None:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "no entry %s" % label)
            return
        connection.call_sync(last["bus"], last["menu"], MENU, "Event",
                             GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("i", 0), 0)), None,
                             Gio.DBusCallFlags.NONE, 5000, None)
        invocation.return_value(None)


def on_get(_connection, _sender, _path, _interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


serve("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", INTERFACE, on_call, on_get)
