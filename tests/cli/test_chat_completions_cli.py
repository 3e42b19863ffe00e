"""`tessil render --chat-completions` and `tessil filter --chat-completions`."""
import json
import os
import pathlib
import subprocess

TESSIL = os.environ.get("TESSIL_BIN", "tessil")

REQUEST = {
    "model": "quorin",
    "stop": ["STOP"],
    "tools": [{"type": "function", "function": {"name": "weather", "parameters": {"type": "object"}}}],
    "messages": [{"role": "system", "content": "Be brief."}, {"role": "user", "content": "Weather in Lyon?"}],
}
ANSWER = (
    "<|START_THINKING|>I need the weather.<|END_THINKING|>"
    '<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "weather", "parameters": {"city": "Lyon"}}]<|END_ACTION|>'
)


def run(*args, stdin=""):
    proc = subprocess.run([TESSIL, *args], input=stdin.encode(), capture_output=True, timeout=60)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def write_request(tmp_path, request):
    path = tmp_path / "request.json"
    path.write_text(json.dumps(request))
    return str(path)


def test_render_prints_the_prompt(tmp_path):
    code, out, err = run("render", "--chat-completions", "qrn4", write_request(tmp_path, REQUEST))
    assert code == 0, err
    assert "Be brief." in out and "Weather in Lyon?" in out and '"weather"' in out


def test_render_names_an_unmappable_key(tmp_path):
    code, out, err = run("render", "--chat-completions", "qrn5", write_request(tmp_path, {**REQUEST, "n": 2}))
    assert code == 2 and out == ""
    assert "invalid request: `n`: one prompt gives one answer" in err


def test_filter_prints_one_chunk_per_line(tmp_path):
    request = write_request(tmp_path, REQUEST)
    code, out, err = run("filter", "--chat-completions", "qrn4", "--request", request, "--chunk", "5",
                         "--usage", "10,4", stdin=ANSWER)
    assert code == 0, err
    chunks = [json.loads(line) for line in out.splitlines()]
    assert all(c["object"] == "chat.completion.chunk" and c["model"] == "quorin" for c in chunks)
    assert chunks[0]["choices"][0]["delta"]["role"] == "assistant"
    reasoning = "".join(c["choices"][0]["delta"].get("reasoning_content", "") for c in chunks)
    assert reasoning == "I need the weather."
    calls = [t for c in chunks for t in c["choices"][0]["delta"].get("tool_calls", [])]
    assert calls[0]["function"]["name"] == "weather" and calls[0]["id"].startswith("call_")
    assert json.loads("".join(t["function"]["arguments"] for t in calls)) == {"city": "Lyon"}
    assert chunks[-1]["choices"][0]["finish_reason"] == "tool_calls"
    assert chunks[-1]["usage"]["total_tokens"] == 14

    code, out, err = run("filter", "--chat-completions", "qrn4", "--request", request, "--whole", "--length",
                         stdin=ANSWER)
    assert code == 0, err
    (done,) = [json.loads(line) for line in out.splitlines()]
    assert done["object"] == "chat.completion"
    assert done["choices"][0]["finish_reason"] == "length"
    assert done["choices"][0]["message"]["tool_calls"][0]["function"]["name"] == "weather"


def test_filter_needs_the_request():
    code, _, err = run("filter", "--chat-completions", "qrn4", stdin=ANSWER)
    assert code == 2 and "--request" in err
