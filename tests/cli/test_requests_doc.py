"""docs/requests.md against the renderer: its examples render, and its key
tables list exactly the keys each record accepts."""
import json
import os
import re
import subprocess

import pytest

SOURCE_DIR = os.environ.get("TESSIL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
TESSIL = os.environ.get("TESSIL_BIN", "tessil")
DOC = open(os.path.join(SOURCE_DIR, "docs", "requests.md"), encoding="utf-8").read()


def section(heading):
    """The text under `heading` up to the next heading of any level."""
    match = re.search(r"^#+ " + re.escape(heading) + r"\n(.*?)(?=^#)", DOC + "\n#", re.S | re.M)
    assert match, heading
    return match.group(1)


def table_keys(heading):
    return [m.group(1) for m in re.finditer(r"^\| `(\w+)` \|", section(heading), re.M)]


def render(fmt, request):
    return subprocess.run([TESSIL, "render", fmt], input=json.dumps(request).encode(), capture_output=True,
                          timeout=60)


@pytest.mark.parametrize("fmt", ["qrn3", "qrn4", "qrn5"])
def test_each_example_renders(fmt):
    block = re.search(r"```json\n(.*?)```", section(fmt + " example"), re.S).group(1)
    request = json.loads(block)
    proc = render(fmt, request)
    assert proc.returncode == 0, proc.stderr.decode()
    prompt = proc.stdout.decode()
    # The pieces the example is there to show all reach the prompt.
    for piece in ["weather_forecast", "forecast-lyon", "lyon-guide", "rain is expected</co: 1:[0]>"]:
        assert piece in prompt, (fmt, piece)


# (heading, format, a request whose one unknown key makes the reader list the
# keys accepted at that place)
@pytest.mark.parametrize("heading, fmt, probe", [
    ("Options of `render_qrn3`", "qrn3", {"bogus": 1}),
    ("Options of `render_qrn4` and `render_qrn5`", "qrn4", {"bogus": 1}),
    ("Message", "qrn4", {"messages": [{"role": "user", "bogus": 1}]}),
    ("Content", "qrn4", {"messages": [{"role": "user", "content": [{"type": "text", "bogus": 1}]}]}),
    ("Tool call", "qrn4", {"messages": [{"role": "chatbot", "tool_calls": [{"bogus": 1}]}]}),
    ("Tool", "qrn4", {"available_tools": [{"bogus": 1}]}),
])
def test_key_tables_match_the_reader(heading, fmt, probe):
    proc = render(fmt, probe)
    assert proc.returncode == 2
    accepted = re.findall(r"`(\w+)`", proc.stderr.decode().split("expected one of", 1)[1])
    assert table_keys(heading) == accepted
