#!/usr/bin/python3
"""A stand-in for a desktop portal that offers org.freedesktop.portal.GlobalShortcuts, for tests.

Owns org.freedesktop.portal.Desktop on the session bus. CreateSession and BindShortcuts answer
through a Response signal on the request object named by the caller's handle_token, as the real
portal does; every shortcut asked for is bound to its preferred trigger (shown as
"Press <trigger>"), except those named in the second argument (comma separated), which are left
unbound. Each bound shortcut is appended to the records file (first argument) as
"bound ID TRIGGER". The test presses a shortcut with the portal's own test method:

  gdbus call --session --dest org.freedesktop.portal.Desktop \
    --object-path /org/freedesktop/portal/desktop --method org.folvane.TestPortal.Activate ID
"""

import itertools
import sys

from fake_bus_service import append_lines, serve
from gi.repository import Gio, GLib

RECORDS = sys.argv[1]
REFUSED = set(filter(None, (sys.argv[2] if len(sys.argv) > 2 else "").split(",")))
PATH = "/org/freedesktop/portal/desktop"

INTERFACES = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.folvane.TestPortal">
    <method name="Activate">
      <arg type="s" name="shortcut_id" direction="in"/>
    </method>
    <method name="ActivateAs">
      <arg type="s" name="shortcut_id" direction="in"/>
      <arg type="s" name="how" direction="in"/>
    </method>
  </interface>
</node>
"""

sessions = {}  # session handle -> the caller's unique name
bound = {}     # session handle -> bound shortcut ids
counter = itertools.count(1)


def request_path(sender, token):
    return "%s/request/%s/%s" % (PATH, sender.lstrip(":").replace(".", "_"), token)


def respond(connection, sender, path, code, results):
    def emit():
        connection.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                               GLib.Variant("(ua{sv})", (code, results)))
        return False
    # After the method's reply, as a portal that asks the user first.
    GLib.timeout_add(20, emit)


def record(line):
    append_lines(RECORDS, line)


def on_call(connection, sender, _path, interface, method, parameters, invocation):
    if interface == "org.folvane.TestPortal":
        # ActivateAs sends what the real portal never does: "other-session" names a session that
        # is not the one bound, "other-sender" comes from a connection of its own, not the portal's.
        shortcut, how = parameters.unpack() if method == "ActivateAs" else (parameters.unpack()[0], "")
        emitter = connection
        if how == "other-sender":
            emitter = Gio.DBusConnection.new_for_address_sync(
                Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None),
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
        for session, ids in bound.items():
            if shortcut in ids:
                named = session + "_other" if how == "other-session" else session
                emitter.emit_signal(sessions[session], PATH, "org.freedesktop.portal.GlobalShortcuts",
                                    "Activated", GLib.Variant("(osta{sv})", (named, shortcut, 0, {})))
        if emitter is not connection:
            emitter.flush_sync(None)
            emitter.close_sync(None)
        invocation.return_value(None)
        return
    if method == "CreateSession":
        (options,) = parameters.unpack()
        token = options.get("handle_token", "t%d" % next(counter))
        session = "%s/session/%s/%s" % (PATH, sender.lstrip(":").replace(".", "_"),
                                        options.get("session_handle_token", "s%d" % next(counter)))
        sessions[session] = sender
        path = request_path(sender, token)
        invocation.return_value(GLib.Variant("(o)", (path,)))
        respond(connection, sender, path, 0, {"session_handle": GLib.Variant("s", session)})
    elif method == "BindShortcuts":
        session, shortcuts, _parent, options = parameters.unpack()
        token = options.get("handle_token", "t%d" % next(counter))
        path = request_path(sender, token)
        invocation.return_value(GLib.Variant("(o)", (path,)))
        if sessions.get(session) != sender:
            respond(connection, sender, path, 2, {})
            return
        answer = []
        for shortcut_id, props in shortcuts:
            if shortcut_id in REFUSED:
                continue
            trigger = props.get("preferred_trigger", "")
            bound.setdefault(session, set()).add(shortcut_id)
            record("bound %s %s" % (shortcut_id, trigger))
            answer.append((shortcut_id, {"description": GLib.Variant("s", props.get("description", "")),
                                         "trigger_description": GLib.Variant("s", "Press " + trigger)}))
        respond(connection, sender, path, 0, {"shortcuts": GLib.Variant("a(sa{sv})", answer)})


def on_get(_connection, _sender, _path, _interface, name):
    return GLib.Variant("u", 1) if name == "version" else None


serve("org.freedesktop.portal.Desktop", PATH, INTERFACES, on_call, on_get)
