"""Shared by the hostile-client and hostile-backend tests: the gateway as a
process with short limits, raw-socket HTTP, and its memory from /proc.
Every wait here is bounded; none of the verdicts reads a clock."""
import os
import re
import signal
import socket
import subprocess
import threading

TESSIL = os.environ["TESSIL_BIN"]

# Hang guards: far beyond any deadline the tests set, so that a busy
# machine never turns a pass into a failure.
GUARD = 30

# Peak memory of the gateway, whatever it was sent (it idles near 10 MiB;
# the probe that found the faults saw 116 MiB to 2 GiB). Under AddressSanitizer
# the peak means something else (shadow memory, and freed blocks held in
# quarantine, up to 256 MiB by default), so a sanitized build is held only to
# a bound that the unbounded inflations would still pass; the plain build's
# bound is the real check.
MAX_HWM_KIB = (1024 if os.environ.get("TESSIL_SANITIZED") == "1" else 96) * 1024


class Gateway:
    def __init__(self, backend, *args, env=None):
        self.proc = subprocess.Popen(
            [TESSIL, "serve", "--backend", backend, "--listen", "127.0.0.1:0", *args],
            stderr=subprocess.PIPE, text=True, errors="replace", env={**os.environ, **(env or {})})
        line = self.proc.stderr.readline()
        match = re.search(r"listening on http://[\d.]+:(\d+)", line)
        assert match, line
        self.port = int(match.group(1))
        self.url = f"http://127.0.0.1:{self.port}"
        self.log = []
        self.reader = threading.Thread(target=lambda: self.log.extend(self.proc.stderr), daemon=True)
        self.reader.start()

    def memory_kib(self, field="VmHWM"):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise AssertionError(field)

    def stop(self, timeout=GUARD):
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(timeout=timeout)
        self.reader.join(timeout=5)
        return code

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def connect(port, timeout=GUARD):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


class Reader:
    """Reads HTTP answers off a raw socket, one after another."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.eof = False

    def _more(self):
        try:
            data = self.sock.recv(65536)
        except (ConnectionResetError, BrokenPipeError):
            data = b""
        if not data:
            self.eof = True
        self.buf += data
        return bool(data)

    def _until(self, mark):
        while mark not in self.buf:
            if not self._more():
                raise EOFError(self.buf[:200])
        head, _, self.buf = self.buf.partition(mark)
        return head

    def _exactly(self, n):
        while len(self.buf) < n:
            if not self._more():
                raise EOFError("short body")
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def answer(self):
        """(status, headers with lower-case names, body); a chunked body is
        decoded, a close-delimited one read to the end."""
        head = self._until(b"\r\n\r\n").decode("latin-1").split("\r\n")
        status = int(head[0].split()[1])
        headers = {}
        for line in head[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        if headers.get("transfer-encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self._until(b"\r\n").split(b";")[0], 16)
                body += self._exactly(size)
                self._until(b"\r\n")
                if size == 0:
                    break
        elif "content-length" in headers:
            body = self._exactly(int(headers["content-length"]))
        else:
            while self._more():
                pass
            body, self.buf = self.buf, b""
        return status, headers, body

    def closed(self):
        """True when the peer closes (after any bytes still in flight)."""
        while not self.eof:
            try:
                self._more()
            except socket.timeout:
                return False
        return True


def request(method, path, body=b"", headers=(), version="HTTP/1.1"):
    lines = [f"{method} {path} {version}", "Host: gw"]
    lines += list(headers)
    if body and not any(h.lower().startswith(("content-length", "transfer-encoding")) for h in headers):
        lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def events_of(body):
    return [line[6:] for line in body.decode().split("\n") if line.startswith("data: ")]
