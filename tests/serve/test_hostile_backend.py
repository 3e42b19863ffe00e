"""`tessil serve` in front of a backend that misbehaves, one case per
finding of the probe: an endless answer, an event line that never ends, a
compressed stream, an HTML page with status 200, a stream that drips, a
backend that stays silent while its client leaves, and SIGTERM meanwhile.
Each asserts what the client gets (status, error event) and that the
gateway's peak memory stays bounded. The backend is a raw-socket server in
this process; every loop in it is bounded."""
import gzip
import json
import re
import socket
import threading
import time

import pytest

from hostile import GUARD, MAX_HWM_KIB, Gateway, Reader, connect, events_of, request

SETTINGS = ["--max-event-bytes", "65536", "--max-answer-bytes", "2000000", "--max-answer-time", "2",
            "--backend-timeout", "60", "--grace", "1", "--quiet"]

EVENT = b'data: {"content":"' + b"x" * 1000 + b'","stop":false}\n\n'
STREAM_HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n"


class HostileBackend:
    """Answers each request as the `mode:NAME` word of its prompt says, and
    notes when the gateway closes a connection it was holding open."""

    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.closed_by_gateway = {}  # mode -> Event
        self.running = True
        threading.Thread(target=self._accept, daemon=True).start()

    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def _accept(self):
        while self.running:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        conn.settimeout(GUARD)
        with conn:
            data = b""
            while b"\r\n\r\n" not in data:
                data += conn.recv(65536)
            head, _, body = data.partition(b"\r\n\r\n")
            length = int(re.search(rb"Content-Length: (\d+)", head, re.I).group(1))
            while len(body) < length:
                body += conn.recv(65536)
            assert b"accept-encoding: identity" in head.lower()  # compression is never asked for
            mode = re.search(r"mode:([a-z-]+)", json.loads(body)["prompt"]).group(1)
            self.closed_by_gateway.setdefault(mode, threading.Event())
            try:
                getattr(self, "mode_" + mode.replace("-", "_"))(conn)
            except (BrokenPipeError, ConnectionResetError):
                self.closed_by_gateway[mode].set()

    def _until_closed(self, conn, mode):
        try:
            while conn.recv(65536):
                pass
        except (socket.timeout, ConnectionResetError):
            return
        self.closed_by_gateway[mode].set()

    def mode_endless(self, conn):
        conn.sendall(STREAM_HEAD)
        for _ in range(2_000_000):  # 2 GB at most
            conn.sendall(EVENT)

    def mode_long_line(self, conn):
        conn.sendall(STREAM_HEAD + b"data: ")
        for _ in range(1600):  # 100 MB at most
            conn.sendall(b"y" * 65536)

    def mode_gzip(self, conn):
        body = gzip.compress(EVENT * 10_000)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Encoding: gzip\r\n"
                     b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self._until_closed(conn, "gzip")

    def mode_html(self, conn):
        page = b"<html><body>gateway of the backend</body></html>"
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n" % len(page) + page)
        self._until_closed(conn, "html")

    def mode_drip(self, conn):
        conn.sendall(STREAM_HEAD + EVENT)
        for _ in range(int(GUARD / 0.1)):
            conn.sendall(b" ")
            time.sleep(0.1)

    def mode_silent_head(self, conn):
        self._until_closed(conn, "silent-head")

    def mode_silent_body(self, conn):
        conn.sendall(STREAM_HEAD)
        self._until_closed(conn, "silent-body")


@pytest.fixture(scope="module")
def backend():
    b = HostileBackend()
    yield b
    b.running = False
    b.server.close()


@pytest.fixture(scope="module")
def gw(backend):
    g = Gateway(backend.url(), *SETTINGS)
    yield g
    assert g.stop() == 0
    g.kill()


def chat(mode, stream):
    return request("POST", "/v1/chat/completions", json.dumps(
        {"model": "qrn5", "stream": stream, "messages": [{"role": "user", "content": f"mode:{mode}"}]}).encode())


def ask(gw, mode, stream):
    with connect(gw.port) as s:
        s.sendall(chat(mode, stream))
        return Reader(s).answer()


def error_event(body):
    """The error of a stream that ended in one (and no [DONE] after it)."""
    events = events_of(body)
    assert events and events[-1] != "[DONE]", events[-3:]
    return json.loads(events[-1])["error"]


# A whole answer, an event line, and an answer's time are bounded; a
# bound that is hit ends the answer as a broken backend does.
@pytest.mark.parametrize("mode, reason", [
    ("endless", "longer than 2000000 bytes"),
    ("long-line", "event longer than 65536 bytes"),
    ("drip", "took longer than 2 s"),
])
def test_backend_bounds(gw, backend, mode, reason):
    status, _, body = ask(gw, mode, stream=False)
    assert status == 502 and reason in json.loads(body)["error"]["message"]
    status, _, body = ask(gw, mode, stream=True)
    assert status == 200
    error = error_event(body)
    assert error["code"] == "backend_error" and reason in error["message"]
    assert backend.closed_by_gateway[mode].wait(GUARD)
    assert gw.memory_kib() < MAX_HWM_KIB


# A compressed stream (never asked for) and a 200 that is no event stream
# are the backend's fault: 502 before any stream begins.
@pytest.mark.parametrize("mode, reason", [("gzip", "compressed"), ("html", "not an event stream")])
def test_bad_answer_heads_are_502(gw, backend, mode, reason):
    for stream in (True, False):
        status, _, body = ask(gw, mode, stream)
        assert status == 502 and reason in json.loads(body)["error"]["message"]
    assert gw.memory_kib() < MAX_HWM_KIB


# A client that leaves while the backend is silent (before its answer's
# head, or in the stream) is noticed at once, not at --backend-timeout (60 s
# here): the backend's connection is closed and the slot freed.
@pytest.mark.parametrize("mode", ["silent-head", "silent-body"])
def test_client_leaving_a_silent_backend_is_noticed(gw, backend, mode):
    with connect(gw.port) as s:
        s.sendall(chat(mode, stream=True))
        deadline = time.monotonic() + GUARD
        while mode not in backend.closed_by_gateway and time.monotonic() < deadline:
            time.sleep(0.02)
        if mode == "silent-body":
            assert Reader(s)._until(b"\r\n\r\n").startswith(b"HTTP/1.1 200")
    assert backend.closed_by_gateway[mode].wait(GUARD)
    deadline = time.monotonic() + GUARD
    while time.monotonic() < deadline:
        with connect(gw.port) as s:
            s.sendall(request("GET", "/health"))
            if json.loads(Reader(s).answer()[2])["active_streams"] == 0:
                break
        time.sleep(0.05)
    else:
        raise AssertionError("the slot was not freed")


# SIGTERM stops the gateway within its grace whatever the backend does: the
# running streams end with the shutdown's error event, exit status 0.
def test_sigterm_while_the_backend_drips_and_floods(backend):
    g = Gateway(backend.url(), "--max-answer-time", "600", "--grace", "1", "--quiet")
    answers = {}

    def stream(mode):
        with connect(g.port) as s:
            s.sendall(chat(mode, stream=True))
            answers[mode] = Reader(s).answer()

    threads = [threading.Thread(target=stream, args=(m,)) for m in ("drip", "silent-body", "long-line")]
    for t in threads:
        t.start()
    time.sleep(1)
    try:
        assert g.stop() == 0
    finally:
        g.kill()
    for t in threads:
        t.join(GUARD)
    assert answers["drip"][0] == 200 and error_event(answers["drip"][2])["code"] == "shutting_down"
    assert answers["silent-body"][0] == 200 and error_event(answers["silent-body"][2])["code"] == "shutting_down"
