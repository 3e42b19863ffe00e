"""`tessil serve` as a process: curl for the plain cases, the API key from
the environment or a file (never the command line), and SIGTERM letting a
running stream finish before the exit with status 0."""
import json
import subprocess

import pytest

from hostile import TESSIL, Gateway

def curl(url, body=None, headers=(), extra=()):
    cmd = ["curl", "-sS", "-N", "-w", "\n%{http_code}", *extra]
    for h in headers:
        cmd += ["-H", h]
    if body is not None:
        cmd += ["-H", "Content-Type: application/json", "--data-binary", json.dumps(body)]
    out = subprocess.run(cmd + [url], capture_output=True, text=True, timeout=60).stdout
    text, _, status = out.rpartition("\n")
    return int(status), text


def chat(words, stream):
    return {"model": "qrn5", "stream": stream,
            "messages": [{"role": "user", "content": "Say hello. " + words}]}


def test_plain_requests_with_curl(backend):
    gw = Gateway(backend)
    try:
        status, text = curl(gw.url + "/v1/chat/completions", chat("replay:prose-3", False))
        assert status == 200
        assert json.loads(text)["choices"][0]["message"]["content"] == " w1 w2 w3"
        # Streamed, with gzip offered (and not decoded here): the events
        # still come as plain text, as soon as they are made.
        status, text = curl(gw.url + "/v1/chat/completions", chat("replay:prose-3", True),
                            headers=["Accept-Encoding: gzip"])
        assert status == 200
        events = [line[6:] for line in text.split("\n") if line.startswith("data: ")]
        assert events[-1] == "[DONE]"
        content = "".join(json.loads(e)["choices"][0]["delta"].get("content") or "" for e in events[:-1])
        assert content == " w1 w2 w3"
        status, text = curl(gw.url + "/v1/models")
        assert (status, json.loads(text)["data"][0]["id"]) == (200, "qrn5")
        status, text = curl(gw.url + "/v1/chat/completions", chat("", False) | {"n": 3})
        assert status == 400 and "`n`" in json.loads(text)["error"]["message"]
    finally:
        assert gw.stop() == 0


@pytest.mark.parametrize("source", ["env", "file"])
def test_api_key_from_environment_or_file(backend, tmp_path, source):
    key = "sk-proc-7f3a"
    if source == "env":
        gw = Gateway(backend, env={"TESSIL_API_KEY": key})
    else:
        (tmp_path / "key").write_text(key + "\n")
        gw = Gateway(backend, "--api-key-file", str(tmp_path / "key"), env={"TESSIL_API_KEY": ""})
    try:
        body = chat("private-words", False)
        assert curl(gw.url + "/v1/chat/completions", body)[0] == 401
        assert curl(gw.url + "/v1/chat/completions", body, ["Authorization: Bearer nope"])[0] == 401
        assert curl(gw.url + "/v1/chat/completions", body, [f"Authorization: Bearer {key}"])[0] == 200
        assert curl(gw.url + "/health")[0] == 200
    finally:
        assert gw.stop() == 0
    log = "".join(gw.log)
    assert "POST /v1/chat/completions 401" in log
    assert key not in log and "private-words" not in log


@pytest.mark.parametrize("args, message", [
    (["--api-key", "sk-x"], "no API key on the command line"),
    (["--format", "qrn9"], "unknown format 'qrn9'"),
    (["--backend-kind", "grpc"], "unknown backend kind"),
    (["--max-streams", "8", "--workers", "8"], "worker count must exceed"),
])
def test_bad_settings_are_refused(backend, args, message):
    run = subprocess.run([TESSIL, "serve", "--backend", backend, *args], capture_output=True, text=True, timeout=30)
    assert run.returncode == 2
    assert message in run.stderr
    assert "sk-x" not in run.stderr


def test_sigterm_lets_the_running_stream_finish_then_exits_0(backend):
    gw = Gateway(backend, "--grace", "20")
    body = json.dumps(chat("replay:prose-60 delay-us:10000", True))
    client = subprocess.Popen(["curl", "-sS", "-N", "-w", "\n%{http_code}", "-H", "Content-Type: application/json",
                               "--data-binary", body, gw.url + "/v1/chat/completions"],
                              stdout=subprocess.PIPE, text=True)
    # The first chunk has arrived: the stream is under way when the signal comes.
    first = client.stdout.readline()
    assert first.startswith("data: "), first
    assert gw.stop() == 0
    rest = client.stdout.read()
    client.wait(timeout=30)
    text, _, status = (first + rest).rpartition("\n")
    assert status == "200"
    assert text.rstrip().endswith("data: [DONE]")
    assert " w60" in text
    # Nothing listens any more.
    assert subprocess.run(["curl", "-sS", gw.url + "/health"], capture_output=True).returncode != 0
