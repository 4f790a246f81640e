#!/usr/bin/python3
"""Drive the site's pages in a real WebKitGTK view, playing the desktop side.

A manual check for developers (not part of the unit tests): it needs a display,
Debian's python3-gi and gir1.2-webkit2-4.1, and a running site.

    .venv/bin/uvicorn main:app --port 8765 &
    xvfb-run -a /usr/bin/python3 check_pages.py http://127.0.0.1:8765

It registers the "panel" message handler, sets window.panelCaps before the
page scripts run, sends events through window.panelEvent, performs the uploads
the desktop program would perform, and checks what the pages post back.
Prints one line per check and exits non-zero if any failed.
"""

import json
import sys
import time
import urllib.request
from urllib.parse import quote

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

BASE = (sys.argv[1] if len(sys.argv) > 1 else "http://127.0.0.1:8000").rstrip("/")
CAPS = {"localPdfs": True, "hotkey": True, "dockDrop": True, "claude": "/usr/bin/true",
        "version": "1.0", "build": "check"}
WAIT_SECONDS = 10
failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else "  -- " + str(detail)))
    if not ok:
        failures.append(name)


class Page:
    def __init__(self, native=True):
        self.messages = []
        manager = WebKit2.UserContentManager()
        start = "window.__errors = []; window.addEventListener('error', function (e) {" \
                " window.__errors.push(String(e.message)); });"
        if native:
            start += "window.panelCaps = %s;" % json.dumps(CAPS)
            manager.connect("script-message-received::panel", self._on_message)
            manager.register_script_message_handler("panel")
        manager.add_script(WebKit2.UserScript(
            start, WebKit2.UserContentInjectedFrames.TOP_FRAME,
            WebKit2.UserScriptInjectionTime.START, None, None))
        self.view = WebKit2.WebView.new_with_user_content_manager(manager)
        self.window = Gtk.Window()
        self.window.set_default_size(1100, 760)
        self.window.add(self.view)
        self.window.show_all()
        self.loaded = False
        self.view.connect("load-changed", self._on_load)

    def _on_message(self, _manager, result):
        self.messages.append(json.loads(result.get_js_value().to_json(0)))

    def _on_load(self, _view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            self.loaded = True

    def open(self, url):
        self.loaded = False
        self.messages.clear()
        self.view.load_uri(url)
        pump_until(lambda: self.loaded)

    def js(self, script):
        box = {}

        def done(view, res):
            try:
                value = view.evaluate_javascript_finish(res)
                box["value"] = json.loads(value.to_json(0) or "null")
            except GLib.Error as e:
                box["error"] = e.message

        self.view.evaluate_javascript(
            "JSON.parse(JSON.stringify((function () { %s })() ?? null))" % script,
            -1, None, None, None, done)
        pump_until(lambda: box)
        if "error" in box:
            raise RuntimeError(box["error"] + " in: " + script)
        return box["value"]

    def event(self, obj):
        self.js("window.panelEvent(%s); return true;" % json.dumps(obj))

    def wait_message(self, action, pred=lambda m: True):
        found = []
        pump_until(lambda: found or found.extend(
            m for m in self.messages if m.get("action") == action and pred(m)))
        return found[0] if found else None


def pump_until(cond):
    deadline = time.monotonic() + WAIT_SECONDS
    ctx = GLib.MainContext.default()
    while not cond() and time.monotonic() < deadline:
        ctx.iteration(False) or time.sleep(0.01)
    return cond()


def http(method, url, body=None, headers=None):
    req = urllib.request.Request(url, data=body, method=method, headers=headers or {})
    with urllib.request.urlopen(req) as r:
        return r.status, r.read()


def library_checks(page):
    page.open(BASE + "/?account=alice")
    hello = page.wait_message("hello")
    check("hello carries the account from the query", hello == {"action": "hello", "account": "alice"}, hello)
    papers = json.loads(http("GET", BASE + "/api/papers")[1])
    pump_until(lambda: page.js("return document.querySelectorAll('#papers li.paper').length") == len(papers))
    check("every paper is listed",
          page.js("return document.querySelectorAll('#papers li.paper').length") == len(papers))
    check("no notice inside the program", page.js("return document.getElementById('notice').hidden"))

    page.js("var s = document.getElementById('quick-search'); s.value = 'reading group';"
            " s.dispatchEvent(new Event('input')); return 1;")
    visible = page.js("return Array.from(document.querySelectorAll('#papers li.paper:not([hidden])'))"
                      ".map(function (li) { return li.dataset.id; })")
    check("quick search filters the list", visible == ["12.b"], visible)
    page.js("var s = document.getElementById('quick-search'); s.value = '';"
            " s.dispatchEvent(new Event('input')); return 1;")

    item = "document.querySelector('li.paper[data-id=\"12.b\"]')"
    page.js("Array.from(%s.querySelectorAll('button')).find(function (b) {"
            " return b.textContent === 'Open'; }).click(); return 1;" % item)
    opened = page.wait_message("openPdf")
    paper = next(p for p in papers if p["id"] == "12.b")
    check("Open posts openPdf with id, url and etag",
          opened == {"action": "openPdf", "id": "12.b", "url": paper["url"], "etag": paper["etag"]}, opened)

    page.js("%s.querySelector('.handle').dispatchEvent(new MouseEvent('mousedown',"
            " {bubbles: true, button: 0})); return 1;" % item)
    drag = page.wait_message("dragPdf")
    check("mousedown on the handle posts dragPdf", drag == {"action": "dragPdf", "id": "12.b"}, drag)

    page.event({"type": "pdfChanged", "id": "12.b", "mtime": 1700000000.5, "size": 2048})
    status = page.js("return %s.querySelector('.paper-status').textContent" % item)
    check("pdfChanged marks the paper as edited", "Edited locally" in status, status)

    page.js("%s.querySelector('button.upload').click(); return 1;" % item)
    up = page.wait_message("uploadFile")
    check("Upload posts uploadFile with a token",
          up and up["id"] == "12.b" and up["upload_url"] == paper["upload_url"] and up["token"], up)
    new_pdf = http("GET", paper["url"])[1].replace(b"Reading Group", b"Reading Club!")
    code, body = http("PUT", up["upload_url"], new_pdf,
                      {"Content-Type": "application/pdf", "x-upsert": "true"})
    new_etag = json.loads(body)["etag"]
    page.event({"type": "uploaded", "id": "12.b", "token": up["token"], "ok": True, "mtime": 1700000001})
    synced = page.wait_message("markSynced")
    check("uploaded ok leads to markSynced with the new etag and mtime",
          synced == {"action": "markSynced", "id": "12.b", "etag": new_etag, "mtime": 1700000001}, synced)

    token = "drop %d" % time.time_ns()
    page.event({"type": "dockDrop", "token": token, "name": "dropped.pdf", "size": 1234})
    inbox = page.wait_message("inboxUpload")
    check("dockDrop is answered with inboxUpload",
          inbox == {"action": "inboxUpload", "token": token,
                    "upload_url": BASE + "/api/inbox/" + quote(token, safe="")}, inbox)
    code, body = http("PUT", inbox["upload_url"], new_pdf, {"Content-Type": "application/pdf"})
    new_id = json.loads(body)["id"]
    page.event({"type": "inboxUploaded", "token": token, "ok": True, "name": "dropped.pdf"})
    check("inboxUploaded refreshes the list", pump_until(lambda: page.js(
        "return !!document.querySelector('li.paper[data-id=' + %s + ']')" % json.dumps(json.dumps(new_id)))))

    for ev in ({"type": "claudeStatus", "path": "", "sparRoot": ""},
               {"type": "updateProgress", "stage": "download"},
               {"type": "updateDone", "ok": False, "error": "no network"},
               {"type": "friendQuote", "id": "12.b", "text": "a quote", "page": 2},
               {"type": "error", "id": "12.b", "message": "boom"},
               {"type": "somethingNew"}):
        page.event(ev)
    check("update result is shown", "no network" in page.js("return document.getElementById('update-status').textContent"))
    check("friendQuote is listed", "a quote" in page.js("return document.getElementById('quotes-list').textContent"))
    count_js = "return [window.__events.length, document.querySelectorAll('#events-log .entry').length]"
    pump_until(lambda: page.js(count_js) == [10, 10])
    counts = page.js(count_js)
    check("every event is logged", counts == [10, 10], counts)
    check("no script errors on the library page", page.js("return window.__errors") == [],
          page.js("return window.__errors"))

    page.open(BASE + "/?add=" + quote("selected words & more"))
    shown = page.js("var b = document.getElementById('add-box');"
                    " return [b.hidden, document.getElementById('add-text').textContent]")
    check("add= shows the selection box", shown == [False, "selected words & more"], shown)


def chat_checks(page):
    pid = "arxiv/2101.00001"
    page.open(BASE + "/?sparwin=1#spar/" + quote(pid, safe=""))
    page.wait_message("hello")
    pump_until(lambda: page.js("return document.title").startswith("Sparring: Sparse"))
    check("chat title names the paper", page.js("return document.title") ==
          "Sparring: Sparse Attention over Very Long Documents", page.js("return document.title"))
    page.js("document.getElementById('spar-message').value = 'Is it sound?';"
            " document.getElementById('spar-args').value = '-p --verbose';"
            " document.getElementById('spar-send').click(); return 1;")
    run = page.wait_message("runClaude")
    text_url = BASE + "/api/papers/" + pid + "/text"
    expected = {"action": "runClaude", "args": ["-p", "--verbose"],
                "files": [{"name": "paper.txt", "url": text_url}],
                "prompt_head": "You are sparring with the reader about this paper.\n",
                "text_file": "paper.txt", "prompt_tail": "Is it sound?"}
    turn = run.pop("turn", None) if run else None
    check("Send posts runClaude", run == expected and turn, run)
    page.js("document.getElementById('spar-stop').click(); return 1;")
    stop = page.wait_message("stopClaude")
    check("Stop posts stopClaude for the running turn", stop == {"action": "stopClaude", "turn": turn}, stop)
    page.event({"type": "claudeLine", "turn": turn, "line": "First line."})
    page.event({"type": "claudeLine", "turn": turn, "line": "Second line."})
    page.event({"type": "claudeDone", "turn": turn, "code": 3, "stderr": "warning: x"})
    shown = page.js("var t = document.querySelector('.turn'); return [Array.from(t.querySelectorAll('.chunk'))"
                    ".map(function (l) { return l.textContent; }).join('\\n'),"
                    " t.querySelector('.turn-foot').textContent, t.querySelector('.stderr').textContent,"
                    " document.getElementById('spar-send').disabled]")
    check("lines, exit code and stderr are shown",
          shown == ["First line.\nSecond line.", "finished with code 3", "warning: x", False], shown)
    # A long stream: a bounded number of lines on the page, a note for the rest, the last line
    # shown, and the site told how the turn went.
    page.js("document.getElementById('spar-message').value = 'And at length?';"
            " document.getElementById('spar-send').click(); return 1;")
    long_turn = page.wait_message("runClaude", lambda m: m.get("turn") not in (None, turn))["turn"]
    page.js("for (var i = 1; i <= 5000; i++) window.panelEvent({type: 'claudeLine', turn: %s,"
            " line: 'line ' + i}); window.panelEvent({type: 'claudeDone', turn: %s, code: 0, stderr: ''});"
            " return 1;" % (json.dumps(long_turn), json.dumps(long_turn)))
    shown = page.js("var t = document.querySelector('.turn[data-turn=' + JSON.stringify(%s) + ']');"
                    " var l = Array.from(t.querySelectorAll('.chunk')).map(function (c) { return c.textContent; })"
                    ".join('\\n').split('\\n'); return [l.length, l[0], l[l.length - 1],"
                    " t.querySelector('.earlier').textContent,"
                    " document.querySelectorAll('#events-log .entry').length, window.__events.length,"
                    " window.__eventCount]" % json.dumps(long_turn))
    check("a long turn keeps its last lines on the page, with a note for the rest",
          shown[:4] == [2000, "line 3001", "line 5000", "3000 earlier lines not shown"] and shown[4] <= 200
          and shown[5] <= 2000 and shown[6] >= 5001, shown)
    log = page.js("var e = document.querySelectorAll('#events-log .entry'); return [e.length,"
                  " e[0].querySelector('code').textContent, e[e.length - 2].querySelector('code').textContent,"
                  " e[e.length - 1].querySelector('b').textContent]")
    check("a stream in one frame leaves its last 200 events in the log, in order",
          log[0] == 200 and '"line 4802"' in log[1] and '"line 5000"' in log[2] and log[3] == "claudeDone", log)
    # Lines that arrive over several frames: the oldest go from the front of the first frame's.
    step_turn = "step-turn"
    page.js("for (var i = 1; i <= 1990; i++) window.panelEvent({type: 'claudeLine', turn: %s,"
            " line: 'step ' + i}); return 1;" % json.dumps(step_turn))
    step_lines = ("var t = document.querySelector('.turn[data-turn=' + JSON.stringify(%s) + ']');"
                  " var l = Array.from(t.querySelectorAll('.chunk')).map(function (c) { return c.textContent; })"
                  ".join('\\n').split('\\n'); return [l.length, l[0], l[l.length - 1],"
                  " t.querySelector('.earlier').hidden ? '' : t.querySelector('.earlier').textContent]"
                  % json.dumps(step_turn))
    pump_until(lambda: page.js(step_lines)[0] == 1990)
    page.js("for (var i = 1991; i <= 2050; i++) window.panelEvent({type: 'claudeLine', turn: %s,"
            " line: 'step ' + i}); return 1;" % json.dumps(step_turn))
    pump_until(lambda: page.js(step_lines)[2] == "step 2050")
    shown = page.js(step_lines)
    check("lines over several frames keep the last ones, cut from the front",
          shown == [2000, "step 51", "step 2050", "50 earlier lines not shown"], shown)
    stats = []
    pump_until(lambda: stats or stats.extend(
        s for s in json.loads(http("GET", BASE + "/api/turn-stats")[1]) if s.get("turn") == long_turn))
    stat = stats[0] if stats else {}
    check("the page reports the turn's lines and times to the site",
          stat.get("lines") == 5000 and stat.get("last_line") == "line 5000" and stat.get("code") == 0
          and 0 <= stat.get("first_line_ms", -1) <= stat.get("done_ms", -1) <= stat.get("shown_ms", -1), stat)
    page.js("return window.sparQuote('quoted\\ntext')")
    box = page.js("return [document.getElementById('spar-message').value, window.__quotes]")
    check("sparQuote fills the message box", box == ["> quoted\n> text\n\n", ["quoted\ntext"]], box)
    page.js("document.getElementById('spar-close').click(); return 1;")
    check("Close posts closeSpar", page.wait_message("closeSpar") == {"action": "closeSpar"})
    check("no script errors on the chat page", page.js("return window.__errors") == [],
          page.js("return window.__errors"))


def browser_checks(page):
    page.open(BASE + "/")
    pump_until(lambda: page.js("return window.__sent.length") > 0)
    state = page.js("return [document.getElementById('notice').hidden, window.__sent[0],"
                    " window.__post({action: 'close'}), window.__errors]")
    check("without the program: notice, nothing delivered, no errors",
          state[0] is False and state[1]["delivered"] is False and state[2] is False and state[3] == [],
          state)


def main():
    Gtk.init(None)
    library_checks(Page())
    chat_checks(Page())
    browser_checks(Page(native=False))
    print("%d check(s) failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
