"""The render functions read the config dict straight into the request, without
a JSON tree in between: they must render what the JSON readers render from the
same config, accept what the JSON conversion accepts (str/int/float/dict
subclasses, tuples, lone surrogates, nesting up to its limit) and raise the
JSON path's exact error for anything else."""

import enum
import json
import pathlib

import pytest

import orvane_tessil as ot

DATA = pathlib.Path(__file__).resolve().parents[1] / "prompt" / "data"

# A caller field whose name has no UTF-8 form makes the Jinja renders convert
# the whole config to JSON and read it with the JSON readers: the reference.
VIA_JSON = {"\ud800": 0}


def via_json(config):
    return {**config, "additional_template_fields": {**config.get("additional_template_fields", {}), **VIA_JSON}}


class Text(str):
    pass


class Number(int):
    pass


class Real(float):
    pass


class Mapping(dict):
    pass


class Flag(enum.IntEnum):
    ZERO = 0


def disguised(value):
    """The same config in the other shapes the JSON conversion takes: str, int,
    float and dict subclasses, and tuples for lists."""
    if isinstance(value, bool) or value is None:
        return value
    if isinstance(value, str):
        return Text(value)
    if isinstance(value, int):
        return Flag.ZERO if value == 0 else Number(value)
    if isinstance(value, float):
        return Real(value)
    if isinstance(value, dict):
        return Mapping((Text(k), disguised(v)) for k, v in value.items())
    return tuple(disguised(v) for v in value)


def nested(levels):
    value = "core"
    for _ in range(levels):
        value = [value]
    return value


def nested_multipart(levels):
    part = {"type": "text", "text": "x"}
    for _ in range(levels):
        part = {"type": "multipart", "multipart": [part]}
    return {"messages": [{"role": "user", "content": [part]}]}


USER = {"role": "user", "content": [{"type": "text", "text": "Hi"}]}

# Values only the conversion rules decide: lone surrogates (U+FFFD), unsigned
# 64-bit ints, keys a citation ignores (still converted), the deepest
# document and content the conversion takes.
EDGE_CONFIGS = {
    "surrogates": {
        "messages": [{"role": "USER", "content": [{"type": "text", "text": "lone \ud800 surrogate \x00"}]}],
        "escaped_special_tokens": {"\udc00": "x", "<|START_TEXT|>": "<ST>"},
        "documents": [{"\udfff": "key", "t": "\ud83d"}],
    },
    "citation extras": {
        "messages": [
            USER,
            {"role": "chatbot", "content": [{"type": "text", "text": "Hi there"}],
             "citations": [{"start_index": 2**64 - 1, "end_index": 2**63, "text": "Hi", "is_thinking": False,
                            "note": {"a": [None, 1.5, -(2**63)]},
                            "sources": [{"tool_call_index": 0, "tool_result_indices": [0], "extra": [[]]}]}]},
        ],
    },
    "deepest document": {"messages": [USER], "documents": [{"deep": nested(125)}]},
    # Read alike, then refused alike by the templates (multipart content).
    "deepest multipart": nested_multipart(61),
    "nulls as absent": {"messages": [{"role": "tool", "tool_call_id": "c", "content": [
        {"type": "document", "document": {"x": None}, "text": None}]}], "dev_instruction": None, "template_id": None},
}


def corpus():
    requests = json.loads((DATA / "jinja" / "conformance_requests.json").read_text())
    for request in requests:
        for operation in request["operations"]:
            yield f"{request['name']}/{operation}", operation, request["options"]
    for name, config in EDGE_CONFIGS.items():
        for operation in ("qrn3", "qrn4", "qrn5"):
            yield f"{name}/{operation}", operation, config


def jinja_render(operation):
    if operation == "qrn5":
        return ot.render_qrn5
    render = ot.render_qrn3 if operation == "qrn3" else ot.render_qrn4
    return lambda config: render({**config, "use_jinja": True})


CORPUS = list(corpus())


@pytest.mark.parametrize("operation, config", [c[1:] for c in CORPUS], ids=[c[0] for c in CORPUS])
def test_prompts_equal_those_of_the_json_readers(operation, config):
    render = jinja_render(operation)
    try:
        reference = render(via_json(config))
    except ot.RenderError as error:
        # Refused by the template (a qrn3 tool turn without a user turn...):
        # the same refusal either way.
        with pytest.raises(ot.RenderError) as caught:
            render(config)
        assert str(caught.value) == str(error)
        return
    assert render(config) == reference
    assert render(disguised(config)) == reference


# Prompts of the built-in Liquid templates rendered by the C++ tests from JSON
# (tests/prompt/liquid_render_test.cpp): the same requests as dicts.
CONVERSATION = json.loads(r"""[
  {"role": "system", "content": [{"type": "text", "text": "Be brief."}]},
  {"role": "user", "content": [{"type": "text", "text": "Weather in Zürich?"}, {"type": "text", "text": "And Bern?"}]},
  {"role": "chatbot", "content": [{"type": "text", "text": "I will search."}], "tool_calls": [
    {"id": "c-1", "name": "web_search", "parameters": "{\"query\":\"Zürich weather\"}"},
    {"id": "c-2", "name": "calc", "parameters": "{\"x\": [1, 2.5]}"}]},
  {"role": "tool", "tool_call_id": "c-1", "content": [{"type": "document", "document": {"id": "w1", "text": "Sunny, 21°C"}}, {"type": "text", "text": "Bern: rain"}]},
  {"role": "tool", "tool_call_id": "c-2"},
  {"role": "chatbot", "content": [{"type": "thinking", "thinking": "Both found."}, {"type": "text", "text": "Zürich is sunny."}],
   "citations": [{"start_index": 10, "end_index": 15, "text": "sunny", "is_thinking": false, "sources": [{"tool_call_index": 1, "tool_result_indices": [0]}]}]},
  {"role": "user", "content": [{"type": "text", "text": "Thanks"}, {"type": "image", "image": {"template_placeholder": "<image>"}}, {"type": "text", "text": "Bye"}]}
]""")
TOOLS = json.loads(r"""[
  {"name": "web_search", "description": "Search the \"web\".", "parameters": {"type": "object", "properties": {"query": {"type": "string"}}, "required": ["query"]}},
  {"name": "calc", "description": "Evaluate", "parameters": {}}]""")
HELLO = [{"role": "user", "content": [{"type": "text", "text": "Hello"}]}]

LIQUID_FIXTURES = [
    (ot.render_qrn3, {"messages": HELLO}, "qrn3_defaults.txt"),
    (ot.render_qrn3, {"messages": CONVERSATION, "available_tools": TOOLS,
                      "documents": [{"id": "d0", "title": "Doc <|END_OF_TURN_TOKEN|>"}], "safety_mode": "strict",
                      "reasoning_type": "enabled", "dev_instruction": "Answer in German.", "json_mode": True,
                      "json_schema": '{"type": "object"}', "response_prefix": "Sure",
                      "escaped_special_tokens": {"<|END_OF_TURN_TOKEN|>": "<END>"}}, "qrn3_full.txt"),
    (ot.render_qrn3, {"messages": CONVERSATION, "available_tools": TOOLS, "citation_quality": "off",
                      "reasoning_type": "disabled", "safety_mode": "none",
                      "documents": [{"a": 1}, {"b": [True, None]}]}, "qrn3_skip_thinking_no_citations.txt"),
    (ot.render_qrn4, {"messages": HELLO}, "qrn4_defaults.txt"),
    (ot.render_qrn4, {"messages": CONVERSATION, "available_tools": TOOLS,
                      "documents": [{"id": "d0", "text": "Doc"}], "platform_instruction": "Platform rules.",
                      "dev_instruction": "Dev rules.", "json_mode": True, "json_schema": '{"type": "object"}',
                      "response_prefix": "{"}, "qrn4_full.txt"),
]


@pytest.mark.parametrize("render, config, fixture", LIQUID_FIXTURES, ids=[f[2] for f in LIQUID_FIXTURES])
def test_liquid_prompts_equal_the_json_fixtures(render, config, fixture):
    expected = (DATA / fixture).read_bytes().decode()
    assert render(config) == expected
    assert render(disguised(config)) == expected


def cited(**extra):
    citation = {"start_index": 0, "end_index": 2, "text": "Hi", "is_thinking": False,
                "sources": [{"tool_call_index": 0, "tool_result_indices": [0]}], **extra}
    return {"messages": [USER, {"role": "chatbot", "content": [{"type": "text", "text": "Hi"}],
                                "citations": [citation]}]}


def sourced(**extra):
    config = cited()
    config["messages"][1]["citations"][0]["sources"] = [{"tool_call_index": 0, "tool_result_indices": [0], **extra}]
    return config


def tool(parameters):
    return {"messages": [USER], "available_tools": [{"name": "t", "description": "d", **parameters}]}


CITATION = "messages[1].citations[0]"
SOURCE = CITATION + ".sources[0]"
NOT_JSON = " is not JSON-like (expected dict, list, tuple, str, int, float, bool or None) at "
QRN4_KEYS = ("`messages`, `template_id`, `template`, `template_jinja`, `use_jinja`, `dev_instruction`, "
             "`platform_instruction`, `documents`, `available_tools`, `grounding`, `reasoning_type`, "
             "`response_prefix`, `json_schema`, `json_mode`, `additional_template_fields`, `escaped_special_tokens`")
ConfigError = ot.ConfigError

# Each config with the error the JSON path raised for it before the readers
# took dicts directly. The JSON conversion refuses first (its error wins over
# the readers'), then the readers in key order.
BAD_CONFIGS = [
    ({"messages": [USER], "json_mode": 1}, ConfigError, "invalid type: integer `1`, expected a boolean at json_mode"),
    ({"messages": [USER], "use_jinja": 0}, ConfigError, "invalid type: integer `0`, expected a boolean at use_jinja"),
    ({"messages": [USER], "bogus": 1}, ConfigError, "unknown field `bogus`, expected one of " + QRN4_KEYS),
    ({"messages": [{"role": "user", "content": [{"type": "text", "text": "x", "extra": 1}]}]}, ConfigError,
     "unknown field `extra`, expected one of `type`, `text`, `thinking`, `image`, `document`, `multipart` "
     "at messages[0].content[0]"),
    ({"messages": [USER, {"role": "chatbot", "content": [{"type": "multipart", "multipart": [{"type": "text", "text": 5}]}]}]},
     ConfigError, "invalid type: integer `5`, expected a string at messages[1].content[0].multipart[0].text"),
    ({"messages": (USER, {"role": "chatbot", "tool_calls": [{"id": "c", "name": "t", "parameters": {"a": 1}}]})},
     ConfigError, "invalid type: object, expected a string at messages[1].tool_calls[0].parameters"),
    ({"messages": [{Text("role"): Text("wizard")}]}, ConfigError,
     "invalid Role 'wizard', expected one of: unknown, system, user, chatbot, tool at messages[0].role"),
    ({"messages": [{1: "user"}]}, ConfigError, "dict keys must be str, not int at messages[0]"),
    (sourced(tool_call_index=True), ConfigError,
     "invalid type: boolean `true`, expected an unsigned integer at " + SOURCE + ".tool_call_index"),
    (sourced(tool_call_index=1.0), ConfigError,
     "invalid type: floating point `1.0`, expected an unsigned integer at " + SOURCE + ".tool_call_index"),
    (sourced(tool_call_index=-1), ConfigError,
     "invalid type: integer `-1`, expected an unsigned integer at " + SOURCE + ".tool_call_index"),
    (sourced(tool_call_index=2**64), ConfigError, "int out of the 64-bit range at " + SOURCE + ".tool_call_index"),
    (sourced(tool_result_indices=[0, -(2**70)]), ConfigError,
     "int out of the 64-bit range at " + SOURCE + ".tool_result_indices[1]"),
    (sourced(tool_result_indices=(0, "1")), ConfigError,
     'invalid type: string "1", expected an unsigned integer at ' + SOURCE + ".tool_result_indices[1]"),
    # Keys a citation ignores are still converted.
    (sourced(**{"ignored": float("nan")}), ConfigError, "NaN is not a JSON number at " + SOURCE + ".ignored"),
    ({**sourced(), "messages": [USER, {"role": "chatbot", "citations": [
        {**cited()["messages"][1]["citations"][0], "sources": [{"tool_call_index": 0, "tool_result_indices": [], 5: 1}]}]}]},
     ConfigError, "dict keys must be str, not int at " + SOURCE),
    (cited(ignored={1, 2}), TypeError, "object of type 'set'" + NOT_JSON + CITATION + ".ignored"),
    (cited(ignored=float("-inf")), ConfigError, "infinity is not a JSON number at " + CITATION + ".ignored"),
    (cited(ignored=[2**64]), ConfigError, "int out of the 64-bit range at " + CITATION + ".ignored[0]"),
    (cited(start_index=None), ConfigError,
     "invalid type: null, expected an unsigned integer at " + CITATION + ".start_index"),
    (tool({"parameters": {"x": float("nan")}}), ConfigError, "NaN is not a JSON number at available_tools[0].parameters.x"),
    (tool({"parameters": [1]}), ConfigError, "invalid type: list, expected an object at available_tools[0].parameters"),
    (tool({}), ConfigError, "missing field `parameters` at available_tools[0]"),
    ({"messages": [USER], "documents": [{"a": 1}, "doc"]}, ConfigError,
     'invalid type: string "doc", expected an object at documents[1]'),
    ({"messages": [USER], "documents": [{"a": b"bytes"}]}, TypeError, "object of type 'bytes'" + NOT_JSON + "documents[0].a"),
    ({"bogus": 1, "documents": [{"x": {1}}]}, TypeError, "object of type 'set'" + NOT_JSON + "documents[0].x"),
    ({"messages": [USER], "escaped_special_tokens": {"<x>": 1}}, ConfigError,
     "invalid type: integer `1`, expected a string at escaped_special_tokens.<x>"),
    ({"messages": [USER], "escaped_special_tokens": {2: "y"}}, ConfigError,
     "dict keys must be str, not int at escaped_special_tokens"),
    ({"messages": [USER], "reasoning_type": "sometimes"}, ConfigError,
     "invalid ReasoningType 'sometimes', expected one of: unknown, enabled, disabled at reasoning_type"),
    ({"messages": [USER], "template_id": 3}, ConfigError, "invalid type: integer `3`, expected a string at template_id"),
    # One level deeper than the deepest document and multipart the conversion takes.
    ({"messages": [USER], "documents": [{"deep": nested(126)}]}, ConfigError,
     "nesting deeper than 128 levels at documents[0].deep" + "[0]" * 125),
    (nested_multipart(62), ConfigError,
     "nesting deeper than 128 levels at messages[0].content[0]" + ".multipart[0]" * 62),
    # Caller fields bound for Jinja are converted on their own; what the
    # rest of the config holds is reported as before.
    ({"messages": [USER], "use_jinja": True, "additional_template_fields": {"x": 1}, "bogus": 2}, ConfigError,
     "unknown field `bogus`, expected one of " + QRN4_KEYS),
    ({"messages": [USER], "use_jinja": True, "additional_template_fields": {"x": float("nan")}, "bogus": 2},
     ConfigError, "NaN is not a JSON number at additional_template_fields.x"),
    ({"messages": [USER], "additional_template_fields": {"x": float("nan")}, "json_mode": "yes"}, ConfigError,
     "NaN is not a JSON number at additional_template_fields.x"),
]


@pytest.mark.parametrize("render", [ot.render_qrn4, ot.render_qrn5])
@pytest.mark.parametrize("config, error, text", BAD_CONFIGS, ids=[c[2][:48] for c in BAD_CONFIGS])
def test_bad_configs_raise_the_json_paths_error(render, config, error, text):
    with pytest.raises(error) as caught:
        render(config)
    assert type(caught.value) is error
    assert str(caught.value) == "Invalid config: " + text


# Caller fields wider than the converter's first stack chunk, nested, with
# maps wide enough to be looked up through an index.
def test_wide_template_fields_render_as_through_json():
    wide = {f"k{i}": {"v": [i, {"w": (i, str(i))}], **{f"e{j}": j for j in range(i % 20)}} for i in range(40)}
    config = {"messages": [USER], "additional_template_fields": {"x": wide, "y": [wide] * 3},
              "template_jinja": "{{ x.k39.v[1].w }}{{ x.k19.e18 }}{{ y[2].k7 }}"
                                "{% for k, v in x.items() %}{{ k }}{{ v | tojson }}{% endfor %}"}
    assert ot.render_qrn5(config) == ot.render_qrn5(via_json(config))
    assert ot.render_qrn5(config).startswith("[39, '39']18{'v': [7, {'w': [7, '7']}], 'e0': 0, ")


# The converted fields hold a reference to every str they borrow text from
# for the render, and give each back afterwards: after a render, and when a
# value the JSON conversion refuses ends the conversion halfway.
def test_template_fields_give_back_every_reference_they_take():
    import sys

    ascii_text, wide_text = "".join(["kept ", "text"]), "".join(["caf\u00e9 ", "\u4e2d"])
    key = "".join(["ke", "y"])
    fields = {"v": [ascii_text, {key: wide_text}, (wide_text, {"k": ascii_text})], key: ascii_text}
    refused = {**fields, "w": [wide_text, ascii_text, {1}]}
    config = {"messages": [USER], "template_jinja": "{{ v }}{{ key }}"}
    before = [sys.getrefcount(s) for s in (ascii_text, wide_text, key)]
    assert ot.render_qrn5({**config, "additional_template_fields": fields}).startswith(
        "['kept text', {'key': 'caf\u00e9 \u4e2d'}, ")
    with pytest.raises(TypeError, match=r"not JSON-like .* at additional_template_fields\.w\[2\]$"):
        ot.render_qrn5({**config, "additional_template_fields": refused})
    assert [sys.getrefcount(s) for s in (ascii_text, wide_text, key)] == before
    assert ot.render_qrn5({**config, "additional_template_fields": fields}).endswith("kept text")


def test_qrn3_refuses_qrn4_keys_with_its_own_list():
    with pytest.raises(ConfigError) as caught:
        ot.render_qrn3({"messages": [USER], "grounding": "enabled"})
    assert str(caught.value) == (
        "Invalid config: unknown field `grounding`, expected one of `messages`, `template_id`, `template`, "
        "`template_jinja`, `use_jinja`, `dev_instruction`, `documents`, `available_tools`, `safety_mode`, "
        "`citation_quality`, `reasoning_type`, `skip_preamble`, `response_prefix`, `json_schema`, `json_mode`, "
        "`additional_template_fields`, `escaped_special_tokens`")
