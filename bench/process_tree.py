#!/usr/bin/python3
"""What the benchmarks read of a process tree: its memory, its wake-ups and CPU at rest; and the
page with no script that the idle benchmark shows.

    process_tree.py pss PID
        Prints the proportional set size (PSS) in KiB of PID and all its descendants.

    process_tree.py serve PORT STAMP_FILE
        Serves a page with no script at "/" (and "[]" at /api/papers, so the program finds its
        site up) on 127.0.0.1:PORT; appends "<unix time> <path> <user agent>" to STAMP_FILE for
        each request.

    process_tree.py measure STAMP_FILE SETTLE SECONDS OUT_LOG -- COMMAND...
        Starts COMMAND (standard output and error into OUT_LOG), waits until a browser asked for
        "/" (at most 60 s), lets the tree settle for SETTLE seconds, then counts over SECONDS: the
        context switches (voluntary and involuntary, of every thread of every process in the
        tree, /proc/PID/task/*/status, sampled every 0.25 s so that threads born and ended
        meanwhile count) and the CPU time (utime + stime of every process). Prints
        "switches_per_s cpu_percent processes threads_born" and, on standard error, the switches
        of the threads that woke most, by process and thread name. Ends the tree (SIGTERM to COMMAND) and waits until it has
        gone.
"""

import http.server
import os
import signal
import subprocess
import sys
import time

PAGE = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Library</title></head>
<body><h1>Library</h1><p>A page with no script: nothing on it asks for time.</p></body></html>
"""


def serve(port, stamps):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            with open(stamps, "a", encoding="utf-8") as out:
                out.write("%.6f %s %s\n" % (time.time(), self.path, self.headers.get("User-Agent", "-")))
            body, kind = (b"[]", "application/json") if self.path.startswith("/api/") else (PAGE, "text/html")
            if self.path == "/favicon.ico":
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()


def children():
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError):
            continue
        kids.setdefault(ppid, []).append(int(entry))
    return kids


def tree(root):
    kids, out, todo = children(), [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(kids.get(pid, []))
    return out


def sample(root):
    """({(pid, tid): (process name, thread name, switches)}, {pid: cpu ticks}) of the tree."""
    threads, ticks = {}, {}
    for pid in tree(root):
        try:
            with open("/proc/%d/stat" % pid) as f:
                stat = f.read()
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            fields = stat.rsplit(")", 1)[1].split()
            ticks[pid] = int(fields[11]) + int(fields[12])
            for task in os.listdir("/proc/%d/task" % pid):
                try:
                    with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                        thread = f.read().strip()
                    switches = 0
                    with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                        for line in f:
                            if "ctxt_switches:" in line:
                                switches += int(line.split()[1])
                    threads[(pid, int(task))] = (name, thread, switches)
                except OSError:
                    pass
        except (OSError, ValueError):
            pass
    return threads, ticks


def watch(root, seconds):
    """Samples the tree every 0.25 s for SECONDS. Each thread's switches count from the first
    sample that saw it (a thread born meanwhile from zero); a thread that ends between two samples
    keeps what it had at the last one. Returns (switches by (pid, tid), names, ticks by pid,
    threads born, elapsed seconds)."""
    first, first_ticks = sample(root)
    base = {key: value[2] for key, value in first.items()}
    last = dict(base)
    names = {key: value[:2] for key, value in first.items()}
    ticks = {}
    born = 0
    t0 = time.monotonic()
    while time.monotonic() - t0 < seconds:
        time.sleep(min(0.25, max(0.0, seconds - (time.monotonic() - t0))))
        now, now_ticks = sample(root)
        for key, (name, thread, switches) in now.items():
            if key not in base:
                base[key] = 0
                born += 1
            last[key] = switches
            names[key] = (name, thread)
        ticks.update(now_ticks)
    elapsed = time.monotonic() - t0
    switches = {key: last[key] - base[key] for key in last}
    cpu = {pid: ticks[pid] - first_ticks.get(pid, 0) for pid in ticks}
    return switches, names, cpu, born, elapsed


def page_requested(stamps, after):
    try:
        with open(stamps, encoding="utf-8") as f:
            for line in f:
                parts = line.split(" ", 2)
                if len(parts) == 3 and float(parts[0]) >= after and parts[1] == "/" and "Mozilla" in parts[2]:
                    return True
    except OSError:
        pass
    return False


def measure(stamps, settle, seconds, out_log, command):
    started = time.time()
    with open(out_log, "w") as out:
        child = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT)
    try:
        deadline = time.time() + 60
        while not page_requested(stamps, started):
            if child.poll() is not None or time.time() > deadline:
                sys.stderr.write("process_tree: %s did not load the page\n" % command[0])
                return 1
            time.sleep(0.05)
        time.sleep(settle)
        switches, names, cpu, born, elapsed = watch(child.pid, seconds)
        hz = os.sysconf("SC_CLK_TCK")
        processes = {pid for pid, _ in switches}
        print("%.4f %.5f %d %d" % (sum(switches.values()) / elapsed, 100.0 * sum(cpu.values()) / hz / elapsed,
                                   len(processes), born))
        each = sorted(((n, names[key]) for key, n in switches.items() if n), reverse=True)
        shown = "  ".join("%s/%s %d" % (p, t, n) for n, (p, t) in each[:12])
        if len(each) > 12:
            shown += "  and %d more threads, %d switches" % (len(each) - 12, sum(n for n, _ in each[12:]))
        sys.stderr.write("  " + (shown or "no thread woke") + "\n")
        return 0
    finally:
        pids = tree(child.pid)
        child.send_signal(signal.SIGTERM)
        try:
            child.wait(timeout=20)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        deadline = time.time() + 20
        while time.time() < deadline and any(os.path.exists("/proc/%d" % p) for p in pids[1:]):
            time.sleep(0.05)


def pss(root):
    total = 0
    for pid in tree(root):
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


if __name__ == "__main__":
    if sys.argv[1] == "pss":
        print(pss(int(sys.argv[2])))
    elif sys.argv[1] == "serve":
        serve(int(sys.argv[2]), sys.argv[3])
    elif sys.argv[1] == "measure":
        split = sys.argv.index("--")
        stamps, settle, seconds, out_log = sys.argv[2:split]
        sys.exit(measure(stamps, float(settle), float(seconds), out_log, sys.argv[split + 1:]))
