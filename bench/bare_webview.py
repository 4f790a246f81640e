#!/usr/bin/python3
"""A bare WebKitGTK view, the floor of the benchmarks that time a page in the program's windows.

    bare_webview.py CONTROL_FIFO REPORT_FILE [WxH+X+Y]

One window holding one web view with WebKit's own settings, except that it does not composite, as
the program itself decides on a display whose OpenGL is drawn in software (Xvfb). Every line
written to CONTROL_FIFO is an address it loads at once; REPORT_FILE gets "ready" once the window
is on the screen and "loaded ADDRESS" when a load has finished.
"""

import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

from control_pipe import watch_control_pipe  # noqa: E402

control, report = sys.argv[1], sys.argv[2]
geometry = sys.argv[3] if len(sys.argv) > 3 else "640x480+0+0"


def say(line):
    with open(report, "a", encoding="utf-8") as out:
        out.write(line + "\n")


size, _, place = geometry.partition("+")
width, height = (int(v) for v in size.split("x"))
x, y = (int(v) for v in place.split("+"))

window = Gtk.Window(title="bare web view")
window.set_default_size(width, height)
window.move(x, y)
view = WebKit2.WebView()
view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
window.add(view)
window.connect("destroy", Gtk.main_quit)
window.connect("map-event", lambda *_: say("ready") or False)
view.connect("load-changed",
             lambda v, event: event == WebKit2.LoadEvent.FINISHED and say("loaded " + (v.get_uri() or "")))

watch_control_pipe(control, lambda line: view.load_uri(line.decode("utf-8")))
view.load_uri("about:blank")
window.show_all()
Gtk.main()
