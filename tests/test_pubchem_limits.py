"""What the PubChem client refuses (slow servers, big bodies, bad JSON, SMILES and CIDs, redirects elsewhere),
each case against a real HTTP server on 127.0.0.1 that writes exactly the bytes the case needs."""

import gzip
import json
import time
import zlib

import pytest
import requests

import trelvanoxa
from conftest import PugServer
from trelvanoxa import pubchem

fetch = trelvanoxa.fetch_smiles_from_pubchem
CAP = pubchem.MAX_RESPONSE_BYTES
WATER = {"PropertyTable": {"Properties": [{"CID": 962, "SMILES": "O"}]}}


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


def drip(body, headers_too, ends, gap=0.05):
    """A valid response written a byte at a time, complete after several seconds; how each one ended ("cut" when
    the client hung up first) goes to `ends`."""
    data = json.dumps(body).encode()
    head = (f"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {len(data)}\r\n"
            "Connection: close\r\n\r\n").encode()

    def respond(h):
        h.close_connection = True
        if not headers_too:
            h.wfile.write(head)
        try:
            for i in range(0 if headers_too else len(head), len(head) + len(data)):
                h.wfile.write((head + data)[i:i + 1])
                time.sleep(gap)
        except OSError:
            return ends.append("cut")
        ends.append("complete")
    return respond


def shape(what, query="q"):
    return f"PubChem '{query}' yanıtı beklenen biçimde değil: {what}"



@pytest.mark.parametrize("headers_too", [True, False], ids=["dripped-headers", "dripped-body"])
def test_one_deadline_for_the_whole_lookup(pug, headers_too, capsys):
    # Every byte arrives well within the per-read wait, so only a deadline for the
    # whole call stops the lookup before the (otherwise valid) answer is complete.
    ends = []
    pug.respond = drip(WATER, headers_too, ends)
    with pytest.raises(requests.exceptions.Timeout, match="1 saniyelik süre doldu"):
        fetch("q", timeout=1)
    with pytest.raises(requests.exceptions.Timeout):
        trelvanoxa.VIF_from_pubchem("q", timeout=1, draw=False, verbose=False)
    for _ in range(600):  # the server notices the hang-up at its next write
        if len(ends) == 2:
            break
        time.sleep(0.05)
    assert ends == ["cut", "cut"] and capsys.readouterr().out == "" and len(pug.paths) == 2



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


below = json.dumps(WATER).encode() + b" " * (CAP - 100)


@pytest.mark.parametrize("respond,ok", [
    (answer(padded, length=False), False), (endless_chunks, False), (endless_declared, False),
    (answer(bomb, headers=[("Content-Encoding", "gzip")]), False),
    (answer(gzip.compress(below), headers=[("Content-Encoding", "gzip")]), True),
    (answer(zlib.compress(below), headers=[("Content-Encoding", "deflate")]), True),
], ids=["close-delimited", "endless-chunked", "endless-declared", "gzip-bomb", "gzip", "deflate"])
def test_size_cap(pug, respond, ok):
    pug.respond = respond
    if ok:
        assert fetch("q") == ("O", 962)
        return
    with pytest.raises(ValueError) as err:
        fetch("q")
    assert str(err.value) == f"PubChem 'q' yanıtı çok büyük ({CAP} bayttan fazla)"



def props(**record):
    return {"PropertyTable": {"Properties": [record]}}


good = json.dumps(props(CID=962, SMILES="O")).encode()


@pytest.mark.parametrize("body,headers,message", [
    ([1, 2], (), shape("JSON nesnesi değil (list)")),
    ({"PropertyTable": {"Properties": {"0": {"SMILES": "O"}}}}, (), shape("'Properties' bir liste değil (dict)")),
    ({"PropertyTable": {"Properties": ["O"]}}, (), shape("ilk kayıt bir nesne değil (str)")),
    (b"[" * 200000 + b"]" * 200000, (), shape("JSON çok derin iç içe")),
    (good.replace(b'"O"', b'"O\xff"'), (), shape(f"geçersiz UTF-8 (bayt {good.index(b'O') + 1})")),
    (good, [("Content-Encoding", "br")], shape("desteklenmeyen içerik kodlaması 'br'")),
    (gzip.compress(good)[:-12], [("Content-Encoding", "gzip")], shape("eksik gzip verisi")),
    (gzip.compress(good) + b"junk", [("Content-Encoding", "gzip")], shape("gzip verisinden sonra fazladan bayt")),
    (props(SMILES="CC\nO", CID=1), (), "PubChem 'q' yanıtında geçersiz SMILES: 'CC\\nO'"),
    (props(SMILES="C\x1b[2J\x1b]0;pwned\x07", CID=1), (),
     "PubChem 'q' yanıtında geçersiz SMILES: 'C\\x1b[2J\\x1b]0;pwned\\x07'"),
    (props(SMILES="", IsomericSMILES="CÇO", CID=1), (), "PubChem 'q' yanıtında geçersiz SMILES: 'CÇO'"),
    (props(SMILES="O", CID=0), (), "PubChem 'q' yanıtında geçersiz CID: 0"),
    (props(SMILES="O", CID=True), (), "PubChem 'q' yanıtında geçersiz CID: True"),
    (props(SMILES="O", CID=float("nan")), (), "PubChem 'q' yanıtında geçersiz CID: nan"),  # the bare NaN token
])
def test_refused_answers(pug, body, headers, message, capsys):
    pug.respond = answer(body, headers=headers)
    for call in (fetch, lambda q: trelvanoxa.VIF_from_pubchem(q, draw=False, verbose=False)):
        with pytest.raises(ValueError) as err:
            call("q")
        assert str(err.value) == message
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("query,timeout,message", [
    ("", 20, "PubChem sorgusu boş olamaz: ''"),
    ("\t\n", 20, "PubChem sorgusu boş olamaz: '\\t\\n'"),
    ("water", 0, "timeout pozitif bir sayı (saniye) ya da None olmalı: 0"),
    ("water", (3, 5), "timeout pozitif bir sayı (saniye) ya da None olmalı: (3, 5)"),
])
def test_refused_before_any_request(pug, query, timeout, message):
    pug.respond = answer(WATER)
    for call in (fetch, trelvanoxa.VIF_from_pubchem):
        with pytest.raises(ValueError) as err:
            call(query, timeout=timeout)
        assert str(err.value) == message
    assert pug.paths == []
    assert fetch("water", timeout=None) == ("O", 962)



def redirect(location, status=302):
    def respond(h):
        h.send_response(status)
        h.send_header("Location", location(h) if callable(location) else location)
        h.send_header("Content-Length", "0")
        h.end_headers()
    return respond


@pytest.mark.parametrize("target", ["same-origin", "loop", "other-port", "localhost", "https", "userinfo-host"])
def test_redirects_stay_on_the_origin(pug, target):
    other = PugServer(answer(WATER))
    port = pug.httpd.server_port
    location = {"same-origin": "/moved/here", "loop": lambda h: h.path, "other-port": other.origin + "/x",
                "localhost": f"http://localhost:{port}/x", "https": f"https://127.0.0.1:{port}/x",
                "userinfo-host": f"http://127.0.0.1:{port}@localhost:{port}/x"}[target]
    moved = answer(WATER)
    pug.respond = lambda h: (moved if h.path.startswith("/moved") else redirect(location, 307))(h)
    if target == "same-origin":
        assert fetch("water") == ("O", 962)
        assert pug.paths == ["/rest/pug/compound/name/water/property/SMILES/JSON", "/moved/here"]
    elif target == "loop":
        with pytest.raises(requests.exceptions.TooManyRedirects):
            fetch("water")
        assert len(pug.paths) == pubchem.MAX_REDIRECTS + 1
    else:
        with pytest.raises(ValueError, match="^PubChem 'water' için başka bir sunucuya yönlendirme reddedildi: "):
            fetch("water")
        assert len(pug.paths) == 1
    other.close()
    assert other.paths == []
