"""The tessil command through its process interface."""
import json
import os
import re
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
        (["filter", "--preset", "qrn4", "/"], "", 2, "is a directory"),
        (["filter", "--preset", "multi-hops"], "x", 2, "presets: qrn3, qrn4, qrn5, rag, multi-hop, search-query"),
        (["filter", "--preset", "qrn4", "--tokens", "--chunk", "2"], "x", 2, "excludes"),
        (["filter", "--preset"], "x", 2, "--preset"),
        (["render", "qrn4", "-", "extra"], "{}", 2, "unexpected argument 'extra'"),
        (["render", "qrn4", "--template", "/"], "{}", 2, "is a directory"),
        (["render", "qrn4", "--template", "/nonexistent.liquid"], "{}", 2, "cannot read"),
        (["render", "qrn4", "--template", "/etc/hostname"], "{}", 2, "Liquid or Jinja?"),
        (["render", "qrn5", "--engine", "liquid", "--template", "/etc/hostname"], "{}", 2, "Jinja templates only"),
        (["render", "qrn4", "--template-id", "qrn5"], "{}", 2,
         "unknown template id 'qrn5' for qrn4 (built-in: qrn4-hf, qrn4-v1, qrn4-v2, qrn4_hf)"),
        (["render", "qrn4"], '{"template_id": "qrn9", "use_jinja": true}', 1, "unknown template id: qrn9"),
        (["templates", "show", "qrn9"], "", 2, "built-in: qrn3.liquid, qrn3-v1"),
        # A request that cannot be read: labelled by what is wrong with the
        # input, the reader's own text after the label.
        (["render", "qrn4"], "{not json", 2, "invalid JSON in standard input: parse error at line 1, column 3"),
        (["render", "qrn4", "-"], '{"bogus_key": 1}', 2, "invalid qrn4 request in standard input: unknown field `bogus_key`"),
        (["render", "qrn5"], "[]", 2, "a qrn5 render request is a JSON object"),
        (["render", "qrn3"], '"hi"', 2, "a qrn3 render request is a JSON object"),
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
    assert "json.exception" not in err  # the JSON reader's internal tag stays inside
    # Neither the library's record names nor a label for output writing.
    assert not re.search(r"Render\w*Options|serialization", err)


def test_request_errors_name_the_file_and_what_it_holds(tmp_path):
    path = tmp_path / "request.json"
    path.write_text("[1, 2]")
    code, _, err = run("render", "qrn5", str(path))
    assert code == 2 and err.startswith("tessil render: a qrn5 render request is a JSON object (its keys: ")
    assert err.endswith(f"), but {path} holds an array\n")
    assert os.path.isfile(err.split("(its keys: ")[1].split(")")[0])
    path.write_text('{"messages": [')
    code, _, err = run("render", "qrn5", str(path))
    assert code == 2 and err.startswith(f"tessil render: invalid JSON in {path}: parse error at line 1")


# Every document a help text names is where it says (here, in the source
# tree; the install test checks the installed command).
@pytest.mark.parametrize("command", [[], ["render"], ["render", "--chat-completions", "qrn5"], ["serve"],
                                     ["template"]])
def test_help_names_documents_that_exist(command):
    code, out, _ = run(*command, "--help")
    documents = re.findall(r"\S+\.md\b", out)
    assert code == 0 and documents
    for document in documents:
        assert os.path.isabs(document) and os.path.isfile(document), document


REQUEST = json.dumps({"messages": [{"role": "user", "content": [{"type": "text", "text": "Hi"}]}]})
LIQUID = "{{ messages | size }} message(s)"
JINJA = "{{ messages | length }} message(s)"


# Each row: a command line and another that must print exactly the same; the
# files a row names are written to the working directory first.
@pytest.mark.parametrize("args, same_as, files", [
    (["filter", "--preset=qrn4", "--chunk=3", "in.txt"], ["filter", "--preset", "qrn4", "--chunk", "3", "in.txt"], {}),
    (["filter", "--preset", "rag", "--start-in-answer", "--", "-dash.txt"],
     ["filter", "--preset", "rag", "--start-in-answer", "dash.txt"], {"-dash.txt": "Hi", "dash.txt": "Hi"}),
    (["filter", "--preset", "multi_hop", "mh.txt"], ["filter", "--preset", "multi-hop", "mh.txt"], {}),
    (["filter", "--preset", "search_query", "sq.txt"], ["filter", "--preset", "search-query", "sq.txt"], {}),
    # Options refine the presets wherever they stand.
    (["filter", "--start-in-answer", "--preset", "rag", "dash.txt"],
     ["filter", "--preset", "rag", "--start-in-answer", "dash.txt"], {"dash.txt": "Hi"}),
    (["render", "qrn4", "--template", "t.liquid", "req.json"], ["render", "qrn4", "liquid.json"], {}),
    (["render", "qrn4", "--engine=jinja", "--template", "t.txt", "req.json"], ["render", "qrn4", "jinja.json"], {}),
    (["render", "qrn5", "--template", "t.j2", "req.json"], ["render", "qrn5", "jinja5.json"], {}),
    (["render", "qrn4", "--template-id", "qrn4-v2", "req.json"], ["render", "qrn4", "v2.json"], {}),
    (["render", "qrn3", "--newline", "--", "req.json"], ["render", "qrn3", "--newline", "req.json"], {}),
])
def test_command_line_conventions(tmp_path, args, same_as, files):
    request = json.loads(REQUEST)
    common = {
        "in.txt": QRN4_TOOL_CALL,
        "mh.txt": "Plan: look it up\nGrounded answer: done",
        "sq.txt": "Search: weather Lyon\nSearch: rain",
        "req.json": REQUEST,
        "t.liquid": LIQUID, "t.txt": JINJA, "t.j2": JINJA,
        "liquid.json": json.dumps({**request, "template": LIQUID}),
        "jinja.json": json.dumps({**request, "template_jinja": JINJA, "use_jinja": True}),
        "jinja5.json": json.dumps({**request, "template_jinja": JINJA}),
        "v2.json": json.dumps({**request, "template_id": "qrn4-v2", "use_jinja": True}),
    }
    for name, text in {**common, **files}.items():
        (tmp_path / name).write_text(text)
    results = []
    for command in (args, same_as):
        proc = subprocess.run([TESSIL, *command], capture_output=True, timeout=60, cwd=tmp_path)
        assert proc.returncode == 0, proc.stderr.decode()
        results.append(proc.stdout)
    assert results[0] == results[1] and results[0]


def test_templates_lists_and_shows_the_built_ins():
    code, out, err = run("templates")
    assert code == 0, err
    rows = {line.split()[0]: line.split()[1:] for line in out.splitlines()[1:]}
    assert rows["qrn5"][:2] == ["qrn5", "jinja"] and rows["qrn4.liquid"][:2] == ["qrn4", "liquid"]
    assert {"qrn3-v1", "qrn3-v2", "qrn3-v3", "qrn4-v1", "qrn4-v2", "qrn4_hf", "qrn4-hf", "qrn5-strict",
            "qrn5-no-escape"} <= rows.keys()
    templates = os.path.join(os.environ.get("TESSIL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                             "src", "prompt", "formats", "templates")
    for template_id, file in [("qrn5-strict", "qrn5-strict.jinja"), ("qrn4-hf", "qrn4_hf.jinja"),
                              ("qrn3.liquid", "qrn3.liquid")]:
        proc = subprocess.run([TESSIL, "templates", "show", template_id], capture_output=True, timeout=60)
        assert proc.returncode == 0
        assert proc.stdout == open(os.path.join(templates, file), "rb").read()
    # Every listed Jinja id is one the renderer accepts, and the render help
    # names it.
    _, render_help, _ = run("render", "--help")
    for template_id, (fmt, engine, *_) in rows.items():
        if engine == "jinja":
            assert re.search(rf"{fmt}: .*\b{re.escape(template_id)}\b", render_help), template_id
            code, _, err = run("render", fmt, "--template-id", template_id, stdin=REQUEST)
            assert code == 0, (template_id, err)


def test_help_and_version():
    for sub in ["render", "filter", "vision", "demo", "templates"]:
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
