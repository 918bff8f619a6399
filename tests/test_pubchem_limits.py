"""What the PubChem client refuses: slow servers, oversized and bomb bodies, wrong JSON shapes,
unusable SMILES and CIDs, and redirects off the service's origin.  Each case talks to a real HTTP
server on 127.0.0.1 whose handler writes exactly the bytes the case needs."""

import gzip
import http.server
import json
import threading
import time
import zlib

import pytest
import requests

import trelvanoxa
from trelvanoxa import pubchem

fetch = trelvanoxa.fetch_smiles_from_pubchem
CAP = pubchem.MAX_RESPONSE_BYTES
WATER = {"PropertyTable": {"Properties": [{"CID": 962, "SMILES": "O"}]}}


class RawServer:
    """Every GET is recorded in ``paths`` and answered by ``self.respond(handler)``."""

    def __init__(self):
        self.paths, self.respond = [], None
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                server.paths.append(self.path)
                try:
                    server.respond(self)
                except OSError:  # the client hung up, as it should when it refuses
                    self.close_connection = True

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads, self.httpd.block_on_close = True, False
        self.thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.02})
        self.thread.start()
        self.origin = f"http://127.0.0.1:{self.httpd.server_port}"
        self.base = self.origin + "/rest/pug/compound"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()


@pytest.fixture
def raw(monkeypatch):
    servers = []

    def start(respond=None):
        servers.append(RawServer())
        servers[-1].respond = respond
        return servers[-1]

    server = start()
    monkeypatch.setattr(trelvanoxa, "PUBCHEM_REST", server.base)
    server.start = start
    yield server
    for s in servers:
        s.close()


def answer(body, status=200, headers=(), length=True):
    """A handler sending one complete response."""
    data = body if isinstance(body, bytes) else json.dumps(body).encode()

    def respond(h):
        h.send_response(status)
        for key, value in headers:
            h.send_header(key, value)
        if length:
            h.send_header("Content-Length", str(len(data)))
        else:
            h.send_header("Connection", "close")
            h.close_connection = True
        h.end_headers()
        h.wfile.write(data)
    return respond


def drip(body, headers_too, gap=0.05):
    """A valid response written a byte at a time; complete after several seconds."""
    data = json.dumps(body).encode()
    head = (f"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {len(data)}\r\n"
            "Connection: close\r\n\r\n").encode()

    def respond(h):
        h.close_connection = True
        if not headers_too:
            h.wfile.write(head)
        for i in range(0 if headers_too else len(head), len(head) + len(data)):
            h.wfile.write((head + data)[i:i + 1])
            time.sleep(gap)
    return respond


def shape(what, query="q"):
    return f"PubChem '{query}' yanıtı beklenen biçimde değil: {what}"


# -- deadline -----------------------------------------------------------------------------------

@pytest.mark.parametrize("headers_too", [True, False], ids=["dripped-headers", "dripped-body"])
def test_one_deadline_for_the_whole_lookup(raw, headers_too, capsys):
    # Every byte arrives well within the per-read wait, so only a deadline for the
    # whole call stops the lookup before the (otherwise valid) answer is complete.
    raw.respond = drip(WATER, headers_too)
    with pytest.raises(requests.exceptions.Timeout, match="1 saniyelik süre doldu"):
        fetch("q", timeout=1)
    with pytest.raises(requests.exceptions.Timeout):
        trelvanoxa.VIF_from_pubchem("q", timeout=1, draw=False, verbose=False)
    assert capsys.readouterr().out == "" and len(raw.paths) == 2


# -- size ---------------------------------------------------------------------------------------

def endless_chunks(h):
    h.send_response(200)
    h.send_header("Transfer-Encoding", "chunked")
    h.end_headers()
    piece = b" " * 65536
    while True:
        h.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))


def endless_declared(h):
    h.send_response(200)
    h.send_header("Content-Length", str(50 * CAP))
    h.end_headers()
    while True:
        h.wfile.write(b" " * 65536)


padded = json.dumps(WATER).encode() + b" " * CAP  # valid JSON, one cap plus a little
bomb = gzip.compress(json.dumps(WATER).encode() + b" " * (16 * CAP))


@pytest.mark.parametrize("respond", [
    answer(padded), answer(padded, length=False), endless_chunks, endless_declared,
    answer(bomb, headers=[("Content-Encoding", "gzip")]),
    answer(zlib.compress(padded), headers=[("Content-Encoding", "deflate")]),
], ids=["length", "close-delimited", "endless-chunked", "endless-declared", "gzip-bomb", "deflate"])
def test_size_cap(raw, respond):
    raw.respond = respond
    with pytest.raises(ValueError) as err:
        fetch("q")
    assert str(err.value) == f"PubChem 'q' yanıtı çok büyük ({CAP} bayttan fazla)"


@pytest.mark.parametrize("coding,pack", [("gzip", gzip.compress), ("deflate", zlib.compress), ("identity", bytes)])
def test_compressed_answers_within_the_cap(raw, coding, pack):
    body = json.dumps(WATER).encode() + b" " * (CAP - 100)
    raw.respond = answer(pack(body), headers=[("Content-Encoding", coding)])
    assert fetch("q") == ("O", 962)


# -- shape --------------------------------------------------------------------------------------

def props(**record):
    return {"PropertyTable": {"Properties": [record]}}


good = json.dumps(props(CID=962, SMILES="O")).encode()


@pytest.mark.parametrize("body,headers,what", [
    ([1, 2], (), "JSON nesnesi değil (list)"),
    (42, (), "JSON nesnesi değil (int)"),
    (None, (), "JSON nesnesi değil (NoneType)"),
    ({"PropertyTable": "str"}, (), "'PropertyTable' bir nesne değil (str)"),
    ({"PropertyTable": {"Properties": {"0": {"SMILES": "O"}}}}, (), "'Properties' bir liste değil (dict)"),
    ({"PropertyTable": {"Properties": ["O"]}}, (), "ilk kayıt bir nesne değil (str)"),
    (b"[" * 200000 + b"]" * 200000, (), "JSON çok derin iç içe"),
    (props(SMILES="O", extra=json.loads("[" * 40 + "]" * 40)), (), "JSON çok derin iç içe"),
    (good.replace(b'"O"', b'"O\xff"'), (), f"geçersiz UTF-8 (bayt {good.index(b'O')+1})"),
    (good.replace(b"962", b"9" * 5000), (), None),
    (good, [("Content-Encoding", "br")], "desteklenmeyen içerik kodlaması 'br'"),
    (b"\x1f\x8b\x08\x00garbage", [("Content-Encoding", "gzip")], None),
    (gzip.compress(good)[:-12], [("Content-Encoding", "gzip")], "eksik gzip verisi"),
    (gzip.compress(good) + b"junk", [("Content-Encoding", "gzip")], "gzip verisinden sonra fazladan bayt"),
], ids=["list", "number", "null", "table-str", "props-dict", "record-str", "deep", "deep-record", "utf8",
        "long-int", "brotli", "bad-gzip", "short-gzip", "gzip-trailer"])
def test_response_shape(raw, body, headers, what):
    raw.respond = answer(body, headers=headers)
    with pytest.raises(ValueError) as err:
        fetch("q")
    message = str(err.value)
    assert message == shape(what) if what else message.startswith(shape(""))


# -- values -------------------------------------------------------------------------------------

@pytest.mark.parametrize("record,message", [
    ({"SMILES": 123, "CID": 1}, "geçersiz SMILES: 123"),
    ({"SMILES": ["C"], "CID": 1}, "geçersiz SMILES: ['C']"),
    ({"SMILES": "C C", "CID": 1}, "geçersiz SMILES: 'C C'"),
    ({"SMILES": "CC\nO", "CID": 1}, "geçersiz SMILES: 'CC\\nO'"),
    ({"SMILES": "C\x1b[2J\x1b]0;pwned\x07", "CID": 1}, "geçersiz SMILES: 'C\\x1b[2J\\x1b]0;pwned\\x07'"),
    ({"SMILES": "", "IsomericSMILES": "CÇO", "CID": 1}, "geçersiz SMILES: 'CÇO'"),
    ({"SMILES": "O", "CID": 0}, "geçersiz CID: 0"),
    ({"SMILES": "O", "CID": 962.0}, "geçersiz CID: 962.0"),
    ({"SMILES": "O", "CID": True}, "geçersiz CID: True"),
    ({"SMILES": "O", "CID": "962"}, "geçersiz CID: '962'"),
    ({"SMILES": "O", "CID": float("nan")}, "geçersiz CID: nan"),  # sent as the bare NaN token
])
def test_smiles_and_cid_values(raw, record, message, capsys):
    raw.respond = answer({"PropertyTable": {"Properties": [record]}})
    for call in (fetch, lambda q: trelvanoxa.VIF_from_pubchem(q, draw=False, verbose=False)):
        with pytest.raises(ValueError) as err:
            call("q")
        assert str(err.value) == f"PubChem 'q' yanıtında {message}"
    assert capsys.readouterr().out == ""


def test_vif_never_gets_text_rdkit_would_split(monkeypatch, capsys):
    # Whatever the lookup in the package namespace returns, VIF only ever sees plain SMILES.
    seen = []
    monkeypatch.setattr(trelvanoxa, "VIF", lambda *a, **k: seen.append(a))
    for smiles in ("C C", "C\nC", "CCO methanol", " C"):
        monkeypatch.setattr(trelvanoxa, "fetch_smiles_from_pubchem", lambda q, by, timeout, s=smiles: (s, 297))
        with pytest.raises(ValueError, match="geçersiz SMILES"):
            trelvanoxa.VIF_from_pubchem("methane")
    monkeypatch.setattr(trelvanoxa, "fetch_smiles_from_pubchem", lambda q, by, timeout: ("C", 297.0))
    with pytest.raises(ValueError, match="geçersiz CID"):
        trelvanoxa.VIF_from_pubchem("methane")
    assert seen == [] and capsys.readouterr().out == ""


@pytest.mark.parametrize("query,timeout,message", [
    ("", 20, "PubChem sorgusu boş olamaz: ''"),
    ("   ", 20, "PubChem sorgusu boş olamaz: '   '"),
    ("\t\n", 20, "PubChem sorgusu boş olamaz: '\\t\\n'"),
    ("water", 0, "timeout pozitif bir sayı (saniye) ya da None olmalı: 0"),
    ("water", -1, "timeout pozitif bir sayı (saniye) ya da None olmalı: -1"),
    ("water", float("nan"), "timeout pozitif bir sayı (saniye) ya da None olmalı: nan"),
    ("water", True, "timeout pozitif bir sayı (saniye) ya da None olmalı: True"),
    ("water", (3, 5), "timeout pozitif bir sayı (saniye) ya da None olmalı: (3, 5)"),
])
def test_refused_before_any_request(raw, query, timeout, message):
    raw.respond = answer(WATER)
    for call in (fetch, trelvanoxa.VIF_from_pubchem):
        with pytest.raises(ValueError) as err:
            call(query, timeout=timeout)
        assert str(err.value) == message
    assert raw.paths == []
    assert fetch("water", timeout=None) == ("O", 962)


# -- redirects ----------------------------------------------------------------------------------

def redirect(location, status=302):
    def respond(h):
        h.send_response(status)
        h.send_header("Location", location(h) if callable(location) else location)
        h.send_header("Content-Length", "0")
        h.end_headers()
    return respond


@pytest.mark.parametrize("status", [301, 302, 303, 307, 308])
def test_redirect_within_the_origin_is_followed(raw, status):
    moved = answer(WATER)
    raw.respond = lambda h: (moved if h.path.startswith("/moved") else redirect("/moved/here", status))(h)
    assert fetch("water") == ("O", 962)
    assert raw.paths == ["/rest/pug/compound/name/water/property/SMILES/JSON", "/moved/here"]


@pytest.mark.parametrize("target", ["other-port", "localhost", "https", "userinfo-host"])
def test_redirect_off_the_origin_is_refused(raw, target):
    other = raw.start(answer(WATER))
    port = raw.httpd.server_port
    location = {"other-port": other.origin + "/x", "localhost": f"http://localhost:{port}/x",
                "https": f"https://127.0.0.1:{port}/x", "userinfo-host": f"http://127.0.0.1:{port}@localhost:{port}/x"}
    raw.respond = redirect(location[target])
    with pytest.raises(ValueError) as err:
        fetch("water")
    assert str(err.value).startswith("PubChem 'water' için başka bir sunucuya yönlendirme reddedildi: ")
    assert len(raw.paths) == 1 and other.paths == []


def test_redirect_loop_is_cut(raw):
    raw.respond = redirect(lambda h: h.path)
    with pytest.raises(requests.exceptions.TooManyRedirects):
        fetch("water")
    assert len(raw.paths) == pubchem.MAX_REDIRECTS + 1
