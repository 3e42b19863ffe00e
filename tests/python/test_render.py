"""The render functions: a dict config read like every other host's
configuration; each failure with its exception and text."""

import json
import math
import random
import struct

import pytest

import orvane_tessil as ot

USER = {"role": "user", "content": [{"type": "text", "text": "Hello there"}]}


def test_renders_from_a_dict_config():
    for render in (ot.render_qrn3, ot.render_qrn4, ot.render_qrn5):
        prompt = render({"messages": [USER]})
        assert isinstance(prompt, str) and "Hello there" in prompt


def test_render_qrn5_prompt_pairs_with_the_qrn5_filter():
    prompt = ot.render_qrn5({"messages": [USER], "documents": [{"id": "d", "text": "x"}]})
    assert prompt.rstrip().endswith("<|START_THINKING|>")
    assert ot.PyFilter.qrn5().is_reasoning()


def test_dict_order_and_tuples_are_kept():
    config = {"messages": [USER], "documents": [{"zeta": "1", "alpha": "2"}]}
    prompt = ot.render_qrn4(config)
    assert prompt.index("zeta") < prompt.index("alpha")
    as_tuples = {"messages": (USER,), "documents": ({"zeta": "1", "alpha": "2"},)}
    assert ot.render_qrn4(as_tuples) == prompt


def test_bool_is_read_as_bool_and_int_as_number():
    # True must arrive as a JSON boolean (not the number 1) and 1 as a number.
    base = ot.render_qrn3({"messages": [USER]})
    assert ot.render_qrn3({"messages": [USER], "json_mode": True}) != base
    with pytest.raises(ValueError, match="^Invalid config: "):
        ot.render_qrn3({"messages": [USER], "json_mode": 1})
    fields = {"n": 2**63, "m": -(2**63), "f": 0.5, "none": None}
    ot.render_qrn5({"messages": [USER], "additional_template_fields": fields})


@pytest.mark.parametrize("template, expected", [
    ("{{ x }}|{{ x | tojson }}", "18446744073709551615|18446744073709551615"),
    ("{{ x - 1 }}|{{ x // 2 + 1 }}|{{ [x, 1] | max }}|{{ x > 1.8e19 }}|{{ x == x | float }}",
     "18446744073709551614|9223372036854775808|18446744073709551615|true|false"),
])
def test_unsigned_64_bit_ints_stay_exact_on_the_jinja_path(template, expected):
    config = {"use_jinja": True, "template_jinja": template, "additional_template_fields": {"x": 2**64 - 1}}
    assert ot.render_qrn4(config) == expected


# Prompts of 64 bytes and more are copied as ASCII until a byte says
# otherwise: a non-ASCII character in the first block, deep in a later one,
# in the tail after the last whole block, or none at all.
@pytest.mark.parametrize("text", [
    "a" * 63, "a" * 64, "a" * 65 + "\x00\x7f", "é" + "a" * 100, "a" * 130 + "€" + "a" * 60,
    "a" * 128 + "日本", "a" * 70 + "\U0001f600",
])
def test_prompts_come_back_as_rendered(text):
    config = {"messages": [], "template_jinja": "<{{ t }}>", "additional_template_fields": {"t": text}}
    assert ot.render_qrn5(config) == "<" + text + ">"


def test_floats_print_as_python_writes_them():
    # Short decimals, integral values, the edges where repr changes form, and
    # random doubles of every magnitude.
    rng = random.Random(5)
    xs = [0.5, -2.25, 0.1 + 0.2, 1e-4, math.nextafter(1e-4, 0), 1e16, math.nextafter(1e16, 0), -0.0, 5e-324,
          2.0**48 / 10 + 0.5, 1e15 + 0.5, 2.0**53 + 2]
    xs += [round(rng.uniform(-1e6, 1e6), rng.randint(0, 9)) for _ in range(2000)]
    xs += [struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0] for _ in range(2000)]
    xs = [x for x in xs if math.isfinite(x)]
    config = {"messages": [], "template_jinja": "{{ xs | tojson }}|{% for x in xs %}{{ x }} {% endfor %}",
              "additional_template_fields": {"xs": xs}}
    assert ot.render_qrn5(config) == json.dumps(xs) + "|" + "".join(repr(x) + " " for x in xs)


def cycle():
    d = {}
    d["self"] = [d]
    return d


CONVERSION_FAILURES = [
    ({"messages": [{1: "user"}]}, ValueError, "Invalid config: dict keys must be str, not int at messages[0]"),
    ({"additional_template_fields": {"x": float("nan")}}, ValueError,
     "Invalid config: NaN is not a JSON number at additional_template_fields.x"),
    ({"additional_template_fields": {"x": [float("inf")]}}, ValueError,
     "Invalid config: infinity is not a JSON number at additional_template_fields.x[0]"),
    ({"additional_template_fields": {"x": {1, 2}}}, TypeError,
     "Invalid config: object of type 'set' is not JSON-like"),
    ({"documents": [{"id": b"raw"}]}, TypeError, "Invalid config: object of type 'bytes' is not JSON-like"),
    # An int out of range inside the dict is an unreadable value like the rest.
    ({"additional_template_fields": {"x": 2**64}}, ValueError,
     "Invalid config: int out of the 64-bit range at additional_template_fields.x"),
    ({"additional_template_fields": {"x": -(2**63) - 1}}, ValueError, "Invalid config: int out of the"),
    ({"documents": [{"n": 2**64}]}, ValueError, "Invalid config: int out of the 64-bit range at documents[0].n"),
    ({"additional_template_fields": cycle()}, ValueError, "Invalid config: nesting deeper than 128 levels"),
    # Conversion comes before reading: an unknown key does not hide the NaN.
    ({"bogus": 1, "additional_template_fields": {"x": float("nan")}}, ValueError,
     "Invalid config: NaN is not a JSON number at additional_template_fields.x"),
    ({"additional_template_fields": {"x": 1}, "documents": [{"id": b"raw"}]}, TypeError,
     "Invalid config: object of type 'bytes' is not JSON-like (expected dict, list, tuple, str, int, float, bool "
     "or None) at documents[0].id"),
]

# The render paths that convert caller fields: through JSON (the Liquid path)
# and straight into template values (every Jinja render).
CONVERTING_RENDERS = {
    "qrn4": lambda config: ot.render_qrn4(config),
    "qrn5": lambda config: ot.render_qrn5(config),
    "qrn3-jinja": lambda config: ot.render_qrn3({**config, "use_jinja": True}),
}


@pytest.mark.parametrize("render", CONVERTING_RENDERS.values(), ids=CONVERTING_RENDERS.keys())
@pytest.mark.parametrize("config, error, text", CONVERSION_FAILURES, ids=[c[2][16:50] for c in CONVERSION_FAILURES])
def test_values_that_are_not_json_are_refused(render, config, error, text):
    with pytest.raises(error) as caught:
        render(config)
    # Exactly the expected kind: an unreadable value is the module's
    # ConfigError (a ValueError), never an OverflowError or another subclass.
    assert type(caught.value) is (ot.ConfigError if error is ValueError else error)
    assert str(caught.value).startswith(text)


@pytest.mark.parametrize(
    "render, config, text",
    [
        (ot.render_qrn3, {"messages": [USER], "bogus": 1}, "Invalid config: unknown field `bogus`"),
        (ot.render_qrn4, {"messages": [{"role": "assistant"}]}, "Invalid config: invalid Role 'assistant'"),
        (ot.render_qrn4, {"messages": [{"content": []}]}, "Invalid config: missing field `role`"),
        (ot.render_qrn5, {"messages": "hi"}, "Invalid config: "),
        (ot.render_qrn3, {"messages": [USER], "platform_instruction": "x"},
         "Invalid config: unknown field `platform_instruction`"),
    ],
)
def test_unreadable_configs_raise_invalid_config(render, config, text):
    with pytest.raises(ValueError) as caught:
        render(config)
    assert str(caught.value).startswith(text)


@pytest.mark.parametrize(
    "render, config, text",
    [
        (ot.render_qrn3, {"messages": [USER], "use_jinja": True, "template_id": "qrn4-v1"},
         "Render error: Template validation error: unknown template id: qrn4-v1"),
        (ot.render_qrn5, {"messages": [USER], "template": "{{ x }}"},
         "Render error: Template validation error: QRN5 does not support liquid templates; "
         "use template_jinja or template_id instead"),
        (ot.render_qrn4, {"messages": [{"role": "tool", "content": []}]},
         "Render error: Template validation error: tool message[0] missing tool_call_id"),
        (ot.render_qrn4, {"messages": [USER], "template": "{% if %}"}, "Render error: Template parsing error: "),
        # The whole text, NUL bytes and what follows them included.
        (ot.render_qrn5, {"messages": [USER], "template_id": "q\x00z"},
         "Render error: Template validation error: unknown template id: q\x00z"),
    ],
)
def test_render_failures_raise_render_error(render, config, text):
    with pytest.raises(ValueError) as caught:
        render(config)
    assert str(caught.value).startswith(text)


def with_tool_call(parameters):
    return {"messages": [USER, {"role": "chatbot", "tool_calls": [{"id": "c", "name": "t", "parameters": parameters}]},
                         {"role": "tool", "tool_call_id": "c", "content": [{"type": "text", "text": "r"}]}]}


@pytest.mark.parametrize("render", [ot.render_qrn3, ot.render_qrn4, ot.render_qrn5])
@pytest.mark.parametrize("parameters", ['{"a": 1}\x00junk', '{"a": 1}\x00', '{"a": 1} junk'])
def test_json_text_must_end_with_its_value(render, parameters):
    # A NUL byte after the value is not an end of the text: the rest is not
    # silently dropped.
    render(with_tool_call('{"a": 1}'))
    with pytest.raises(ValueError) as caught:
        render(with_tool_call(parameters))
    assert str(caught.value).startswith("Render error: JSON serialization error: ")


# Caller fields of a Jinja render become template values without JSON in
# between. A field name with a lone surrogate sends the whole dict through the
# JSON conversion instead, which gives the reference in the same run.
FIELD_VALUES = [
    None, True, False, 0, -7, 2**63 - 1, -(2**63), 2**63, 2**64 - 1, 0.5, -0.0, 1e300, 1e-7,
    "", "text", "\u00e9 \u4e2d \U0001f642", "lone \ud800 surrogate", "nul \x00 inside",
    [], [1, "a", None, 2.5], (1, (2, 3)), {}, {"b": 1, "a": [True, {"c": ()}]}, {"\udfff": "key"},
    [[[[["deep"]]]]],
]
SHOW = ("{{ v }}|{{ v | tojson }}|{{ v is mapping }} {{ v is sequence }} {{ v is string }} {{ v is number }}"
        "|{% if v is mapping %}{% for k, x in v.items() %}{{ k }}={{ x }};{% endfor %}"
        "{% elif v is sequence and v is not string %}{{ v | length }}:{% for x in v %}{{ x }};{% endfor %}{% endif %}")
VIA_JSON = "\ud800"


@pytest.mark.parametrize("render", [CONVERTING_RENDERS["qrn5"], CONVERTING_RENDERS["qrn3-jinja"],
                                    lambda config: ot.render_qrn4({**config, "use_jinja": True})],
                         ids=["qrn5", "qrn3-jinja", "qrn4-jinja"])
def test_caller_fields_render_as_through_json(render):
    for value in FIELD_VALUES:
        config = {"messages": [USER], "template_jinja": SHOW}
        direct = render({**config, "additional_template_fields": {"v": value}})
        assert direct == render({**config, "additional_template_fields": {"v": value, VIA_JSON: 0}}), repr(value)
    # The format's own variables replace caller fields of their names, and
    # its default-false field is the caller's when given.
    names = "{{ messages | length }}|{{ bos_token }}|{{ json_tool_results }}|{{ json_mode }}|{{ extra }}"
    for fields in ({"messages": "mine", "bos_token": "<MINE>", "json_tool_results": "yes", "extra": [1]},
                   {"json_mode": "caller", "extra": None}):
        config = {"messages": [USER], "template_jinja": names, "json_mode": True}
        direct = render({**config, "additional_template_fields": fields})
        assert direct == render({**config, "additional_template_fields": {**fields, VIA_JSON: 0}}), fields


# Messages in the chat-completions shape (what every client sends) are read
# by render_chat_completions: the Quorin renders' error keeps the library's
# text and names that function with the right format.
USER_BLOCKS = {"role": "user", "content": [{"type": "text", "text": "Hi"}]}
CHAT_SHAPES = {
    "string content": ([{"role": "user", "content": "Hi"}], 'expected a list at messages[0].content'),
    "assistant role": ([USER_BLOCKS, {"role": "assistant", "content": [{"type": "text", "text": "Yo"}]}],
                       "invalid Role 'assistant'"),
}


@pytest.mark.parametrize("render, format", [(ot.render_qrn3, "qrn3"), (ot.render_qrn4, "qrn4"), (ot.render_qrn5, "qrn5")])
@pytest.mark.parametrize("messages, text", CHAT_SHAPES.values(), ids=CHAT_SHAPES.keys())
def test_chat_completions_messages_point_at_render_chat_completions(render, format, messages, text):
    with pytest.raises(ot.ConfigError) as e:
        render({"messages": messages})
    message = str(e.value)
    assert message.startswith("Invalid config: ") and text in message
    assert f'render_chat_completions(request, "{format}")' in message
    # The function named takes the same request.
    assert ot.render_chat_completions({"messages": [{"role": "user", "content": "Hi"}]}, format)


def test_other_config_errors_carry_no_chat_completions_hint():
    with pytest.raises(ot.ConfigError) as e:
        ot.render_qrn5({"messages": [{**USER_BLOCKS, "role": "wizard"}]})
    assert "render_chat_completions" not in str(e.value)
