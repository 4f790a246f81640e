"""Tiny hand-written PDF support for the reference site.

`make_pdf` writes a valid one-page PDF 1.4 file (uncompressed content stream,
standard Helvetica fonts, correct cross-reference table).  `extract_text` is a
deliberately naive reader that pulls the strings shown with Tj/TJ out of
content streams; it is good enough for our own files and for many simple PDFs,
and returns "" when it finds nothing.
"""

import re
import textwrap
import zlib

PAGE_WIDTH = 612
PAGE_HEIGHT = 792
MARGIN = 72
WRAP_COLUMNS = 88


def _pdf_string(text):
    """Return `text` as a PDF literal string (ASCII only, escaped)."""
    ascii_text = text.encode("ascii", "replace").decode("ascii")
    escaped = (
        ascii_text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
    )
    return "(" + escaped + ")"


def _content_stream(title, lines):
    ops = ["BT", "/F2 18 Tf", "%d %d Td" % (MARGIN, PAGE_HEIGHT - MARGIN)]
    ops.append(_pdf_string(title) + " Tj")
    ops += ["/F1 11 Tf", "14 TL", "0 -34 Td"]
    first = True
    for paragraph in lines:
        wrapped = textwrap.wrap(paragraph, WRAP_COLUMNS) or [""]
        for row in wrapped:
            if not first:
                ops.append("T*")
            ops.append(_pdf_string(row) + " Tj")
            first = False
        ops.append("T*")  # blank line between paragraphs
    ops.append("ET")
    return ("\n".join(ops) + "\n").encode("ascii")


def make_pdf(title, lines):
    """Build a one-page PDF showing `title` and the paragraphs in `lines`."""
    content = _content_stream(title, lines)
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        (
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] "
            "/Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> "
            "/Contents 4 0 R >>" % (PAGE_WIDTH, PAGE_HEIGHT)
        ).encode("ascii"),
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"endstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>",
        ("<< /Title %s /Producer (Folvane reference site) >>" % _pdf_string(title)).encode(
            "ascii"
        ),
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref_at = len(out)
    out += b"xref\n0 %d\n" % (len(objects) + 1)
    out += b"0000000000 65535 f \n"
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info 7 0 R >>\n" % (len(objects) + 1)
    out += b"startxref\n%d\n%%%%EOF\n" % xref_at
    return bytes(out)


_STREAM_RE = re.compile(rb"stream\r?\n(.*?)\r?\n?endstream", re.S)
_STRING_RE = rb"\((?:\\.|[^\\)])*\)"
_TJ_RE = re.compile(rb"(" + _STRING_RE + rb")\s*Tj|\[((?:[^\]\\]|\\.)*)\]\s*TJ|(T\*|Td|TD|')", re.S)
_ESCAPES = {b"n": b"\n", b"r": b"\r", b"t": b"\t", b"b": b"\b", b"f": b"\f"}


def _unescape(raw):
    """Decode the inside of a PDF literal string (without its parentheses)."""
    out = bytearray()
    i = 0
    while i < len(raw):
        c = raw[i:i + 1]
        if c != b"\\":
            out += c
            i += 1
            continue
        nxt = raw[i + 1:i + 2]
        if nxt in _ESCAPES:
            out += _ESCAPES[nxt]
            i += 2
        elif nxt.isdigit():
            digits = re.match(rb"[0-7]{1,3}", raw[i + 1:i + 4]).group(0)
            out.append(int(digits, 8) & 0xFF)
            i += 1 + len(digits)
        elif nxt in (b"\r", b"\n"):
            i += 2
        else:
            out += nxt
            i += 2
    return bytes(out)


def extract_text(data):
    """Return the text shown by the PDF's content streams, one line per row."""
    rows = []
    for match in _STREAM_RE.finditer(data):
        stream = match.group(1)
        try:
            stream = zlib.decompress(stream)
        except zlib.error:
            pass
        current = []
        for op in _TJ_RE.finditer(stream):
            if op.group(1):
                current.append(_unescape(op.group(1)[1:-1]))
            elif op.group(2) is not None:
                for part in re.findall(_STRING_RE, op.group(2)):
                    current.append(_unescape(part[1:-1]))
            elif current:
                rows.append(b"".join(current))
                current = []
        if current:
            rows.append(b"".join(current))
    return "\n".join(row.decode("latin-1") for row in rows).strip()
