#!/usr/bin/env bash
# The capture process from exec to exit, beside `xclip -o` reading the same selection in the same
# run (the floor: the fastest way a program can read another application's selection).
#
#   bench/bench_capture.sh [RUNS]        (after a build: build/folvane-library, build/tests/folvane-test-peer)
#
# In a virtual desktop of its own (the test desktop), the test peer holds a selection in front:
#   accessibility  the peer answers over AT-SPI: `folvane-library --capture-selection` as a user's
#                  keyboard shortcut runs it, against `xclip -o` (the peer's PRIMARY selection)
#   copy fallback  the peer without AT-SPI: the capture process posts Ctrl+C, waits for the
#                  clipboard and puts the user's clipboard back (three types held by another peer),
#                  with the test desktop's clipboard manager keeping it after the process exits
# The commands alternate run by run; each line gives the median and the spread (min-max) of RUNS
# runs (default 9) in milliseconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-9}
program="$root/build/folvane-library"
peer="$root/build/tests/folvane-test-peer"
manager="$root/build/tests/folvane-test-clipboard-manager"
for f in "$program" "$peer" "$manager"; do
  [ -x "$f" ] || { echo "bench: build first (cmake --build build): $f" >&2; exit 1; }
done

source "$root/scripts/test-desktop.sh" --functions
trap td_stop EXIT
trap 'exit 130' INT TERM
td_start
work="$FOLVANE_TEST_DESKTOP/bench"
mkdir -p "$work"

/usr/bin/python3 - "$runs" "$program" "$peer" "$manager" "$work" <<'PY'
import os, statistics, subprocess, sys, time
runs, program, peer, manager, work = int(sys.argv[1]), *sys.argv[2:]

def wait_line(path, line, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        if os.path.exists(path) and line in open(path).read().splitlines():
            return True
        time.sleep(0.02)
    raise SystemExit(f"bench: no '{line}' in {path}")

def start_peer(name, *options):
    report = os.path.join(work, name + ".report")
    p = subprocess.Popen([peer, "--report", report, *options], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_line(report, "ready")
    return p, report

def timed(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return (time.perf_counter() - t) * 1000

def line(name, samples):
    print(f"{name:<44} median {statistics.median(samples):7.2f} ms  spread {min(samples):7.2f}-{max(samples):7.2f} ms  ({len(samples)} runs)")

text = "alpha beta gamma " * 20
files = {}
for target, data in (("UTF8_STRING", b"the user's words"), ("text/html", b"<b>the user's words</b>"),
                     ("image/png", b"\x89PNG\r\n\x1a\n" + os.urandom(4000))):
    path = os.path.join(work, target.replace("/", "_"))
    open(path, "wb").write(data)
    files[target] = path

mgr = subprocess.Popen([manager, "--report", os.path.join(work, "manager.report")], stdout=subprocess.DEVNULL)
wait_line(os.path.join(work, "manager.report"), "ready")

# Over AT-SPI.
front, report = start_peer("answering", "--text", text, "--select", "6:200")
wait_line(report, "focus main 1")
xclip, capture = [], []
for i in range(runs):
    xclip.append(timed(["xclip", "-o"]))
    capture.append(timed([program, "--capture-selection"]))
line("xclip -o (floor)", xclip)
line("folvane-library --capture-selection (AT-SPI)", capture)
print(f"{'':<44} ratio of medians {statistics.median(capture) / statistics.median(xclip):.1f}x")
front.terminate(); front.wait()

# The copy fallback, with rich contents on the clipboard that must come back.
owner_args = []
for target, path in files.items():
    owner_args += ["--own", f"{target}={path}"]
fallback, xclip2 = [], []
for i in range(runs):
    owner, oreport = start_peer(f"owner{i}", *owner_args, "--geometry", "200x150+1300+800")
    silent, sreport = start_peer(f"silent{i}", "--no-accessibility", "--text", text, "--select", "6:200")
    wait_line(sreport, "focus main 1")
    xclip2.append(timed(["xclip", "-o"]))
    fallback.append(timed([program, "--capture-selection"]))
    for p in (silent, owner):
        p.terminate(); p.wait()
line("xclip -o (floor)", xclip2)
line("folvane-library --capture-selection (copy)", fallback)
mgr.terminate()
PY
