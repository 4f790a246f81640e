"""Tests for the Folvane Library reference site.

Run from the repository root:
    /usr/bin/python3 -m unittest discover -s examples/site -p 'test_*.py'
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
if str(HERE) not in sys.path:
    sys.path.insert(0, str(HERE))

# main.py builds `app` on import; keep it away from the developer's data.
_IMPORT_DATA = tempfile.mkdtemp(prefix="folvane-site-import-")
os.environ["FOLVANE_SITE_DATA"] = _IMPORT_DATA

from fastapi.testclient import TestClient  # noqa: E402

import main  # noqa: E402
import pdfdoc  # noqa: E402

BASE = "http://testserver"
PDF_HEADERS = {"Content-Type": "application/pdf", "x-upsert": "true"}


def tearDownModule():
    shutil.rmtree(_IMPORT_DATA, ignore_errors=True)


def xref_problems(data):
    """Check the structure of a classic (non-stream) xref PDF; list problems."""
    problems = []
    if not data.startswith(b"%PDF-"):
        problems.append("no %PDF- header")
    if not data.rstrip(b"\r\n").endswith(b"%%EOF"):
        problems.append("does not end with %%EOF")
    m = re.search(rb"startxref\s+(\d+)\s+%%EOF\s*$", data)
    if not m:
        return problems + ["no startxref"]
    xref_at = int(m.group(1))
    if data[xref_at:xref_at + 4] != b"xref":
        return problems + ["startxref %d does not point at 'xref'" % xref_at]
    head = re.match(rb"xref\r?\n(\d+) (\d+)\r?\n", data[xref_at:])
    if not head:
        return problems + ["bad xref subsection header"]
    first, count = int(head.group(1)), int(head.group(2))
    pos = xref_at + head.end()
    for number in range(first, first + count):
        entry = data[pos:pos + 20]
        pos += 20
        em = re.match(rb"(\d{10}) (\d{5}) ([nf])[ \r][\r\n]", entry)
        if not em:
            problems.append("bad xref entry for object %d: %r" % (number, entry))
            continue
        if em.group(3) == b"f":
            continue
        offset = int(em.group(1))
        expected = b"%d %d obj" % (number, int(em.group(2)))
        if data[offset:offset + len(expected)] != expected:
            problems.append("object %d: offset %d points at %r" % (number, offset, data[offset:offset + 12]))
    trailer = data[pos:xref_at + 10_000]
    size = re.search(rb"/Size (\d+)", trailer)
    if not trailer.startswith(b"trailer") or not size or int(size.group(1)) != first + count:
        problems.append("trailer missing or /Size wrong")
    if b"/Root" not in trailer:
        problems.append("trailer has no /Root")
    return problems


class SiteTestCase(unittest.TestCase):
    """Each test gets a fresh data folder and app."""

    def setUp(self):
        self.data_dir = tempfile.mkdtemp(prefix="folvane-site-test-")
        self.addCleanup(shutil.rmtree, self.data_dir, True)
        self.client = TestClient(main.create_app(self.data_dir))

    def papers(self):
        r = self.client.get("/api/papers")
        self.assertEqual(r.status_code, 200)
        return {p["id"]: p for p in r.json()}

    def get_pdf(self, paper):
        return self.client.get(paper["url"])


class PaperListTests(SiteTestCase):
    def test_samples_are_listed_with_absolute_addresses(self):
        papers = self.papers()
        self.assertGreaterEqual(len(papers), 3)
        self.assertIn("arxiv/2101.00001", papers)
        self.assertIn("12.b", papers)
        for paper in papers.values():
            with self.subTest(paper=paper["id"]):
                self.assertEqual(
                    set(paper), {"id", "title", "url", "etag", "upload_url", "text_url"}
                )
                self.assertTrue(paper["title"])
                for key in ("url", "upload_url", "text_url"):
                    self.assertTrue(paper[key].startswith(BASE + "/"), paper[key])
                self.assertRegex(paper["etag"], r"^[0-9a-f]{40}$")

    def test_addresses_follow_the_request_host(self):
        client = TestClient(main.create_app(self.data_dir), base_url="http://127.0.0.1:8765")
        for paper in client.get("/api/papers").json():
            with self.subTest(paper=paper["id"]):
                self.assertTrue(paper["url"].startswith("http://127.0.0.1:8765/api/"))
                self.assertTrue(paper["upload_url"].startswith("http://127.0.0.1:8765/api/"))

    def test_samples_survive_a_restart_and_are_not_reseeded(self):
        first = self.papers()
        self.client.put(first["12.b"]["upload_url"], content=pdfdoc.make_pdf("New", ["x"]),
                        headers=PDF_HEADERS)
        again = TestClient(main.create_app(self.data_dir)).get("/api/papers").json()
        again = {p["id"]: p for p in again}
        self.assertEqual(set(again), set(first))
        self.assertNotEqual(again["12.b"]["etag"], first["12.b"]["etag"])

    def test_data_folder_comes_from_environment(self):
        other = tempfile.mkdtemp(prefix="folvane-site-env-")
        self.addCleanup(shutil.rmtree, other, True)
        old = os.environ.get("FOLVANE_SITE_DATA")
        os.environ["FOLVANE_SITE_DATA"] = other
        try:
            main.create_app()
        finally:
            os.environ["FOLVANE_SITE_DATA"] = old
        self.assertTrue((Path(other) / "index.json").exists())


class PdfTests(SiteTestCase):
    def test_sample_pdfs_are_well_formed(self):
        for paper in self.papers().values():
            with self.subTest(paper=paper["id"]):
                r = self.get_pdf(paper)
                self.assertEqual(r.status_code, 200)
                self.assertEqual(r.headers["content-type"], "application/pdf")
                self.assertTrue(r.content.startswith(b"%PDF-1.4"))
                self.assertTrue(r.content.endswith(b"%%EOF\n"))
                self.assertEqual(xref_problems(r.content), [])

    def test_xref_checker_notices_a_shifted_file(self):
        # Guard the checker itself: one extra byte before the objects, with
        # startxref corrected, must leave every object offset wrong.
        good = pdfdoc.make_pdf("T", ["line"])
        xref_at = int(re.search(rb"startxref\n(\d+)", good).group(1))
        shifted = good.replace(b"%PDF-1.4\n", b"%PDF-1.4\n\n", 1).replace(
            b"startxref\n%d" % xref_at, b"startxref\n%d" % (xref_at + 1))
        self.assertEqual(xref_problems(good), [])
        problems = xref_problems(shifted)
        self.assertEqual(len(problems), 7, problems)
        self.assertTrue(all("offset" in p for p in problems), problems)

    def test_etag_header_matches_listing_and_content(self):
        for paper in self.papers().values():
            with self.subTest(paper=paper["id"]):
                r = self.get_pdf(paper)
                self.assertEqual(r.headers["etag"], paper["etag"])
                self.assertEqual(hashlib.sha1(r.content).hexdigest(), paper["etag"])

    def test_if_none_match(self):
        paper = self.papers()["arxiv/2101.00001"]
        cases = [
            (paper["etag"], 304),
            ('"%s"' % paper["etag"], 304),
            ("0" * 40, 200),
        ]
        for header, status in cases:
            with self.subTest(header=header):
                r = self.client.get(paper["url"], headers={"If-None-Match": header})
                self.assertEqual(r.status_code, status)
                self.assertEqual(r.headers["etag"], paper["etag"])

    def test_head_gives_etag_without_body(self):
        paper = self.papers()["12.b"]
        r = self.client.head(paper["url"])
        self.assertEqual(r.status_code, 200)
        self.assertEqual(r.headers["etag"], paper["etag"])
        self.assertEqual(r.headers["content-type"], "application/pdf")
        self.assertEqual(r.content, b"")

    def test_sample_text_matches_the_pdf(self):
        for paper in self.papers().values():
            with self.subTest(paper=paper["id"]):
                r = self.client.get(paper["text_url"])
                self.assertEqual(r.status_code, 200)
                self.assertTrue(r.headers["content-type"].startswith("text/plain"))
                self.assertIn(paper["title"], r.text)
                pdf_text = pdfdoc.extract_text(self.get_pdf(paper).content)
                self.assertIn(paper["title"], pdf_text)

    def test_unknown_paper_is_404(self):
        for path in ("/api/papers/nope/pdf", "/api/papers/no/such/text", "/api/papers/12.c/pdf"):
            with self.subTest(path=path):
                r = self.client.get(path)
                self.assertEqual(r.status_code, 404)
                self.assertTrue(r.text)


class UploadTests(SiteTestCase):
    def test_upsert_replaces_the_file_and_changes_the_etag(self):
        for paper_id in ("arxiv/2101.00001", "12.b"):
            with self.subTest(paper=paper_id):
                before = self.papers()[paper_id]
                new = pdfdoc.make_pdf("Edited " + paper_id, ["with my notes"])
                r = self.client.put(before["upload_url"], content=new, headers=PDF_HEADERS)
                self.assertEqual(r.status_code, 200)
                etag = r.json()["etag"]
                self.assertEqual(etag, hashlib.sha1(new).hexdigest())
                self.assertNotEqual(etag, before["etag"])
                after = self.papers()[paper_id]
                self.assertEqual(after["etag"], etag)
                got = self.get_pdf(after)
                self.assertEqual(got.content, new)
                self.assertEqual(got.headers["etag"], etag)
                self.assertIn("with my notes", self.client.get(after["text_url"]).text)

    def test_refused_uploads(self):
        paper = self.papers()["12.b"]
        pdf = pdfdoc.make_pdf("x", ["y"])
        cases = [
            ("no x-upsert", pdf, {"Content-Type": "application/pdf"}, 400),
            ("x-upsert false", pdf, {"Content-Type": "application/pdf", "x-upsert": "false"}, 400),
            ("not a pdf", b"<html>hello</html>", PDF_HEADERS, 400),
            ("empty body", b"", PDF_HEADERS, 400),
            ("wrong content type", pdf, {"Content-Type": "text/plain", "x-upsert": "true"}, 400),
        ]
        for name, body, headers, status in cases:
            with self.subTest(case=name):
                r = self.client.put(paper["upload_url"], content=body, headers=headers)
                self.assertEqual(r.status_code, status)
                self.assertTrue(r.text.strip())
        self.assertEqual(self.papers()["12.b"]["etag"], paper["etag"])

    def test_content_type_with_parameters_is_accepted(self):
        paper = self.papers()["12.b"]
        headers = {"Content-Type": "application/pdf; charset=binary", "x-upsert": "true"}
        r = self.client.put(paper["upload_url"], content=pdfdoc.make_pdf("x", ["y"]), headers=headers)
        self.assertEqual(r.status_code, 200)

    def test_upsert_of_a_new_id_creates_it(self):
        r = self.client.put(BASE + "/api/upload/mine/notes.v2", content=pdfdoc.make_pdf("n", ["m"]),
                            headers=PDF_HEADERS)
        self.assertEqual(r.status_code, 200)
        paper = self.papers()["mine/notes.v2"]
        self.assertEqual(self.get_pdf(paper).headers["etag"], r.json()["etag"])

    def test_invalid_ids_are_refused(self):
        for path in ("/api/upload/a/%2E%2E/b", "/api/upload/a%20b", "/api/upload/x//y"):
            with self.subTest(path=path):
                r = self.client.put(BASE + path, content=pdfdoc.make_pdf("n", ["m"]),
                                    headers=PDF_HEADERS)
                self.assertEqual(r.status_code, 400)


class InboxTests(SiteTestCase):
    def test_dropped_file_becomes_a_paper(self):
        pdf = pdfdoc.make_pdf("Dropped", ["dropped on the dock icon"])
        before = self.papers()
        r = self.client.put("/api/inbox/drop-1a2b", content=pdf,
                            headers={"Content-Type": "application/pdf"})
        self.assertEqual(r.status_code, 201)
        body = r.json()
        self.assertEqual(body["etag"], hashlib.sha1(pdf).hexdigest())
        papers = self.papers()
        self.assertEqual(len(papers), len(before) + 1)
        paper = papers[body["id"]]
        self.assertIn("drop-1a2b", paper["title"])
        self.assertEqual(self.get_pdf(paper).content, pdf)
        self.assertIn("dropped on the dock icon", self.client.get(paper["text_url"]).text)

    def test_tokens_needing_escapes_and_repeats(self):
        pdf = pdfdoc.make_pdf("Dropped", ["x"])
        headers = {"Content-Type": "application/pdf"}
        first = self.client.put("/api/inbox/a%2Fb%20c%3F", content=pdf, headers=headers)
        self.assertEqual(first.status_code, 201)
        again = self.client.put("/api/inbox/a%2Fb%20c%3F", content=pdf, headers=headers)
        self.assertEqual(again.status_code, 200)
        self.assertEqual(again.json()["id"], first.json()["id"])
        other = self.client.put("/api/inbox/a-b-c", content=pdf, headers=headers)
        self.assertEqual(other.status_code, 201)
        self.assertNotEqual(other.json()["id"], first.json()["id"])
        papers = self.papers()
        for body in (first.json(), other.json()):
            with self.subTest(id=body["id"]):
                self.assertTrue(main.valid_id(body["id"]))
                self.assertEqual(self.get_pdf(papers[body["id"]]).status_code, 200)

    def test_refused_drops(self):
        cases = [
            ("not a pdf", b"hello", {"Content-Type": "application/pdf"}),
            ("wrong type", pdfdoc.make_pdf("a", ["b"]), {"Content-Type": "application/octet-stream"}),
        ]
        count = len(self.papers())
        for name, body, headers in cases:
            with self.subTest(case=name):
                r = self.client.put("/api/inbox/tok", content=body, headers=headers)
                self.assertEqual(r.status_code, 400)
                self.assertTrue(r.text.strip())
        self.assertEqual(len(self.papers()), count)


class IdRoundTripTests(SiteTestCase):
    def test_ids_with_slash_and_dot(self):
        papers = self.papers()
        for paper_id in ("arxiv/2101.00001", "12.b", "doi/10.5555/folvane.42"):
            with self.subTest(paper=paper_id):
                paper = papers[paper_id]
                for key in ("url", "text_url"):
                    self.assertEqual(self.client.get(paper[key]).status_code, 200)
                new = pdfdoc.make_pdf(paper_id, ["round trip"])
                r = self.client.put(paper["upload_url"], content=new, headers=PDF_HEADERS)
                self.assertEqual(r.status_code, 200)
                self.assertEqual(self.get_pdf(self.papers()[paper_id]).content, new)

    def test_ids_ending_like_a_route_suffix(self):
        for paper_id in ("x/pdf", "y/text"):
            with self.subTest(paper=paper_id):
                new = pdfdoc.make_pdf(paper_id, ["suffix " + paper_id])
                self.client.put(BASE + "/api/upload/" + paper_id, content=new, headers=PDF_HEADERS)
                paper = self.papers()[paper_id]
                self.assertEqual(self.get_pdf(paper).content, new)
                self.assertIn("suffix " + paper_id, self.client.get(paper["text_url"]).text)

    def test_valid_id(self):
        cases = [
            ("arxiv/2101.00001", True), ("12.b", True), ("a_b-c~d", True),
            ("", False), ("..", False), ("a/../b", False), ("a/./b", False),
            ("/a", False), ("a/", False), ("a b", False), ("a?b", False), ("é", False),
        ]
        for paper_id, ok in cases:
            with self.subTest(paper=paper_id):
                self.assertEqual(main.valid_id(paper_id), ok)


class PdfTextTests(unittest.TestCase):
    def test_extract_text(self):
        cases = [
            ("plain", pdfdoc.make_pdf("Title", ["one", "two"]), ["Title", "one", "two"]),
            ("escapes", pdfdoc.make_pdf("A (b) \\ c", ["x"]), ["A (b) \\ c", "x"]),
            ("compressed", b"%PDF-1.4\n1 0 obj\n<< /Filter /FlateDecode >>\nstream\n"
             + __import__("zlib").compress(b"BT (Hello) Tj T* [(Wor) -20 (ld)] TJ ET")
             + b"\nendstream\nendobj\n%%EOF\n", ["Hello", "World"]),
            ("no text", b"%PDF-1.4\n%%EOF\n", []),
        ]
        for name, data, expected in cases:
            with self.subTest(case=name):
                text = pdfdoc.extract_text(data)
                self.assertEqual([l for l in text.splitlines() if l], expected)

    def test_non_ascii_title_still_yields_valid_pdf(self):
        data = pdfdoc.make_pdf("Café über", ["naïve"])
        self.assertEqual(xref_problems(data), [])


class TurnStatsTests(SiteTestCase):
    def test_records_are_kept_in_order_and_bounded(self):
        for i in range(main.MAX_TURN_STATS + 5):
            r = self.client.post("/api/turn-stats", json={"turn": "t%d" % i, "lines": i})
            self.assertEqual(r.status_code, 200)
        kept = self.client.get("/api/turn-stats").json()
        self.assertEqual(len(kept), main.MAX_TURN_STATS)
        self.assertEqual(kept[0]["turn"], "t5")
        self.assertEqual(kept[-1], {"turn": "t%d" % (main.MAX_TURN_STATS + 4), "lines": main.MAX_TURN_STATS + 4})

    def test_bad_records_are_refused_and_not_kept(self):
        for body, status in ((b"not json", 400), (b"[1, 2]", 400),
                             (b'{"x": "' + b"y" * main.MAX_TURN_STATS_BYTES + b'"}', 413)):
            with self.subTest(status=status):
                r = self.client.post("/api/turn-stats", content=body, headers={"Content-Type": "application/json"})
                self.assertEqual(r.status_code, status)
        self.assertEqual(self.client.get("/api/turn-stats").json(), [])


class PageTests(SiteTestCase):
    def test_index_page(self):
        r = self.client.get("/")
        self.assertEqual(r.status_code, 200)
        self.assertTrue(r.headers["content-type"].startswith("text/html"))
        html = r.text
        self.assertIn('id="quick-search"', html)
        self.assertIn("window.panelEvent", html)  # early stub, before app.js loads
        for src in re.findall(r'<(?:script|link)[^>]+(?:src|href)="([^"]+)"', html):
            with self.subTest(asset=src):
                self.assertFalse(src.startswith(("http:", "https:", "//")), "no external assets")
                self.assertEqual(self.client.get(src).status_code, 200)

    def test_script_defines_the_page_globals(self):
        js = self.client.get("/static/app.js").text
        for name in ("window.panelEvent", "window.sparQuote", "window.__post",
                     "window.__events", "window.__quotes"):
            with self.subTest(name=name):
                self.assertRegex(js, re.escape(name) + r"\s*=")

    @unittest.skipUnless(shutil.which("node"), "node is not installed")
    def test_script_parses(self):
        r = subprocess.run(["node", "--check", str(HERE / "static" / "app.js")],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)


class VoiceFileTests(unittest.TestCase):
    def test_talk_command_is_executable_and_waits_for_enter(self):
        path = HERE / "voice" / "Talk.command"
        self.assertTrue(os.access(path, os.X_OK))
        r = subprocess.run([str(path)], input="\n", capture_output=True, text=True)
        self.assertEqual(r.returncode, 0)
        self.assertIn("Talk to the Library", r.stdout)


if __name__ == "__main__":
    unittest.main()
