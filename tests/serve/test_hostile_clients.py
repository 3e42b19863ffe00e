"""`tessil serve` against clients that attack it, one group per finding of
the probe: compressed and unbounded bodies, slow clients, SIGTERM under
drips, framing that could desynchronise a proxy, header floods, pipelining,
many-keyed bodies, and the smaller ones (log forging, HTTP/1.0, the bearer
scheme, numeric fields, idle connections). Each asserts what the gateway
answers and that its peak memory stays bounded."""
import gzip
import json
import threading
import time

import pytest

from hostile import GUARD, MAX_HWM_KIB, Gateway, Reader, connect, events_of, request


LIMITS = ["--header-timeout", "1", "--body-timeout", "1", "--keep-alive", "1", "--max-body", "1000000",
          "--grace", "1", "--quiet"]
KEY = "sk-hostile-1"


@pytest.fixture(scope="module")
def gw(backend):
    g = Gateway(backend, *LIMITS)
    yield g
    assert g.stop() == 0
    g.kill()


@pytest.fixture(scope="module")
def keyed(backend):
    g = Gateway(backend, *[a for a in LIMITS if a != "--quiet"], env={"TESSIL_API_KEY": KEY})
    yield g
    assert g.stop() == 0
    g.kill()


def chat(words="", stream=False, **extra):
    return json.dumps({"model": "qrn5", "stream": stream,
                       "messages": [{"role": "user", "content": "Say hello. " + words}], **extra}).encode()


def send_all(sock, data):
    """Sends what the peer takes; a peer that closed is not an error here."""
    try:
        sock.sendall(data)
        return True
    except (BrokenPipeError, ConnectionResetError):
        return False


def one(port, data):
    """One raw request: its answer, and whether the connection then closed."""
    with connect(port) as s:
        send_all(s, data)
        r = Reader(s)
        status, headers, body = r.answer()
        s.settimeout(5)
        return status, headers, body, r.closed()


def bounded(gw):
    assert gw.memory_kib() < MAX_HWM_KIB


# 1. Compressed bodies are refused, never inflated.
def test_compressed_body_is_refused(gw):
    bomb = gzip.compress(b"{" + b" " * 50_000_000 + b"}", 9)
    status, _, body, closed = one(gw.port, request("POST", "/v1/chat/completions", bomb,
                                                   ["Content-Type: application/json", "Content-Encoding: gzip"]))
    assert status == 415 and json.loads(body)["error"]["code"] == "unsupported_encoding"
    assert closed
    bounded(gw)


# 2. --max-body bounds the bytes read whatever the framing.
def test_body_limit_holds_for_chunked_and_declared_bodies(gw):
    with connect(gw.port) as s:
        send_all(s, request("POST", "/v1/chat/completions", headers=["Transfer-Encoding: chunked"]))
        piece = b"10000\r\n" + b" " * 0x10000 + b"\r\n"
        for _ in range(300 * 16):  # up to 300 MB, if the gateway kept reading
            if not send_all(s, piece):
                break
        r = Reader(s)
        status, _, body, = r.answer()
        assert status == 413 and json.loads(body)["error"]["code"] == "body_too_large"
    status, _, _, closed = one(gw.port, request("POST", "/v1/chat/completions", b"",
                                                ["Content-Length: 300000000"]))
    assert status == 413 and closed
    # Neither length nor chunks: an HTTP/1.1 request without a body, not one
    # read until the client closes.
    status, _, _, _ = one(gw.port, b"POST /v1/chat/completions HTTP/1.1\r\nHost: gw\r\n\r\n")
    assert status == 400
    bounded(gw)


# 3. Slow clients are dropped at their deadline and hold nothing meanwhile.
def test_slow_headers_and_bodies_are_dropped(gw):
    slow = [connect(gw.port) for _ in range(50)]
    body_drip = connect(gw.port)
    body_drip.sendall(request("POST", "/v1/chat/completions", headers=["Content-Length: 100"]))
    for s in slow:
        s.sendall(b"GET /health HTTP/1.1\r\n")
    # The gateway answers others while they drip.
    status, _, body, _ = one(gw.port, request("GET", "/health"))
    assert status == 200 and json.loads(body)["status"] == "ok"
    closed = set()
    for _ in range(int(GUARD / 0.25)):
        for i, s in enumerate(slow + [body_drip]):
            if i in closed:
                continue
            try:
                s.sendall(b"x")
            except (BrokenPipeError, ConnectionResetError):
                closed.add(i)
        if len(closed) == len(slow) + 1:
            break
        time.sleep(0.25)
    assert len(closed) == len(slow) + 1
    for s in slow + [body_drip]:
        s.close()
    bounded(gw)


# 4. SIGTERM ends the gateway whatever its clients are sending.
def test_sigterm_stops_while_clients_drip_and_upload(backend):
    g = Gateway(backend, "--max-body", "1000000", "--grace", "1", "--header-timeout", "60", "--body-timeout", "60",
                "--quiet")
    stop = threading.Event()

    def drip(data, pause):
        with connect(g.port) as s:
            s.sendall(data)
            while not stop.is_set() and send_all(s, b"a"):
                time.sleep(pause)

    def upload():
        with connect(g.port) as s:
            s.sendall(request("POST", "/v1/chat/completions", headers=["Content-Length: 900000"]))
            for _ in range(900):
                if stop.is_set() or not send_all(s, b" " * 1000):
                    break
                time.sleep(0.01)

    threads = [threading.Thread(target=drip, args=(b"GET /health HTTP/1.1\r\nX-Drip: ", 0.2)) for _ in range(20)]
    threads.append(threading.Thread(target=upload))
    for t in threads:
        t.start()
    time.sleep(0.5)
    try:
        assert g.stop() == 0
    finally:
        stop.set()
        g.kill()
        for t in threads:
            t.join(GUARD)


# 5. Framing that a proxy in front could read otherwise is refused, and the
#    connection closed, so nothing smuggled in a body is ever served.
SMUGGLED = b"GET /v1/models HTTP/1.1\r\nHost: gw\r\n\r\n"


@pytest.mark.parametrize("head", [
    ["Content-Length: 4", "Transfer-Encoding: chunked"],
    ["Content-Length: 4", "Content-Length: 5"],
    ["Content-Length: abc"],
    ["Content-Length: +4"],
    ["Content-Length: 4xyz"],
    ["Transfer-Encoding: gzip, chunked"],
    ["X-Nul: a\0b", "Content-Length: 4"],
    ["X-Cr: a\rb", "Content-Length: 4"],
], ids=["length-and-chunked", "two-lengths", "length-abc", "length-plus", "length-junk", "te-gzip", "nul", "bare-cr"])
def test_ambiguous_framing_is_400_and_closes(gw, head):
    status, _, _, closed = one(gw.port, request("POST", "/v1/chat/completions", b"{}\r\n", head))
    assert status == 400 and closed


def test_unread_bodies_are_never_served_as_requests(gw, keyed):
    # A GET with a body: answered, then the connection closes (the body is
    # not the next request).
    data = request("GET", "/health", SMUGGLED, [f"Content-Length: {len(SMUGGLED)}"])
    with connect(gw.port) as s:
        s.sendall(data)
        r = Reader(s)
        assert r.answer()[0] == 200
        s.settimeout(5)
        assert r.closed() and r.buf == b""
    # A 401 sent before the body is read: the body is dropped with the
    # connection.
    data = request("POST", "/v1/chat/completions", SMUGGLED, [f"Content-Length: {len(SMUGGLED)}"])
    with connect(keyed.port) as s:
        s.sendall(data)
        r = Reader(s)
        assert r.answer()[0] == 401
        s.settimeout(5)
        assert r.closed() and r.buf == b""


# 6. Header size and count are bounded, and read no further than the bound.
@pytest.mark.parametrize("data", [
    b"GET /health HTTP/1.1\r\n" + b"".join(b"X-%d: y\r\n" % i for i in range(1000)) + b"\r\n",
    b"GET /health HTTP/1.1\r\n" + b"X-Flood: y\r\n" * 1_000_000 + b"\r\n",
    b"GET /" + b"a" * 100_000_000 + b" HTTP/1.1\r\n\r\n",
    b"GET /health HTTP/1.1\r\nX-Big: " + b"b" * 100_000_000 + b"\r\n\r\n",
], ids=["1000-headers", "1000000-headers", "100MB-line", "100MB-header"])
def test_header_floods_are_431_and_close(gw, data):
    with connect(gw.port) as s:
        send_all(s, data)
        r = Reader(s)
        try:
            status = r.answer()[0]
        except (EOFError, ConnectionResetError):
            status = None  # reset before the answer could be read: refused all the same
        assert status in (431, None)
        s.settimeout(5)
        assert r.closed()
    bounded(gw)


# 7. Pipelined requests in one segment are all answered, in order.
def test_pipelined_requests_are_answered_in_order(gw):
    data = (request("GET", "/v1/models") + request("POST", "/v1/chat/completions", chat("replay:prose-2")) +
            request("GET", "/health") + request("POST", "/v1/chat/completions", chat("replay:prose-3", True)))
    with connect(gw.port) as s:
        s.sendall(data)
        r = Reader(s)
        models, whole, health, streamed = r.answer(), r.answer(), r.answer(), r.answer()
    assert json.loads(models[2])["object"] == "list"
    assert json.loads(whole[2])["choices"][0]["message"]["content"] == " w1 w2"
    assert json.loads(health[2])["status"] == "ok"
    assert events_of(streamed[2])[-1] == "[DONE]"


# 8. A body of many keys is read in linear time (the timing is the
#    benchmark's; here: it is answered, within the guard and the memory).
def test_many_keys_are_read(gw):
    body = json.dumps({"model": "qrn5", "messages": [{"role": "user", "content": "hi"}],
                       "logit_bias": {f"k{i}": 1 for i in range(60_000)}}).encode()
    status, _, _, _ = one(gw.port, request("POST", "/v1/chat/completions", body))
    assert status == 200
    bounded(gw)


# 11. The smaller findings.
def test_log_escapes_what_the_request_chose(keyed):
    with connect(keyed.port) as s:
        s.sendall(b"GET /x%0Afake%1b\xc3\xa9\xff HTTP/1.1\r\nHost: gw\r\nAuthorization: Bearer " +
                  KEY.encode() + b"\r\n\r\n")
        assert Reader(s).answer()[0] == 404
    deadline = time.monotonic() + GUARD
    while not any("/x" in line for line in keyed.log) and time.monotonic() < deadline:
        time.sleep(0.05)
    line = next(line for line in keyed.log if "/x" in line)
    assert line == "tessil serve: GET /x%0Afake%1b\\xc3\\xa9\\xff 404\n"
    assert KEY not in "".join(keyed.log)


def test_http10_client_gets_a_close_delimited_stream(gw):
    status, headers, body, closed = one(gw.port, request("POST", "/v1/chat/completions", chat("replay:prose-3", True),
                                                         version="HTTP/1.0"))
    assert status == 200 and "transfer-encoding" not in headers
    assert events_of(body)[-1] == "[DONE]" and closed


@pytest.mark.parametrize("scheme", ["bearer", "BEARER", "Bearer  "])
def test_bearer_scheme_is_case_insensitive(keyed, scheme):
    status, _, _, _ = one(keyed.port, request("GET", "/v1/models", headers=[f"Authorization: {scheme} {KEY}"]))
    assert status == 200


@pytest.mark.parametrize("field, value", [
    ("max_tokens", -5), ("max_tokens", 0), ("max_tokens", 1.5), ("max_tokens", 2**64), ("max_tokens", "5"),
    ("max_completion_tokens", 10**9), ("stop", ["a", "b", "c", "d", "e"]), ("stop", "s" * 5000),
    ("stop", ["ok", "s" * 5000]),
], ids=["negative", "zero", "fraction", "2^64", "string", "huge", "5-stops", "long-stop", "long-second-stop"])
def test_numeric_fields_are_checked(gw, field, value):
    status, _, body, _ = one(gw.port, request("POST", "/v1/chat/completions", chat(**{field: value})))
    assert status == 400
    assert json.loads(body)["error"]["param"] == field or f"`{field}`" in json.loads(body)["error"]["message"]


def test_idle_and_slow_connections_cost_no_worker(gw):
    idle = []
    try:
        for _ in range(200):
            s = connect(gw.port)
            s.sendall(request("GET", "/health"))
            Reader(s).answer()  # now idle, kept alive
            idle.append(s)
        for _ in range(300):
            s = connect(gw.port)
            s.sendall(b"GET /health HTTP/1.1\r\nX-Slow: ")
            idle.append(s)
        status, _, body, _ = one(gw.port, request("POST", "/v1/chat/completions", chat("replay:prose-3")))
        assert status == 200 and json.loads(body)["choices"][0]["message"]["content"] == " w1 w2 w3"
    finally:
        for s in idle:
            s.close()
    bounded(gw)
