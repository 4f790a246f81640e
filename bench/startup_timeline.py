#!/usr/bin/python3
"""The time line of one start, seen from outside the process, for the start-up benchmark.

    startup_timeline.py STAMP_FILE OUTPUT LOG_FILE -- COMMAND [ARG...]

Starts COMMAND (its output appended to OUTPUT) and watches it until the page it shows asks the
site for its paper list; then prints the command's pid and when each step was first seen, in
seconds after the exec, as "name=value" words on one line ("pid=..." first), and exits, leaving
the command running. LOG_FILE is the program's log ("" for none). The steps:

  module    the resident module is mapped (/proc/PID/maps): the toolkit is being loaded
  launch    the start banner is in the log (LOG_FILE): module loaded, toolkit up, launch begun
  network   a network process is running (WebKitNetworkProcess; chromium: its network service)
  web       a page process is running (WebKitWebProcess; chromium: --type=renderer)
  window    a window of PID is listed by the window manager (_NET_CLIENT_LIST, _NET_WM_PID)
  request   the site received the page's first request ("/", from the STAMP_FILE)
  loaded    the site received the page's paper list request (the page's script ran)

Nothing is asked of the program: no switch, no variable. Steps that never happen are left out.
Exits with status 1 when the page did not load within 60 s or the process ended first.
"""

import ctypes
import ctypes.util
import os
import subprocess
import sys
import time

if len(sys.argv) < 6 or sys.argv[4] != "--":
    sys.exit("usage: startup_timeline.py STAMP_FILE OUTPUT LOG_FILE -- COMMAND [ARG...]")
stamps, output, log, command_line = sys.argv[1], sys.argv[2], sys.argv[3] or None, sys.argv[5:]


class Windows:
    """The window manager's client list over plain Xlib (ctypes): which clients belong to a pid."""

    def __init__(self):
        self.x = None
        name = ctypes.util.find_library("X11")
        if not name or not os.environ.get("DISPLAY"):
            return
        x = ctypes.CDLL(name)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                         ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_void_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XSetErrorHandler.restype = ctypes.c_void_p
        self.display = x.XOpenDisplay(None)
        if not self.display:
            return
        # A window that goes away between the list and the question is no error of ours.
        self.handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        x.XSetErrorHandler(ctypes.cast(self.handler, ctypes.c_void_p))
        self.x = x
        self.root = x.XDefaultRootWindow(self.display)
        self.clients = x.XInternAtom(self.display, b"_NET_CLIENT_LIST", 0)
        self.wm_pid = x.XInternAtom(self.display, b"_NET_WM_PID", 0)

    def _longs(self, window, atom):
        kind, fmt, count, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if self.x.XGetWindowProperty(self.display, window, atom, 0, 4096, 0, 0, ctypes.byref(kind),
                                     ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                                     ctypes.byref(data)) != 0 or not data.value:
            return []
        values = list(ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[:count.value]) if fmt.value == 32 else []
        self.x.XFree(data)
        return values

    def shown(self, owner):
        if not self.x:
            return False
        return any(self._longs(w, self.wm_pid)[:1] == [owner] for w in self._longs(self.root, self.clients))


def descendants(root):
    found, todo = [], [root]
    while todo:
        p = todo.pop()
        try:
            tasks = os.listdir("/proc/%d/task" % p)
        except OSError:
            continue
        for t in tasks:
            try:
                with open("/proc/%d/task/%s/children" % (p, t)) as f:
                    kids = [int(k) for k in f.read().split()]
            except OSError:
                continue
            found.extend(kids)
            todo.extend(kids)
    return found


def command(p):
    try:
        with open("/proc/%d/cmdline" % p, "rb") as f:
            return f.read().replace(b"\0", b" ").decode("utf-8", "replace")
    except OSError:
        return ""


def requests():
    """(time, path) of the browser engine's requests after T0."""
    try:
        with open(stamps, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError:
        return []
    out = []
    for line in lines:
        words = line.split(" ", 2)
        if len(words) == 3 and "Mozilla" in words[2] and float(words[0]) > t0:
            out.append((float(words[0]), words[1]))
    return out


windows = Windows()
with open(output, "ab") as out:
    t0 = time.time()
    # Its own session, so that nothing of ours (signals, the terminal) reaches it.
    pid = subprocess.Popen(command_line, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                           start_new_session=True).pid
seen = {}
checked = set()
deadline = time.time() + 60


def mark(name, when=None):
    if name not in seen:
        seen[name] = (when if when is not None else time.time()) - t0


while "loaded" not in seen:
    now = time.time()
    if now > deadline or not os.path.exists("/proc/%d" % pid):
        break
    if "module" not in seen:
        try:
            with open("/proc/%d/maps" % pid) as f:
                if "folvane-library-resident.so" in f.read():
                    mark("module", now)
        except OSError:
            pass
    if log and "launch" not in seen:
        try:
            with open(log, encoding="utf-8", errors="replace") as f:
                if "=== Folvane Library" in f.read():
                    mark("launch", now)
        except OSError:
            pass
    if "network" not in seen or "web" not in seen:
        for child in descendants(pid):
            if child in checked:
                continue
            text = command(child)
            if not text:
                continue
            checked.add(child)
            if "WebKitNetworkProcess" in text or "network.mojom.NetworkService" in text:
                mark("network", now)
            elif "WebKitWebProcess" in text or "--type=renderer" in text:
                mark("web", now)
    if "window" not in seen and windows.shown(pid):
        mark("window", now)
    for when, path in requests():
        if path == "/":
            mark("request", when)
        elif path == "/api/papers":
            mark("loaded", when)
    time.sleep(0.001)

order = ["module", "launch", "network", "web", "window", "request", "loaded"]
print(" ".join(["pid=%d" % pid] + ["%s=%.6f" % (name, seen[name]) for name in order if name in seen]))
sys.exit(0 if "loaded" in seen else 1)
