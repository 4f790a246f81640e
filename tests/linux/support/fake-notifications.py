#!/usr/bin/python3
"""A stand-in for a desktop's notification server (org.freedesktop.Notifications), for the tests.

Owns the name on the session bus and writes one JSON line per Notify call to the file named on the
command line: {"app_name", "app_icon", "summary", "body", "hints": {name: value as text}}.
"""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
from fake_bus_service import append_lines, serve  # noqa: E402
from gi.repository import GLib  # noqa: E402

RECORDS = sys.argv[1]

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""

serial = [0]


def on_call(_connection, _sender, _path, _interface, method, parameters, invocation):
    if method == "Notify":
        app_name, _replaces, app_icon, summary, body, _actions, hints, _timeout = parameters.unpack()
        append_lines(RECORDS, json.dumps({"app_name": app_name, "app_icon": app_icon, "summary": summary,
                                         "body": body, "hints": {k: str(v) for k, v in hints.items()}}))
        serial[0] += 1
        invocation.return_value(GLib.Variant("(u)", (serial[0],)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "folvane", "1", "1.2")))
    else:
        invocation.return_value(None)


serve("org.freedesktop.Notifications", "/org/freedesktop/Notifications", INTERFACE, on_call)
