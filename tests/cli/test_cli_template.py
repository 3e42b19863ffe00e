"""`tessil template`: a model's chat template through the process interface,
and the README's chat-template examples."""
import os
import shutil
import subprocess
import sys
import time

import pytest

from test_readme import BUILD_DIR, LINK_FLAGS, SOURCE_DIR, readme_block

TESSIL = os.environ.get("TESSIL_BIN", "tessil")
CORPUS = os.path.join(SOURCE_DIR, "tests", "chat_template", "corpus")


def run(*args, stdin=b"", env=None):
    proc = subprocess.run([TESSIL, *args], input=stdin, capture_output=True, timeout=60,
                          env={**os.environ, **(env or {})})
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def test_renders_a_corpus_template_from_a_file_and_from_stdin():
    tmpl = os.path.join(CORPUS, "templates", "hfjs-Qwen--Qwen2.5-7B-Instruct.jinja")
    ctx = os.path.join(CORPUS, "contexts", "01-simple.json")
    status, out, err = run("template", tmpl, ctx)
    assert status == 0, err
    assert out.startswith("<|im_start|>system\n") and out.endswith("<|im_start|>assistant\n")
    with open(ctx, "rb") as f:
        assert run("template", tmpl, stdin=f.read()) == (0, out, "")


@pytest.mark.parametrize("template,context,fragment", [
    ("{% if %}", "{}", "tessil template: "),
    ("{{ raise_exception('Only user and assistant roles are supported') }}", "{}",
     "tessil template: Only user and assistant roles are supported\n"),
    ("x", "[1]", "the context must be a JSON object"),
    ("x", "{", "context"),
])
def test_bad_input_gives_one_line_error(tmp_path, template, context, fragment):
    path = tmp_path / "t.jinja"
    path.write_text(template)
    status, out, err = run("template", str(path), stdin=context.encode())
    assert status != 0 and out == "" and fragment in err and err.count("\n") == 1


def test_usage_errors():
    assert run("template")[0] == 2
    assert run("template", "a", "b", "c")[0] == 2
    assert run("template", "/nonexistent/t.jinja", "/nonexistent/c.json")[0] == 2


DATED = '{{ strftime_now("%Y-%m-%d %H:%M") }} {{ messages | length }}'
CONTEXT = '{"messages": [{"role": "user", "content": "Hi"}]}'


# Each row: where the template and the context come from ("T": the template
# file, "C": a context file) and --now; the output is fixed, so the clock is
# pinned in every row, in UTC.
@pytest.mark.parametrize("args, stdin, out", [
    (["T", "C", "--now", "1721995200"], "", "2024-07-26 12:00 1"),
    (["T", "-", "--now", "1721995200"], CONTEXT, "2024-07-26 12:00 1"),
    (["T", "--now", "1721995200"], CONTEXT, "2024-07-26 12:00 1"),
    (["T", "--context", CONTEXT, "--now", "1721995200"], "", "2024-07-26 12:00 1"),
    (["-", "--context", CONTEXT, "--now", "1721995200"], DATED, "2024-07-26 12:00 1"),
    (["-", "C", "--now=1721995200"], DATED, "2024-07-26 12:00 1"),
    (["T", "--context", '{"messages": []}', "--now", "2024-07-26"], "", "2024-07-26 00:00 0"),
    (["T", "--context", '{"messages": []}', "--now", "2024-07-26T09:30"], "", "2024-07-26 09:30 0"),
    (["T", "--context", '{"messages": []}', "--now", "2024-07-26 09:30:59"], "", "2024-07-26 09:30 0"),
    (["T", "--context", '{"messages": []}', "--now", "-86400"], "", "1969-12-31 00:00 0"),
])
def test_context_and_clock_forms(tmp_path, args, stdin, out):
    (tmp_path / "t.jinja").write_text(DATED)
    (tmp_path / "c.json").write_text(CONTEXT)
    paths = {"T": str(tmp_path / "t.jinja"), "C": str(tmp_path / "c.json")}
    assert run("template", *[paths.get(a, a) for a in args], stdin=stdin.encode(), env={"TZ": "UTC"}) == (0, out, "")


@pytest.mark.parametrize("args, stdin, message", [
    (["T", "C", "--context", "{}"], "", "the context is given twice"),
    (["-"], "{}", "standard input holds the template or the context, not both"),
    (["-", "-"], "{}", "standard input holds the template or the context, not both"),
    (["T", "--context", "{"], "", "the --context text is not valid JSON: parse error at line 1"),
    (["T", "--context", "[]"], "", "the context must be a JSON object"),
    (["T"], "{", "the context on standard input is not valid JSON"),
    (["T", "--context", "{}", "--now", "yesterday"], "", "--now takes seconds since the epoch or a date"),
    (["T", "--context", "{}", "--now", "2024-13-01"], "", "--now takes seconds since the epoch or a date"),
    (["T", "--context", "{}", "--now", "2024-07-26T09"], "", "--now takes seconds since the epoch or a date"),
    (["T", "--context", "{}", "--now", "99999999999999999999"], "", "--now is out of range"),
])
def test_context_and_clock_errors(tmp_path, args, stdin, message):
    (tmp_path / "t.jinja").write_text(DATED)
    (tmp_path / "c.json").write_text(CONTEXT)
    paths = {"T": str(tmp_path / "t.jinja"), "C": str(tmp_path / "c.json")}
    status, out, err = run("template", *[paths.get(a, a) for a in args], stdin=stdin.encode())
    assert (status, out) == (2, "") and err.startswith("tessil template: " + message) and err.count("\n") == 1, err


def test_unpinned_clock_reads_the_time(tmp_path):
    (tmp_path / "t.jinja").write_text('{{ strftime_now("%Y-%m-%d") }}')
    before = time.strftime("%Y-%m-%d", time.gmtime())
    status, out, err = run("template", str(tmp_path / "t.jinja"), "--context", "{}", env={"TZ": "UTC"})
    assert status == 0 and out in {before, time.strftime("%Y-%m-%d", time.gmtime())}, err


@pytest.mark.skipif(os.environ.get("TESSIL_WITH_PYTHON") == "OFF", reason="this build has no Python module")
def test_readme_python_chat_template():
    module_dir = os.path.join(BUILD_DIR, "python")
    proc = subprocess.run([sys.executable, "-c", readme_block("Python: any model's chat template", "python")],
                          capture_output=True, text=True, env={**os.environ, "PYTHONPATH": module_dir}, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "<|user|>Hi!\n<|assistant|>\n"


def test_readme_c_chat_template(tmp_path):
    compiler = shutil.which("cc") or shutil.which("gcc")
    source = tmp_path / "chat.c"
    source.write_text(readme_block("C: any model's chat template", "c"))
    program = tmp_path / "chat"
    subprocess.run([compiler, "-std=c99", "-o", str(program), str(source), "-I", os.path.join(SOURCE_DIR, "include"),
                    os.path.join(BUILD_DIR, "libtessil.a"), "-lstdc++", "-lm", *LINK_FLAGS], check=True, timeout=120)
    assert subprocess.run([str(program)], capture_output=True, text=True, timeout=30).stdout == "<|user|>Hi!\n<|assistant|>\n"


MEMORY = "{{ ('x' * 2000000) | length }}"
STEPS = "{% for i in range(2000) %}{{ i }}{% endfor %}"


@pytest.mark.parametrize("command", ["template", "render"])
@pytest.mark.parametrize("template, flags, message", [
    (MEMORY, ["--max-memory", "1048576"], "template exceeded its memory limit"),
    (STEPS, ["--max-steps", "1000"], "template exceeded its evaluation step limit"),
    (STEPS, ["--max-loop-iterations", "100", "--max-depth", "18446744073709551615"],
     "template exceeded its loop iteration limit"),
])
def test_limit_flags_bound_the_render(tmp_path, command, template, flags, message):
    path = tmp_path / "t.jinja"
    path.write_text(template)
    if command == "template":
        args, stdin = ["template", str(path)], b"{}"
    else:
        args = ["render", "qrn5", "--template", str(path)]
        stdin = b'{"messages": [{"role": "user", "content": [{"type": "text", "text": "hi"}]}]}'
    status, out, err = run(*args, stdin=stdin)
    assert status == 0 and out, err
    status, out, err = run(*args, *flags, stdin=stdin)
    assert (status, out) == (1, "") and message in err and err.count("\n") == 1, err


@pytest.mark.parametrize("command", [["template", "t.jinja"], ["render", "qrn5"]])
def test_limit_flags_take_plain_numbers(command):
    status, _, err = run(*command, "--max-steps", "1e6", stdin=b"{}")
    assert status == 2 and "--max-steps needs a number, got '1e6'" in err
    status, out, _ = run(command[0], "--help")
    assert status == 0 and "--max-memory BYTES" in out and "--max-range-items N" in out
