#!/usr/bin/env bash
# The project's test desktop: runs CMD... inside a desktop of its own, and tears it all down after.
#
#   scripts/test-desktop.sh ctest --output-on-failure
#
# What CMD finds:
#   - a network namespace of its own with only the loopback interface, where the machine allows
#     one (a line says so where it does not): a loopback server of the tests (the site on port
#     8000, the HTTP test servers) never meets another program's on the machine;
#   - a temporary HOME with its own XDG folders (config, data, cache, state, runtime, and a
#     documents folder named in user-dirs.dirs), and SHELL, a login shell of its own that reads
#     no start-up file (so a claude lookup never runs the account's real start-up files);
#   - Xvfb on a free display (DISPLAY), the openbox window manager (EWMH);
#   - a D-Bus session bus (DBUS_SESSION_BUS_ADDRESS) with the AT-SPI accessibility bus on it;
#   - fake default applications, registered through mimeapps.list: a PDF viewer
#     (application/pdf), a web browser (x-scheme-handler/http and https) and a file manager
#     (inode/directory), and a fake org.freedesktop.FileManager1 service on the session bus. Each
#     appends what it was asked to open, one line each, to a file in $FOLVANE_TEST_RECORDS:
#     pdf-viewer.txt, browser.txt, file-manager.txt, and file-manager1.txt ("ShowItems URI").
#   - a terminal, x-terminal-emulator on PATH: "-e PROGRAM ARG..." appends PROGRAM to
#     terminal.txt and runs it in the folder it was started in (no window, so no font is needed
#     and the machine's own terminal, if any, plays no part).
#   - FOLVANE_TEST_DESKTOP: the desktop's own folder; TMPDIR is a folder inside it.
#   - WEBKIT_DISABLE_COMPOSITING_MODE=1: Xvfb has no GPU (see td_start_display).
# Nothing of the machine's own desktop, home folder or session bus is used or touched.
#
# Other scripts can take the pieces: `source scripts/test-desktop.sh --functions` defines
# td_start_display, td_start_session_bus, td_stop and friends without running anything.
set -euo pipefail

td_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
td_pids=()

td_log() { printf 'test-desktop: %s\n' "$*" >&2; }

# Waits up to $1 seconds for the command "${@:2}" to succeed.
td_wait_for() {
  local limit=$1; shift
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if [ $SECONDS -ge $deadline ]; then return 1; fi
    sleep 0.1
  done
}

# Whether the X server of display $1 answers a client.
td_display_answers() { xprop -display "$1" -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1; }

# Xvfb on the first free display, once it answers a client, then DISPLAY names it. A server that
# named its display but never answered there (it ended, or another server's socket stood in the
# way) is ended and another one started, three times at the most; its log says why.
td_start_display() {
  local size=${1:-1600x1000x24}
  local fdfile="$FOLVANE_TEST_DESKTOP/display" log="$FOLVANE_TEST_DESKTOP/xvfb.log"
  local attempt pid display=
  for attempt in 1 2 3; do
    : >"$fdfile"
    Xvfb -displayfd 7 -screen 0 "$size" -nolisten tcp +extension RANDR 7>"$fdfile" >"$log" 2>&1 &
    pid=$!
    td_pids+=($pid)
    if ! td_wait_for 20 test -s "$fdfile"; then
      td_log "Xvfb did not start:"; cat "$log" >&2; return 1
    fi
    display=":$(tr -dc '0-9' <"$fdfile")"
    td_wait_for 20 td_display_answers "$display" && break
    td_log "Xvfb on $display does not answer (attempt $attempt):"; cat "$log" >&2
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    display=
  done
  [ -n "$display" ] || return 1
  export DISPLAY=$display
  unset WAYLAND_DISPLAY XAUTHORITY
  export XDG_SESSION_TYPE=x11 GDK_BACKEND=x11
  # Xvfb has no GPU: WebKit's GL compositing would run on Mesa's software rasteriser, several
  # CPU-seconds and 130 MB more per page. Web content is painted on the CPU instead, as Chromium
  # does without a GPU.
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
}

# openbox, waited for until it has announced itself on the root window.
td_start_window_manager() {
  openbox --sm-disable >"$FOLVANE_TEST_DESKTOP/openbox.log" 2>&1 &
  td_pids+=($!)
  if ! td_wait_for 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'; then
    td_log "openbox did not start:"; cat "$FOLVANE_TEST_DESKTOP/openbox.log" >&2
    td_log "the X server's log:"; cat "$FOLVANE_TEST_DESKTOP/xvfb.log" >&2; return 1
  fi
}

td_name_owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}

# A private session bus, and the accessibility bus on it.
td_start_session_bus() {
  local addrfile="$FOLVANE_TEST_DESKTOP/bus-address"
  : >"$addrfile"
  dbus-daemon --session --nofork --nopidfile --print-address=8 8>"$addrfile" \
    >"$FOLVANE_TEST_DESKTOP/dbus.log" 2>&1 &
  td_pids+=($!)
  if ! td_wait_for 20 test -s "$addrfile"; then
    td_log "dbus-daemon did not start:"; cat "$FOLVANE_TEST_DESKTOP/dbus.log" >&2; return 1
  fi
  export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$addrfile")
  unset SESSION_MANAGER NO_AT_BRIDGE GTK_MODULES
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$FOLVANE_TEST_DESKTOP/at-spi.log" 2>&1 &
  td_pids+=($!)
  if ! td_wait_for 20 td_name_owned org.a11y.Bus; then
    td_log "the accessibility bus did not start:"; cat "$FOLVANE_TEST_DESKTOP/at-spi.log" >&2; return 1
  fi
}

# The temporary home folder and its XDG folders.
td_make_home() {
  export HOME="$FOLVANE_TEST_DESKTOP/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_STATE_HOME="$HOME/.local/state" XDG_RUNTIME_DIR="$FOLVANE_TEST_DESKTOP/runtime"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$HOME/Documents"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  printf 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n' >"$XDG_CONFIG_HOME/user-dirs.dirs"
  unset XDG_DOCUMENTS_DIR
  export SHELL="$FOLVANE_TEST_DESKTOP/login-shell"
  cat >"$SHELL" <<'EOF'
#!/bin/sh
# The test desktop's login shell: "-lc COMMAND" runs COMMAND, reading no start-up file.
while [ $# -gt 1 ]; do shift; done
exec /bin/sh -c "$1"
EOF
  chmod +x "$SHELL"
}

# The fake default applications and the fake FileManager1 service.
td_make_fake_applications() {
  local records="$FOLVANE_TEST_DESKTOP/records" bin="$FOLVANE_TEST_DESKTOP/bin"
  local share="$FOLVANE_TEST_DESKTOP/share" xdg="$FOLVANE_TEST_DESKTOP/xdg"
  mkdir -p "$records" "$bin" "$share/applications" "$xdg"
  export FOLVANE_TEST_RECORDS="$records"
  local name
  for name in browser pdf-viewer file-manager; do
    # The records folder is written in, so a program started with another environment still
    # reports here.
    cat >"$bin/fake-$name" <<EOF
#!/bin/sh
for a in "\$@"; do printf '%s\n' "\$a" >>'$records/$name.txt'; done
EOF
    chmod +x "$bin/fake-$name"
  done
  cat >"$bin/x-terminal-emulator" <<EOF
#!/bin/sh
[ "\$1" = -e ] || { echo "x-terminal-emulator: usage: -e PROGRAM [ARG...]" >&2; exit 2; }
shift
printf '%s\n' "\$1" >>'$records/terminal.txt'
exec "\$@"
EOF
  chmod +x "$bin/x-terminal-emulator"
  # name, title, field code of the Exec line, the types it opens
  local entry
  for entry in "browser|Test Browser|%u|x-scheme-handler/http;x-scheme-handler/https;text/html;" \
               "pdf-viewer|Test PDF Viewer|%F|application/pdf;" \
               "file-manager|Test File Manager|%U|inode/directory;"; do
    IFS='|' read -r name title code types <<<"$entry"
    printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s %s\nMimeType=%s\nNoDisplay=true\n' \
      "$title" "$bin/fake-$name" "$code" "$types" >"$share/applications/folvane-test-$name.desktop"
  done
  local mimeapps
  mimeapps=$(cat <<'EOF'
[Default Applications]
application/pdf=folvane-test-pdf-viewer.desktop
x-scheme-handler/http=folvane-test-browser.desktop
x-scheme-handler/https=folvane-test-browser.desktop
text/html=folvane-test-browser.desktop
inode/directory=folvane-test-file-manager.desktop

[Added Associations]
application/pdf=folvane-test-pdf-viewer.desktop;
x-scheme-handler/http=folvane-test-browser.desktop;
x-scheme-handler/https=folvane-test-browser.desktop;
inode/directory=folvane-test-file-manager.desktop;
EOF
)
  # In the home's config and in a system-wide config folder of the desktop's own, so a program
  # run with another home (an end-to-end test's) sees the same defaults.
  printf '%s\n' "$mimeapps" >"$xdg/mimeapps.list"
  printf '%s\n' "$mimeapps" >"$XDG_CONFIG_HOME/mimeapps.list"
  export XDG_CONFIG_DIRS="$xdg:/etc/xdg"
  export XDG_DATA_DIRS="$share:/usr/local/share:/usr/share"
  export PATH="$bin:$PATH"
}

td_start_file_manager_service() {
  /usr/bin/python3 "$td_here/fake-file-manager1.py" "$FOLVANE_TEST_RECORDS/file-manager1.txt" \
    >"$FOLVANE_TEST_DESKTOP/file-manager1.log" 2>&1 &
  td_pids+=($!)
  if ! td_wait_for 20 td_name_owned org.freedesktop.FileManager1; then
    td_log "the fake FileManager1 did not start:"; cat "$FOLVANE_TEST_DESKTOP/file-manager1.log" >&2; return 1
  fi
}

# Ends every process of the desktop: the ones it started, then whatever was started inside it and
# is still running (found by the desktop's folder in its environment), then removes the folder.
td_marked() {
  local marker="FOLVANE_TEST_DESKTOP=$FOLVANE_TEST_DESKTOP" pid
  for pid in $(grep -l -s -a -x -F -z "$marker" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
    [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] || echo "$pid"
  done
}

td_stop() {
  local i pid left
  [ -n "${FOLVANE_TEST_DESKTOP:-}" ] || return 0
  for pid in $(td_marked); do kill -TERM "$pid" 2>/dev/null || true; done
  for ((i = ${#td_pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${td_pids[i]}" 2>/dev/null || true
  done
  for ((i = ${#td_pids[@]} - 1; i >= 0; i--)); do
    wait "${td_pids[i]}" 2>/dev/null || true
  done
  td_pids=()
  for i in $(seq 50); do
    left=$(td_marked)
    [ -z "$left" ] && break
    sleep 0.1
  done
  for pid in $(td_marked); do kill -KILL "$pid" 2>/dev/null || true; done
  if [ "${FOLVANE_KEEP_TEST_DESKTOP:-}" = 1 ]; then
    td_log "kept $FOLVANE_TEST_DESKTOP"
  else
    rm -rf "$FOLVANE_TEST_DESKTOP"
  fi
}

# Makes the whole desktop. With "--keep-home": a display, a window manager and a session bus
# only, for the user's own home folder and applications (no fake applications).
td_start() {
  export FOLVANE_TEST_DESKTOP
  FOLVANE_TEST_DESKTOP=$(mktemp -d "${TMPDIR:-/tmp}/folvane-desktop.XXXXXX")
  local own_home=1
  [ "${1:-}" = --keep-home ] && own_home=0
  if [ $own_home = 1 ]; then
    td_make_home
    td_make_fake_applications
    # Temporary files of the tests, removed with the desktop once nothing can write there any
    # more (a web process may outlive the test that made its folder by a moment).
    export TMPDIR="$FOLVANE_TEST_DESKTOP/tmp"
    mkdir -p "$TMPDIR"
  fi
  td_start_display
  td_start_session_bus
  td_start_window_manager
  [ $own_home = 0 ] || td_start_file_manager_service
}

if [ "${1:-}" = --functions ]; then
  return 0 2>/dev/null || exit 0
fi

if [ $# -eq 0 ]; then
  echo "usage: $0 CMD [ARG...]" >&2
  exit 2
fi

# A network namespace of our own, loopback only, unless this script runs in the one it made.
if [ "${FOLVANE_TEST_NETNS:-}" != "$$" ]; then
  if unshare -n sh -c 'ip link set lo up' 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && export FOLVANE_TEST_NETNS=$$ && exec "$@"' \
      sh "${BASH_SOURCE[0]}" "$@"
  fi
  td_log "no network namespace of its own here (unshare -n is not allowed): loopback servers share the machine's"
fi

trap td_stop EXIT
trap 'exit 130' INT TERM
td_start
set +e
"$@"
status=$?
set -e
exit $status
