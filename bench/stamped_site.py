#!/usr/bin/python3
"""The reference site with a time stamp for every request, for the start-up benchmark.

    stamped_site.py SITE_FOLDER PORT STAMP_FILE

Appends "<unix time> <path> <user agent>" to STAMP_FILE for each request, so the benchmark can
tell when a page (not the program's own probe, which sends no browser user agent) asked for the
paper list.
"""

import sys
import time

site, port, stamps = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sys.path.insert(0, site)

import uvicorn  # noqa: E402

import main  # noqa: E402

app = main.app


@app.middleware("http")
async def stamp(request, call_next):
    with open(stamps, "a", encoding="utf-8") as out:
        out.write("%.6f %s %s\n" % (time.time(), request.url.path, request.headers.get("user-agent", "-")))
    return await call_next(request)


uvicorn.run(app, host="127.0.0.1", port=port, log_level="warning")
