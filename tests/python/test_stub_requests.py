"""The stub's request TypedDicts name exactly the keys the module reads."""
import ast
import pathlib
import re

import pytest

import orvane_tessil as ot

STUB = pathlib.Path(__file__).resolve().parents[2] / "python" / "orvane_tessil.pyi"


def typed_dict_keys(name):
    tree = ast.parse(STUB.read_text())
    (cls,) = [n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == name]
    return [n.target.id for n in cls.body if isinstance(n, ast.AnnAssign)]


def accepted_keys(render, probe):
    with pytest.raises(ot.ConfigError) as caught:
        render(probe)
    return re.findall(r"`(\w+)`", str(caught.value).split("expected", 1)[1])


@pytest.mark.parametrize("name, render, probe", [
    ("RenderQrn3Config", ot.render_qrn3, {"bogus": 1}),
    ("RenderQrn4Config", ot.render_qrn4, {"bogus": 1}),
    ("MessageDict", ot.render_qrn4, {"messages": [{"role": "user", "bogus": 1}]}),
    ("ContentDict", ot.render_qrn4, {"messages": [{"role": "user", "content": [{"type": "text", "bogus": 1}]}]}),
    ("ToolCallDict", ot.render_qrn4, {"messages": [{"role": "chatbot", "tool_calls": [{"bogus": 1}]}]}),
    ("ToolDict", ot.render_qrn4, {"available_tools": [{"bogus": 1}]}),
    ("ImageDict", ot.render_qrn4,
     {"messages": [{"role": "user", "content": [{"type": "image", "image": {"bogus": 1}}]}]}),
])
def test_typed_dict_keys_match_the_reader(name, render, probe):
    assert typed_dict_keys(name) == accepted_keys(render, probe)
