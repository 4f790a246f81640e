#!/bin/sh
# Prepare examples/site/.venv so that `.venv/bin/uvicorn main:app --port 8000`
# works from this folder. Uses Debian's Python and its python3-fastapi /
# python3-uvicorn packages (the venv sees the system site-packages).
# Safe to run again; does nothing when everything is already in place.
set -eu
cd "$(dirname "$0")"

PY=/usr/bin/python3
if [ ! -x "$PY" ]; then
    echo "setup.sh: $PY not found (install Debian's python3)" >&2
    exit 1
fi
if ! "$PY" -c 'import fastapi, uvicorn' 2>/dev/null; then
    echo "setup.sh: Debian's fastapi/uvicorn are missing; run:" >&2
    echo "  apt-get install -y python3-fastapi python3-uvicorn python3-httpx python3-venv" >&2
    exit 1
fi

if [ ! -x .venv/bin/python ]; then
    "$PY" -m venv --system-site-packages .venv
fi

# uvicorn comes from the system packages, so venv does not create a
# .venv/bin/uvicorn entry point; provide a small launcher instead.
if [ ! -x .venv/bin/uvicorn ]; then
    cat > .venv/bin/uvicorn <<'LAUNCHER'
#!/bin/sh
exec "$(dirname "$0")/python" -m uvicorn "$@"
LAUNCHER
    chmod +x .venv/bin/uvicorn
fi

if ! .venv/bin/python -c 'import fastapi, uvicorn' ; then
    echo "setup.sh: .venv cannot import fastapi/uvicorn" >&2
    exit 1
fi
if ! .venv/bin/uvicorn --version >/dev/null; then
    echo "setup.sh: .venv/bin/uvicorn does not run" >&2
    exit 1
fi
echo "setup.sh: ready. Start the site with: .venv/bin/uvicorn main:app --port 8000"
