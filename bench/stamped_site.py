#!/usr/bin/python3
"""The reference site with a time stamp for every request, for the benchmarks that time pages.

    stamped_site.py SITE_FOLDER PORT STAMP_FILE [--page-stamps]

Appends "<unix time> <path> <user agent>" to STAMP_FILE for each request, so the start-up
benchmark can tell when a page (not the program's own probe, which sends no browser user agent)
asked for the paper list.

With --page-stamps the site's page also stamps its own time once it is on the screen: after its
load event and the next frame it asks for /__stamp, which appends
"<page's unix time> shown <add text shown, or nothing>" to STAMP_FILE.
"""

import sys
import time
from pathlib import Path
from urllib.parse import parse_qs

site, port, stamps = sys.argv[1], int(sys.argv[2]), sys.argv[3]
page_stamps = "--page-stamps" in sys.argv[4:]
sys.path.insert(0, site)

import uvicorn  # noqa: E402
from fastapi.responses import HTMLResponse, Response  # noqa: E402

import main  # noqa: E402

app = main.app

STAMP_SCRIPT = """<script>
window.addEventListener('load', function () {
  requestAnimationFrame(function () {
    setTimeout(function () {
      var box = document.getElementById('add-box'), text = document.getElementById('add-text');
      var shown = box && !box.hidden && text ? text.textContent : '';
      fetch('/__stamp?t=' + Date.now() + '&add=' + encodeURIComponent(shown), {cache: 'no-store'});
    }, 0);
  });
});
</script>
"""


def write(line):
    with open(stamps, "a", encoding="utf-8") as out:
        out.write(line + "\n")


@app.middleware("http")
async def stamp(request, call_next):
    write("%.6f %s %s" % (time.time(), request.url.path, request.headers.get("user-agent", "-")))
    if page_stamps and request.url.path == "/__stamp":
        query = parse_qs(request.url.query, keep_blank_values=True)
        write("%.6f shown %s" % (float(query["t"][0]) / 1000, query.get("add", [""])[0]))
        return Response(status_code=204)
    if page_stamps and request.url.path == "/":
        page = (Path(site) / "static" / "index.html").read_text(encoding="utf-8")
        return HTMLResponse(page.replace("</body>", STAMP_SCRIPT + "</body>"), headers={"Cache-Control": "no-cache"})
    return await call_next(request)


uvicorn.run(app, host="127.0.0.1", port=port, log_level="warning")
