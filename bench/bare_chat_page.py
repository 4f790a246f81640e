#!/usr/bin/python3
"""The floor of the agent benchmark: the same lines handed to the same chat page in a bare WebKitGTK view.

    bare_chat_page.py PAGE_ADDRESS OUTPUT_FILE CONTROL_FIFO REPORT_FILE [WxH] [BATCH_BYTES] [IN_FLIGHT]

One window of the given size (the chat window's) holding one web view, which never takes the focus, with WebKit's own settings, except that it does not composite, as
the program itself decides on a display whose OpenGL is drawn in software (Xvfb). It loads the
page, cuts OUTPUT_FILE into its non-empty lines and makes the batches before any run (so a run
times only the page and WebKit): lines of at most BATCH_BYTES each, as one JSON array of strings.
Each line "run TURN" on CONTROL_FIFO hands every batch to the page the way the program does, with
the same function and the same arguments, at most IN_FLIGHT at a time, then one "claudeDone";
REPORT_FILE gets "ready" once the page has loaded and "done TURN SECONDS" when the page has run
the "claudeDone" (seconds from the first batch).
"""

import json
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

from control_pipe import watch_control_pipe  # noqa: E402

page, output, control, report = sys.argv[1:5]
size = sys.argv[5] if len(sys.argv) > 5 else "1440x900"
batch_bytes = int(sys.argv[6]) if len(sys.argv) > 6 else 256 << 10
in_flight_max = int(sys.argv[7]) if len(sys.argv) > 7 else 2
# For finding where the time goes: a script run in the page once it has loaded (say, one that
# replaces its event handler).
prelude = os.environ.get("BARE_PAGE_PRELUDE", "")

# The program's function for events that differ in one string member (bridge/Bridge.cpp).
STRING_EVENTS = (
    "const base = JSON.parse(fixed), names = Object.keys(base).concat([key]).sort();"
    "for (const value of JSON.parse(values)) {"
    " const event = {}; for (const name of names) event[name] = name === key ? value : base[name];"
    " try { window.panelEvent && window.panelEvent(event); } catch (e) { console.error(e); } }")
EVENTS = (
    "for (const event of JSON.parse(events)) {"
    " try { window.panelEvent && window.panelEvent(event); } catch (e) { console.error(e); } }")


def say(line):
    with open(report, "a", encoding="utf-8") as out:
        out.write(line + "\n")


def make_batches():
    with open(output, "rb") as f:
        lines = [line.decode("utf-8") for line in f.read().split(b"\n") if line]
    batches, batch, size = [], [], 0
    for line in lines:
        if batch and size + len(line.encode("utf-8")) > batch_bytes:
            batches.append(json.dumps(batch, ensure_ascii=False, separators=(",", ":")))
            batch, size = [], 0
        batch.append(line)
        size += len(line.encode("utf-8"))
    if batch:
        batches.append(json.dumps(batch, ensure_ascii=False, separators=(",", ":")))
    return batches


batches = make_batches()

window = Gtk.Window(title="bare chat page")
window.set_default_size(*(int(v) for v in size.split("x")))
# It never takes the focus: the keys that start the program's turns go to the chat window.
window.set_accept_focus(False)
window.set_focus_on_map(False)
view = WebKit2.WebView()
view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
window.add(view)
window.connect("destroy", Gtk.main_quit)


def loaded(v, event):
    if event != WebKit2.LoadEvent.FINISHED:
        return
    if prelude:
        v.evaluate_javascript(prelude, -1, None, None, None, None, None)
    say("ready")


view.connect("load-changed", loaded)


def call(body, arguments, done):
    named = GLib.Variant("a{sv}", {k: GLib.Variant("s", v) for k, v in arguments.items()})

    def ran(v, result):
        try:
            v.call_async_javascript_function_finish(result)
        except GLib.Error:
            pass  # a script error is the page's; the program ignores it too
        done()
    view.call_async_javascript_function(body, -1, named, None, None, None, ran)


class Run:
    def __init__(self, turn):
        self.turn, self.next, self.in_flight = turn, 0, 0
        self.fixed = json.dumps({"turn": turn, "type": "claudeLine"}, separators=(",", ":"))
        self.start = time.monotonic()
        self.pump()

    def pump(self):
        while self.in_flight < in_flight_max and self.next < len(batches):
            values = batches[self.next]
            self.next += 1
            self.in_flight += 1
            call(STRING_EVENTS, {"fixed": self.fixed, "key": "line", "values": values}, self.taken)
        if self.next == len(batches) and self.in_flight == 0:
            self.next += 1
            done = json.dumps([{"code": 0, "stderr": "", "turn": self.turn, "type": "claudeDone"}])
            call(EVENTS, {"events": done}, self.finished)

    def taken(self):
        self.in_flight -= 1
        self.pump()

    def finished(self):
        say("done %s %.6f" % (self.turn, time.monotonic() - self.start))


def on_line(line):
    if line.startswith(b"run "):
        Run(line[4:].decode("utf-8"))


watch_control_pipe(control, on_line)
view.load_uri(page)
window.show_all()
Gtk.main()
