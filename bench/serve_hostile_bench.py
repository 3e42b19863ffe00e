"""Timings of `tessil serve` under hostile load (printed, never judged):

  * /health latency (p50, p99, max of 200 requests) while 1000 idle
    keep-alive connections and 300 slowloris connections are open, and the
    time of one whole chat meanwhile;
  * the time to read a request of 16,000 and of 160,000 keys;
  * how long SIGTERM takes with 20 dripping clients and a slow upload
    (--grace 3).

  /usr/bin/python3 bench/serve_hostile_bench.py TESSIL REPLAY_BACKEND DATA_DIR

Run it with the binaries of two builds to compare them. The machine's
descriptor limit must allow some 2,700 open sockets (both ends of each).
"""
import json
import os
import resource
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "serve"))
os.environ.setdefault("TESSIL_BIN", sys.argv[1])
from hostile import Gateway, Reader, connect, request  # noqa: E402

TESSIL, BACKEND, DATA = sys.argv[1:4]


def timed(port, data):
    start = time.perf_counter()
    with connect(port, timeout=120) as s:
        s.sendall(data)
        status = Reader(s).answer()[0]
    return time.perf_counter() - start, status


def health_under_load(backend):
    g = Gateway(backend, "--quiet", "--max-body", "100000000")
    held = []
    try:
        for _ in range(1000):
            s = connect(g.port, timeout=60)
            s.sendall(request("GET", "/health"))
            Reader(s).answer()
            held.append(s)
        for _ in range(300):
            s = connect(g.port, timeout=60)
            s.sendall(b"GET /health HTTP/1.1\r\nX-Slow: ")
            held.append(s)
        times = []
        failures = 0
        for _ in range(200):
            try:
                t, status = timed(g.port, request("GET", "/health"))
                times.append(t * 1000)
            except OSError:
                failures += 1
        chat = json.dumps({"model": "qrn5", "messages": [{"role": "user", "content": "replay:prose-20"}]}).encode()
        try:
            chat_s, chat_status = timed(g.port, request("POST", "/v1/chat/completions", chat))
        except OSError:
            chat_s, chat_status = float("nan"), "failed"
        times.sort()
        if times:
            print(f"/health under 1000 idle + 300 slowloris: p50 {statistics.median(times):.2f} ms, "
                  f"p99 {times[int(len(times) * 0.99) - 1]:.2f} ms, max {times[-1]:.2f} ms; "
                  f"{failures} failed; a whole chat: {chat_status} in {chat_s * 1000:.1f} ms; "
                  f"gateway peak memory {g.memory_kib() // 1024} MiB")
        else:
            print(f"/health under 1000 idle + 300 slowloris: all {failures} failed")
        # The slow ones are dropped at the header deadline; keys next.
        for n in (16_000, 160_000):
            body = json.dumps({"model": "qrn5", "messages": [{"role": "user", "content": "hi"}],
                               "logit_bias": {f"k{i}": 1 for i in range(n)}}).encode()
            t, status = timed(g.port, request("POST", "/v1/chat/completions", body))
            print(f"request of {n} keys ({len(body) / 1e6:.1f} MB): {status} in {t:.3f} s")
    finally:
        for s in held:
            s.close()
        g.proc.send_signal(signal.SIGTERM)
        g.proc.wait(timeout=120)


def sigterm_under_drips(backend):
    g = Gateway(backend, "--quiet", "--grace", "3")
    stop = threading.Event()

    def drip():
        try:
            with connect(g.port, timeout=60) as s:
                s.sendall(b"GET /health HTTP/1.1\r\nX-Drip: ")
                while not stop.is_set():
                    s.sendall(b"a")
                    time.sleep(0.5)
        except OSError:
            pass

    def upload():
        try:
            with connect(g.port, timeout=60) as s:
                s.sendall(request("POST", "/v1/chat/completions", headers=["Content-Length: 8000000"]))
                while not stop.is_set():
                    s.sendall(b" " * 10_000)
                    time.sleep(0.01)
        except OSError:
            pass

    threads = [threading.Thread(target=drip) for _ in range(20)] + [threading.Thread(target=upload)]
    for t in threads:
        t.start()
    time.sleep(1)
    start = time.perf_counter()
    g.proc.send_signal(signal.SIGTERM)
    try:
        code = g.proc.wait(timeout=120)
        print(f"SIGTERM with 20 drips and an upload, --grace 3: exit {code} after {time.perf_counter() - start:.2f} s")
    except subprocess.TimeoutExpired:
        print("SIGTERM with 20 drips and an upload, --grace 3: still running after 120 s")
        g.kill()
    stop.set()
    for t in threads:
        t.join(60)


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    proc = subprocess.Popen([BACKEND, DATA], stdout=subprocess.PIPE, text=True)
    backend = f"http://127.0.0.1:{int(proc.stdout.readline().split()[1])}"
    try:
        health_under_load(backend)
        sigterm_under_drips(backend)
    finally:
        proc.terminate()
        proc.wait(timeout=60)


if __name__ == "__main__":
    main()
