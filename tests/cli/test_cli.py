"""The tessil command through its process interface."""
import json
import os
import subprocess
import threading

import pytest

TESSIL = os.environ.get("TESSIL_BIN", "tessil")


def run(*args, stdin=b""):
    if isinstance(stdin, str):
        stdin = stdin.encode()
    proc = subprocess.run([TESSIL, *args], input=stdin, capture_output=True, timeout=60)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line]


QRN4_TOOL_CALL = (
    "<|START_THINKING|>I need the weather.<|END_THINKING|>"
    '<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "weather", "parameters": {"city": "Lyon"}}]<|END_ACTION|>'
)


def test_filter_streams_reasoning_and_tool_call():
    code, out, err = run("filter", "--preset", "qrn4", "--chunk", "3", stdin=QRN4_TOOL_CALL)
    assert code == 0, err
    results = json_lines(out)
    reasoning = "".join(r.get("reasoning", "") for r in results)
    assert reasoning == "I need the weather."
    calls = [c for r in results for c in r.get("tool_calls", [])]
    assert {c["name"] for c in calls if c["name"]} == {"weather"}
    assert json.loads("".join(c["arguments"] for c in calls)) == {"city": "Lyon"}


def test_filter_whole_gives_complete_calls_in_one_result():
    code, out, err = run("filter", "--preset", "qrn4", "--whole", stdin=QRN4_TOOL_CALL)
    assert code == 0, err
    (result,) = json_lines(out)
    (call,) = result["tool_calls"]
    assert (call["id"], call["name"], json.loads(call["arguments"])) == ("0", "weather", {"city": "Lyon"})


def read_line_or_fail(stream, seconds=60):
    """The next line of `stream`; the timeout only guards against a hang."""
    box = []
    reader = threading.Thread(target=lambda: box.append(stream.readline()), daemon=True)
    reader.start()
    reader.join(seconds)
    assert box, "no output while the input is still open"
    return box[0]


@pytest.mark.parametrize("form, first, rest", [
    (["--tokens"], json.dumps("Hello") + "\n", json.dumps(" world") + "\n"),
    (["--text"], "Hello", " world"),
    (["--chunk", "2"], "Hello", " world"),
])
def test_filter_prints_each_result_before_input_ends(form, first, rest):
    proc = subprocess.Popen([TESSIL, "filter", "--preset", "rag", "--start-in-answer", *form],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        proc.stdin.write(first.encode())
        proc.stdin.flush()
        # The pipe stays open: the first result must come out now.
        first_content = json.loads(read_line_or_fail(proc.stdout))["content"]
        assert first_content.startswith("He")
        proc.stdin.write(rest.encode())
        proc.stdin.close()
        out = proc.stdout.read().decode()
        assert proc.wait(timeout=60) == 0, proc.stderr.read()
    finally:
        proc.kill()
    assert first_content + "".join(r.get("content", "") for r in json_lines(out)) == "Hello world"


def test_filter_tokens_and_stops():
    tokens = "\n".join(json.dumps(t) for t in ["Hello", " wor", "ld STOP", " more"])
    code, out, err = run("filter", "--preset", "rag", "--start-in-answer", "--exclusive-stop", "STOP",
                         "--tokens", stdin=tokens)
    assert code == 0, err
    assert "".join(r.get("content", "") for r in json_lines(out)) == "Hello world"


def test_filter_citations_with_history(tmp_path):
    request = {
        "messages": [{"role": "user", "content": [{"type": "text", "text": "hi"}]}],
        "documents": [{"id": "doc-a", "text": "x"}, {"id": "doc-b", "text": "y"}],
    }
    history = tmp_path / "request.json"
    history.write_text(json.dumps(request))
    answer = "<|START_RESPONSE|>It is <co>sunny</co: 0:[1]>.<|END_RESPONSE|>"
    code, out, err = run("filter", "--preset", "qrn4", "--history", str(history), stdin=answer)
    assert code == 0, err
    results = json_lines(out)
    assert "".join(r.get("content", "") for r in results) == "It is sunny."
    (citation,) = [c for r in results for c in r.get("citations", [])]
    assert (citation["start_index"], citation["end_index"], citation["text"]) == (6, 11, "sunny")
    assert citation["sources"][0]["document_ids"] == ["doc-b"]


def test_render_prints_prompt_exactly(tmp_path):
    request = {"messages": [{"role": "user", "content": [{"type": "text", "text": "Hello"}]}]}
    path = tmp_path / "r.json"
    path.write_text(json.dumps(request))
    code, out, err = run("render", "qrn4", str(path))
    assert code == 0, err
    assert "Hello" in out and not out.endswith("\n")
    code2, out2, _ = run("render", "qrn4", "--newline", stdin=json.dumps(request))
    assert code2 == 0 and out2 == out + "\n"
    code5, out5, err5 = run("render", "qrn5", str(path))
    assert code5 == 0, err5
    assert out5.rstrip().endswith("<|START_THINKING|>")


def test_vision_prints_segments():
    text = "Intro\n[visual_element]\ntype: table\nbbox: 1,2,3,4\n[/visual_element]\nOutro\n"
    code, out, err = run("vision", stdin=text)
    assert code == 0, err
    segments = json.loads(out)["segments"]
    assert [s["type"] for s in segments] == ["text", "element", "text"]
    assert segments[1]["element"]["bbox"] == {"top_left_x": 1, "top_left_y": 2, "bottom_right_x": 3,
                                              "bottom_right_y": 4}


@pytest.mark.parametrize(
    "args, stdin, status, fragment",
    [
        (["nonsense"], "", 2, "unknown command"),
        (["filter"], "x", 2, "--preset is required"),
        (["filter", "--preset", "qrn9"], "x", 2, "unknown preset"),
        (["filter", "--preset", "qrn4", "--bogus"], "x", 2, "unknown option"),
        (["filter", "--preset", "qrn4"], b"\xff\xfe", 2, "not valid UTF-8"),
        (["filter", "--preset", "qrn4", "--tokens"], "not json", 2, "not valid JSON"),
        (["filter", "--preset", "qrn4", "/nonexistent/file"], "", 2, "cannot read"),
        (["render", "qrn4"], "{not json", 2, "JSON"),
        (["render", "qrn4"], '{"bogus_key": 1}', 2, "unknown field"),
        (["render", "qrn7"], "{}", 2, "unknown format"),
        (["render", "qrn4"], '{"messages": [{"role": "user", "tool_calls": [{"id": "1", "name": "x", "parameters": "{}"}]}]}', 1, "Template validation error"),
        (["vision"], "[visual_element]\ntype: table\n", 1, "unclosed"),
    ],
)
def test_bad_input_gives_one_line_error(args, stdin, status, fragment):
    code, out, err = run(*args, stdin=stdin)
    assert code == status
    assert fragment in err
    assert len(err.strip().splitlines()) == 1


def test_help_and_version():
    for sub in ["render", "filter", "vision", "demo"]:
        code, out, _ = run(sub, "--help")
        assert code == 0 and out.startswith("usage: tessil " + sub)
    code, out, _ = run("--version")
    assert code == 0 and out.startswith("tessil ")


def test_demo_runs_the_main_job():
    code, out, err = run("demo")
    assert code == 0, err
    assert "<|START_THINKING|>" in out
    assert "tool call 0" in out and "name=weather_forecast" in out
    assert 'documents ["lyon-guide"]' in out
