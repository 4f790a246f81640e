"""Folvane Library reference site.

A small FastAPI application that the desktop program shows by default.  It
keeps a handful of papers (PDF files) in a data folder and serves the single
page app in static/.

Run from this folder (after ./setup.sh):

    .venv/bin/uvicorn main:app --port 8000

Data folder: $FOLVANE_SITE_DATA if set, else ./.data next to this file.
"""

import hashlib
import json
import os
import re
import threading
from pathlib import Path
from urllib.parse import quote

from fastapi import FastAPI, Request
from fastapi.responses import FileResponse, JSONResponse, PlainTextResponse, Response
from fastapi.staticfiles import StaticFiles

from pdfdoc import extract_text, make_pdf

HERE = Path(__file__).resolve().parent
STATIC_DIR = HERE / "static"
MAX_UPLOAD_BYTES = 64 * 1024 * 1024
MAX_TURN_STATS = 100          # turn records kept, the latest ones
MAX_TURN_STATS_BYTES = 16 * 1024

SAMPLE_PAPERS = [
    {
        "id": "arxiv/2101.00001",
        "title": "Sparse Attention over Very Long Documents",
        "lines": [
            "Abstract. We study attention patterns that keep only a few links per token "
            "and show that long documents can be read at a fraction of the usual cost.",
            "1. Introduction. Reading a whole book at once is expensive; most tokens only "
            "need their neighbours and a handful of distant anchors.",
            "2. Results. On three long-document benchmarks the sparse model matches the "
            "dense baseline while using a quarter of the memory.",
        ],
    },
    {
        "id": "12.b",
        "title": "Notes on Running a Reading Group",
        "lines": [
            "These notes collect what worked in two years of a weekly reading group.",
            "Pick papers a week ahead, give every session one discussion lead, and end "
            "with three open questions that the next session may pick up.",
            "Keep a shared list of quotes; it becomes the group's memory.",
        ],
    },
    {
        "id": "doi/10.5555/folvane.42",
        "title": "Marginalia: How Readers Annotate Scientific PDFs",
        "lines": [
            "We interviewed forty researchers about how they mark up the papers they read.",
            "Most highlight first and write notes later; few ever return to notes they "
            "cannot search.",
            "We argue that annotations belong with the library, not with a single copy "
            "of a file.",
        ],
    },
    {
        "id": "smith-2019-field-notes",
        "title": "Field Notes on Citation Habits (Smith, 2019)",
        "lines": [
            "A short survey of how often cited claims can be found in the cited work.",
            "In a sample of 200 citations, one in eight did not support the sentence "
            "that cited it.",
        ],
    },
]

# Ids appear in URL paths, so keep them to characters that need no special
# care and forbid "." / ".." segments (clients normalise those away).
_ID_RE = re.compile(r"^[A-Za-z0-9._~-]+(?:/[A-Za-z0-9._~-]+)*$")


def valid_id(paper_id):
    if not _ID_RE.match(paper_id) or len(paper_id) > 200:
        return False
    return all(seg not in (".", "..") for seg in paper_id.split("/"))


def etag_of(data):
    """ETag used everywhere on this site: plain hex sha1 of the stored bytes."""
    return hashlib.sha1(data).hexdigest()


class Library:
    """The papers, kept in `data_dir` (index.json plus one PDF per paper)."""

    def __init__(self, data_dir):
        self.data_dir = Path(data_dir)
        self.pdf_dir = self.data_dir / "pdf"
        self.index_path = self.data_dir / "index.json"
        self.lock = threading.Lock()
        self.pdf_dir.mkdir(parents=True, exist_ok=True)
        with self.lock:
            if not self.index_path.exists():
                self._seed()

    # -- storage -----------------------------------------------------------

    def _seed(self):
        papers = []
        for sample in SAMPLE_PAPERS:
            data = make_pdf(sample["title"], sample["lines"])
            self._write_pdf(sample["id"], data)
            papers.append(
                {
                    "id": sample["id"],
                    "title": sample["title"],
                    "text": sample["title"] + "\n\n" + "\n\n".join(sample["lines"]) + "\n",
                }
            )
        self._save({"papers": papers, "inbox": {}})

    def _load(self):
        with open(self.index_path, encoding="utf-8") as f:
            return json.load(f)

    def _save(self, index):
        tmp = self.index_path.with_suffix(".tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(index, f, indent=1)
        os.replace(tmp, self.index_path)

    def _pdf_path(self, paper_id):
        # Hex keeps "/" and "." in ids out of the file system.
        return self.pdf_dir / (paper_id.encode("utf-8").hex() + ".pdf")

    def _write_pdf(self, paper_id, data):
        path = self._pdf_path(paper_id)
        tmp = path.with_suffix(".tmp")
        tmp.write_bytes(data)
        os.replace(tmp, path)

    # -- queries -----------------------------------------------------------

    def papers(self):
        with self.lock:
            index = self._load()
        result = []
        for paper in index["papers"]:
            data = self.pdf_bytes(paper["id"])
            if data is not None:
                result.append({"id": paper["id"], "title": paper["title"], "etag": etag_of(data)})
        return result

    def find(self, paper_id):
        with self.lock:
            index = self._load()
        for paper in index["papers"]:
            if paper["id"] == paper_id:
                return paper
        return None

    def pdf_bytes(self, paper_id):
        try:
            return self._pdf_path(paper_id).read_bytes()
        except FileNotFoundError:
            return None

    def text(self, paper_id):
        paper = self.find(paper_id)
        if paper is None:
            return None
        return paper.get("text") or "(No text could be read from this PDF.)\n"

    # -- updates -----------------------------------------------------------

    def upsert(self, paper_id, data):
        """Store new bytes for `paper_id` (creating the paper if needed)."""
        with self.lock:
            index = self._load()
            paper = next((p for p in index["papers"] if p["id"] == paper_id), None)
            self._write_pdf(paper_id, data)
            if paper is None:
                index["papers"].append(
                    {"id": paper_id, "title": paper_id, "text": extract_text(data)}
                )
            else:
                # Keep the original full text of our samples, but follow edits
                # when the new file has readable text.
                new_text = extract_text(data)
                if new_text:
                    paper["text"] = new_text + "\n"
            self._save(index)
        return etag_of(data)

    def add_from_inbox(self, token, data):
        """Store a dropped file as a paper; returns (id, created)."""
        with self.lock:
            index = self._load()
            inbox = index.setdefault("inbox", {})
            paper_id = inbox.get(token)
            created = paper_id is None
            if created:
                slug = re.sub(r"[^A-Za-z0-9_-]+", "-", token).strip("-")[:60] or "file"
                taken = {p["id"] for p in index["papers"]}
                paper_id = "inbox/" + slug
                n = 2
                while paper_id in taken:
                    paper_id = "inbox/%s-%d" % (slug, n)
                    n += 1
                inbox[token] = paper_id
                index["papers"].append(
                    {"id": paper_id, "title": "Dropped file (%s)" % token, "text": ""}
                )
            paper = next(p for p in index["papers"] if p["id"] == paper_id)
            text = extract_text(data)
            paper["text"] = text + "\n" if text else ""
            self._write_pdf(paper_id, data)
            self._save(index)
        return paper_id, created


def _is_pdf_request(request):
    media = request.headers.get("content-type", "").split(";")[0].strip().lower()
    return media == "application/pdf"


async def _read_pdf_body(request):
    """Return (bytes, None) or (None, error response) for a PDF upload."""
    if not _is_pdf_request(request):
        return None, PlainTextResponse("Content-Type must be application/pdf\n", status_code=400)
    declared = request.headers.get("content-length")
    if declared and declared.isdigit() and int(declared) > MAX_UPLOAD_BYTES:
        return None, PlainTextResponse("file too large\n", status_code=413)
    body = await request.body()
    if len(body) > MAX_UPLOAD_BYTES:
        return None, PlainTextResponse("file too large\n", status_code=413)
    if not body.startswith(b"%PDF-"):
        return None, PlainTextResponse("body is not a PDF (must start with %PDF-)\n", status_code=400)
    return body, None


def _etag_matches(header, etag):
    if not header:
        return False
    candidates = [c.strip() for c in header.split(",")]
    return any(c == "*" or c.removeprefix("W/").strip('"') == etag for c in candidates)


def create_app(data_dir=None):
    if data_dir is None:
        data_dir = os.environ.get("FOLVANE_SITE_DATA") or (HERE / ".data")
    library = Library(data_dir)
    app = FastAPI(title="Folvane Library reference site", docs_url=None, redoc_url=None)
    app.state.library = library

    def base_url(request):
        return str(request.base_url).rstrip("/")

    def paper_json(request, paper):
        base = base_url(request)
        path_id = quote(paper["id"], safe="/")
        return {
            "id": paper["id"],
            "title": paper["title"],
            "url": "%s/api/papers/%s/pdf" % (base, path_id),
            "etag": paper["etag"],
            "upload_url": "%s/api/upload/%s" % (base, path_id),
            "text_url": "%s/api/papers/%s/text" % (base, path_id),
        }

    def not_found(paper_id):
        return PlainTextResponse("no paper with id %r\n" % paper_id, status_code=404)

    @app.get("/api/papers")
    def list_papers(request: Request):
        return [paper_json(request, p) for p in library.papers()]

    @app.api_route("/api/papers/{paper_id:path}/pdf", methods=["GET", "HEAD"])
    def get_pdf(paper_id: str, request: Request):
        data = library.pdf_bytes(paper_id)
        if data is None or library.find(paper_id) is None:
            return not_found(paper_id)
        etag = etag_of(data)
        headers = {"ETag": etag, "Cache-Control": "no-cache"}
        if _etag_matches(request.headers.get("if-none-match"), etag):
            return Response(status_code=304, headers=headers)
        filename = paper_id.replace("/", "_") + ".pdf"
        headers["Content-Disposition"] = 'inline; filename="%s"' % filename
        if request.method == "HEAD":
            headers["Content-Length"] = str(len(data))
            return Response(media_type="application/pdf", headers=headers)
        return Response(content=data, media_type="application/pdf", headers=headers)

    @app.get("/api/papers/{paper_id:path}/text")
    def get_text(paper_id: str):
        text = library.text(paper_id)
        if text is None:
            return not_found(paper_id)
        return PlainTextResponse(text)

    @app.put("/api/upload/{paper_id:path}")
    async def upload_pdf(paper_id: str, request: Request):
        if request.headers.get("x-upsert", "").strip().lower() != "true":
            return PlainTextResponse("missing header x-upsert: true\n", status_code=400)
        if not valid_id(paper_id):
            return PlainTextResponse("invalid paper id\n", status_code=400)
        body, error = await _read_pdf_body(request)
        if error:
            return error
        return {"etag": library.upsert(paper_id, body)}

    @app.put("/api/inbox/{token:path}")
    async def inbox_upload(token: str, request: Request):
        if not token.strip():
            return PlainTextResponse("empty token\n", status_code=400)
        body, error = await _read_pdf_body(request)
        if error:
            return error
        paper_id, created = library.add_from_inbox(token, body)
        return JSONResponse(
            {"id": paper_id, "etag": etag_of(body)}, status_code=201 if created else 200
        )

    # How the chat page saw each turn (line count, times from Send), the latest ones.
    turn_stats = []

    @app.post("/api/turn-stats")
    async def add_turn_stats(request: Request):
        body = await request.body()
        if len(body) > MAX_TURN_STATS_BYTES:
            return PlainTextResponse("too large\n", status_code=413)
        try:
            record = json.loads(body)
        except ValueError:
            return PlainTextResponse("not JSON\n", status_code=400)
        if not isinstance(record, dict):
            return PlainTextResponse("send a JSON object\n", status_code=400)
        turn_stats.append(record)
        del turn_stats[:-MAX_TURN_STATS]
        return {"ok": True}

    @app.get("/api/turn-stats")
    def list_turn_stats():
        return turn_stats

    @app.get("/")
    def index():
        return FileResponse(STATIC_DIR / "index.html", headers={"Cache-Control": "no-cache"})

    app.mount("/static", StaticFiles(directory=STATIC_DIR), name="static")
    return app


app = create_app()
