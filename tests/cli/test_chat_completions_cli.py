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


def log_chunks(chunks):
    """Keeps the chunks for the client-library check, next to the build."""
    directory = pathlib.Path(TESSIL).resolve().parents[1] / "chat_chunks"
    if directory.is_dir():
        with open(directory / "cli_chunks.jsonl", "a", encoding="utf-8") as log:
            log.write(json.dumps(chunks) + "\n")


def run(*args, stdin=""):
    proc = subprocess.run([TESSIL, *args], input=stdin.encode(), capture_output=True, timeout=60)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def write_request(tmp_path, request):
    path = tmp_path / "request.json"
    path.write_text(json.dumps(request))
    return str(path)


def setup_module():
    log = pathlib.Path(TESSIL).resolve().parents[1] / "chat_chunks" / "cli_chunks.jsonl"
    if log.parent.is_dir():
        log.write_text("")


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
    log_chunks(chunks)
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


def test_help_and_options_of_the_chat_completions_forms(tmp_path):
    request = write_request(tmp_path, REQUEST)
    # --help shows the help of the form the options chose.
    for args, usage in [(["render", "--chat-completions", "qrn5", "--help"], "usage: tessil render --chat-completions"),
                        (["filter", "--chat-completions", "qrn5", "--help"], "usage: tessil filter --chat-completions"),
                        (["render", "--help"], "usage: tessil render qrn3|qrn4|qrn5")]:
        code, out, err = run(*args)
        assert code == 0 and out.startswith(usage), (args, out, err)
    # Options of the other form are refused, each naming both options.
    for args in (["render", "--chat-completions", "qrn4", "--template-id", "qrn4-v2", request],
                 ["filter", "--chat-completions", "qrn4", "--request", request, "--preset", "qrn4"],
                 ["filter", "--preset", "qrn4", "--request", request]):
        code, out, err = run(*args, stdin=ANSWER)
        assert code == 2 and out == "" and "--chat-completions" in err, (args, err)
    # The option's value may follow an equals sign, and the request may come
    # on standard input.
    code, out, err = run("render", "--chat-completions=qrn4", stdin=json.dumps(REQUEST))
    assert code == 0 and "Weather in Lyon?" in out, err
    code, _, err = run("render", "--chat-completions", "qrn4", request, request)
    assert code == 2 and "more than one request file" in err
