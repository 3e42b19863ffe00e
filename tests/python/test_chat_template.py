"""Chat templates of any model: render_chat_template, ChatTemplate, TemplateError."""
import collections
import datetime
import json
import pathlib
import re
import sys
import threading

import pytest

import orvane_tessil as ot

CORPUS = pathlib.Path(__file__).resolve().parents[1] / "chat_template" / "corpus"


def test_renders_like_python_jinja2_with_python_values():
    tmpl = ot.ChatTemplate(
        "{{ bos_token }}{% for m in messages %}[{{ m.role }}]{{ m.content }}{% endfor %}|"
        "{{ add_generation_prompt }}|{{ none }}|{{ t }}|{{ t | tojson }}|{{ d | tojson(indent=1) }}|{{ f }}")
    context = {"bos_token": "<s>", "messages": [{"role": "user", "content": "hé 😀"}],
               "add_generation_prompt": False, "t": (1, "a"), "d": {"k": [None, 2.5]}, "f": 1e20}
    assert tmpl.render(context) == (
        '<s>[user]hé 😀|False|None|(1, \'a\')|[1, "a"]|{\n "k": [\n  null,\n  2.5\n ]\n}|1e+20')
    assert ot.render_chat_template("{{ x }}", {"x": "y"}) == "y"


def test_corpus_template_from_python_equals_the_json_path():
    source = (CORPUS / "templates" / "hfjs-Qwen--Qwen2.5-7B-Instruct.jinja").read_text()
    context = json.loads((CORPUS / "contexts" / "04-tool-use.json").read_text())
    prompt = ot.ChatTemplate(source).render(context)
    assert prompt.startswith("<|im_start|>system\n")
    assert prompt == ot.render_chat_template(source, context)
    assert "# Tools" in prompt and "<tool_response>" in prompt


def test_template_errors_carry_the_position():
    with pytest.raises(ot.TemplateError) as e:
        ot.ChatTemplate("line one\n{% if x %}\n  {% endfor %}")
    assert isinstance(e.value, ValueError) and "line 3" in str(e.value)
    assert (e.value.line, e.value.column, e.value.name) == (3, 6, "chat_template.jinja")
    with pytest.raises(ot.TemplateError) as e:
        ot.render_chat_template("{{ raise_exception('System role not supported (line 9)') }}", {})
    assert str(e.value) == "System role not supported (line 9)" and e.value.line is None
    with pytest.raises(ot.TemplateError) as e:
        ot.render_chat_template("a\n{{ messages[0].content + 1 }}", {"messages": [{"content": "x"}]})
    assert e.value.line == 2


@pytest.mark.parametrize("context, expected", [
    ({"x": 2**64 - 1}, "18446744073709551615|18446744073709551615|[18446744073709551615]|18446744073709551614"),
    ({"x": 2**63}, "9223372036854775808|9223372036854775808|[9223372036854775808]|9223372036854775807"),
])
def test_unsigned_64_bit_ints_stay_exact(context, expected):
    tmpl = ot.ChatTemplate("{{ x }}|{{ x | tojson }}|{{ [x] }}|{{ x - 1 }}")
    assert tmpl.render(context) == expected


@pytest.mark.parametrize("context,error", [
    ([], TypeError),
    ({1: "x"}, TypeError),
    ({"x": {1, 2}}, ot.ConfigError),
    ({"x": b"bytes"}, ot.ConfigError),
    ({"x": 2 ** 70}, ot.ConfigError),
])
def test_bad_contexts_are_refused(context, error):
    with pytest.raises(error):
        ot.render_chat_template("{{ x }}", context)


# A value the module cannot convert raises ConfigError (a ValueError) naming
# its path from the context key, in every form and for keyword variables.
UNCONVERTIBLE = {
    "set": ({"x": {1, 2}}, "a value of type set cannot be used in a template", "at x$"),
    "date in a list": ({"x": [1, datetime.date(2024, 1, 1)]}, "type datetime.date", r"at x\[1\]$"),
    "object in a dict": ({"x": {"k": [{"o": object()}]}}, "type object", r"at x\.k\[0\]\.o$"),
    "int key on the way": ({"x": {3: {"a": 2 ** 70}}}, "an int outside the 64-bit range", r"at x\.3\.a$"),
}
UNCONVERTIBLE_FORMS = {
    "render_chat_template": lambda context: ot.render_chat_template("{{ x }}", context),
    "keyword variable": lambda context: ot.render_chat_template("{{ x }}", **context),
    "kept template": lambda context: ot.ChatTemplate("{{ x }}").render(context),
}


@pytest.mark.parametrize("form", UNCONVERTIBLE_FORMS.values(), ids=UNCONVERTIBLE_FORMS.keys())
@pytest.mark.parametrize("context, reason, where", UNCONVERTIBLE.values(), ids=UNCONVERTIBLE.keys())
def test_unconvertible_values_name_their_path(form, context, reason, where):
    with pytest.raises(ot.ConfigError, match=r"^Invalid context: ") as e:
        form(context)
    assert isinstance(e.value, ValueError) and reason in str(e.value)
    assert re.search(where, str(e.value)), str(e.value)


class Text(str):
    pass


class Number(int):
    pass


class Items(list):
    pass


# Exact built-in types take a faster route than their subclasses; both give
# the same values.
@pytest.mark.parametrize("value, printed", [
    (Text("sub"), 'sub|"sub"'),
    (Number(5), "5|5"),
    (Items(["a", ("b", 1)]), "['a', ('b', 1)]|[\"a\", [\"b\", 1]]"),
    (collections.OrderedDict(z=1, a={"k": "v"}), "{'z': 1, 'a': {'k': 'v'}}|{\"z\": 1, \"a\": {\"k\": \"v\"}}"),
    ({"cl\u00e9": "\u00e9t\u00e9", 1: None, 2.5: True}, "{'cl\u00e9': '\u00e9t\u00e9', 1: None, 2.5: True}|"
     '{"cl\u00e9": "\u00e9t\u00e9", "1": null, "2.5": true}'),
    ([Text("a"), {Text("k"): Items([Number(1)])}], "['a', {'k': [1]}]|[\"a\", {\"k\": [1]}]"),
])
def test_python_values_of_every_kind_convert(value, printed):
    assert ot.render_chat_template("{{ x }}|{{ x | tojson }}", {"x": value}) == printed


def test_a_tuple_key_is_refused():
    with pytest.raises(TypeError, match="^Invalid context: a tuple cannot be a dict key in a template context$"):
        ot.render_chat_template("{{ x }}", {"x": {(1, 2): "v"}})


# A value under a key the template never names is left alone (not converted,
# not checked), as Jinja2 never looks at it; a key it names in any way is read.
NAME_USES = [
    "{{ tools | length }}", "{%- set t = tools -%}{{ t[0] }}", "{{tools}}", "{{ 1tools }}",
    "{% for m in messages %}{{ m }}{% endfor %}", "{{ tool }}|{{ ns.tools }}", "{{ x }}{# tools #}",
    "{% macro f(tools) %}{{ tools }}{% endmacro %}{{ f(tools) }}", "{{ 'tools' }}{{ messages is defined }}",
]


@pytest.mark.parametrize("source", NAME_USES)
def test_templates_read_every_value_they_name(source):
    sys.path.insert(0, str(CORPUS.parent / "data"))
    from reference_render import reference_environment
    context = {"tools": [{"name": "t", "parameters": {"a": [1, 2]}}], "messages": [{"role": "user"}],
               "tool": "x", "x": (1,), "ns": {"tools": 2}}
    try:
        expected = reference_environment(None).from_string(source).render(**context)
    except Exception:
        with pytest.raises(ot.TemplateError):
            ot.ChatTemplate(source).render(context)
    else:
        assert ot.ChatTemplate(source).render(context) == expected
        assert ot.render_chat_template(source, context) == expected


@pytest.mark.parametrize("value", [{1, 2}, 2 ** 70, {"k": [{(1,): 2}]}, [[b"x"]]])
def test_values_a_template_cannot_read_are_ignored(value):
    context = {"x": 1, "unread": value}
    assert ot.ChatTemplate("{{ x }}").render(context) == "1"
    assert ot.render_chat_template("{{ x }}", context) == "1"
    with pytest.raises((TypeError, ValueError)):
        ot.ChatTemplate("{{ x }}{{ unread }}").render(context)


def test_self_containing_values_are_refused():
    loop = []
    loop.append(loop)
    with pytest.raises(ValueError, match="nesting"):
        ot.render_chat_template("{{ x }}", {"x": loop})
    with pytest.raises(ValueError, match="nesting"):
        ot.ChatTemplate("{{ y }}").render({"y": [loop]})


# A kept template that reads each message only through constant keys
# converts those keys alone; every construct that could see more of a
# message (or hand one on) must still get the whole of it. ChatTemplate and
# render_chat_template (which always converts whole messages) must agree.
MESSAGE_USES = [
    "{% for m in messages %}{{ m.role }}:{{ m['content'] }};{% endfor %}{{ messages[-1].role }}",
    "{% for m in messages %}{{ m }}{% endfor %}",
    "{{ messages }}|{{ messages | first }}|{{ messages | last | tojson }}",
    "{{ messages[0] | tojson }}|{{ messages[0] | length }}",
    "{% for m in messages %}{{ m.items() | list }}{{ m.get('extra') }}{{ m['items'] }}{% endfor %}",
    "{% for m in messages %}{{ 'extra' in m }}{{ m is mapping }}{{ m is defined }}{% endfor %}",
    "{% for m in messages %}{% for k in m %}{{ k }},{% endfor %}{% if m %}!{% endif %}{% endfor %}",
    "{% for a, b in messages %}{{ a }}{{ b }}{% endfor %}",
    "{% for m in messages %}{{ loop.previtem }}{% endfor %}",
    "{% for m in messages recursive %}{{ m.role }}{{ loop(m.role) if m.role == 'x' }}{% endfor %}",
    "{% macro f(x) %}{{ x }}{% endmacro %}{% for m in messages %}{{ f(m) }}{% endfor %}",
    "{% set ns = namespace(m=none) %}{% for m in messages %}{% set ns.m = m %}{% endfor %}{{ ns.m }}",
    "{% set history = messages[1:] %}{% for m in history %}{{ m.role }}{{ m }}{% endfor %}",
    "{% set m = messages[0] if messages else none %}{{ m.role }}{{ m }}",
    "{% set m = messages or [] %}{{ m[0].role }}{{ m[0] }}",
    "{% with m = messages[0] %}{{ m.role }}{{ m }}{% endwith %}",
    "{% for m in messages %}{{ [m] }}{{ (messages + [])[0] }}{% endfor %}",
    "{{ messages | selectattr('role', 'equalto', 'user') | list }}{{ messages | map(attribute='extra') | list }}",
    "{% for m in messages if m.extra %}{{ m.role }}{% endfor %}{{ messages[0].extra }}",
]
MESSAGES = [{"role": "user", "content": "hi", "extra": [1, {"k": "v"}]},
            {"role": "assistant", "content": None, 1: "int key", "tool_calls": [{"function": {"name": "f"}}]},
            {"extra": "only"}, "text"]


@pytest.mark.parametrize("source", MESSAGE_USES)
@pytest.mark.parametrize("limits", [None, {"max_work_bytes": 400}, {"max_steps": 12}])
def test_kept_templates_see_every_message_key_they_could_read(source, limits):
    for messages in (MESSAGES, tuple(MESSAGES)):
        context = {"messages": messages}
        try:
            expected = ot.render_chat_template(source, context, limits=limits)
        except ot.TemplateError as e:
            with pytest.raises(ot.TemplateError) as got:
                ot.ChatTemplate(source).render(context, limits=limits)
            assert (str(got.value), got.value.line) == (str(e), e.line)
        else:
            assert ot.ChatTemplate(source).render(context, limits=limits) == expected


# What such a template can never read is not converted, like a top-level
# value it never names; what it can read still is, and is checked.
def test_message_keys_a_kept_template_cannot_read_are_ignored():
    context = {"messages": [{"role": "user", "odd": object(), "big": 2 ** 70, "deep": nested(600, 1)}]}
    assert ot.ChatTemplate("{% for m in messages %}{{ m.role }}{% endfor %}").render(context) == "user"
    for source in ("{% for m in messages %}{{ m.odd }}{% endfor %}", "{{ messages[0] | length }}"):
        with pytest.raises(ot.ConfigError, match="^Invalid context: a value of type object cannot be used"):
            ot.ChatTemplate(source).render(context)


# A kept template remembers the keys of the contexts it met; each context
# is still read for what it holds.
def test_a_kept_template_reads_each_context_anew():
    tmpl = ot.ChatTemplate("{{ a }}|{{ b }}")
    other_b = "".join(["b", ""])  # equal to "b", another object
    for context, expected in [({"a": 1, "c": 2}, "1|"), ({"b": 3, "a": 4}, "4|3"),
                              ({"a": 5, other_b: 6}, "5|6"), ({"c": 7}, "|"), ({"a": 8, "b": 9}, "8|9")]:
        assert tmpl.render(context) == expected
    with pytest.raises(TypeError, match="^context keys must be str, not int$"):
        tmpl.render({"a": 1, 2: 3})


def nested(levels, inner):
    for level in range(levels):
        inner = [inner] if level % 2 else {"k": inner}
    return inner


# The engine knows how deep a converted value is: a list built around the
# deepest value a context may hold is one level too deep.
@pytest.mark.parametrize("levels", [511, 512])
def test_converted_values_keep_their_depth(levels):
    for value in (nested(levels, 1), nested(levels - 2, [1, {"a": 2}, (3,)])):
        if levels == 511:
            assert ot.ChatTemplate("{{ [x] | length }}").render({"x": value}) == "1"
        else:
            with pytest.raises(ot.TemplateError, match="nesting too deep"):
                ot.ChatTemplate("{{ [x] | length }}").render({"x": value})


# Containers wider than the converter's first stack chunk, each holding
# others, and maps wide enough to be looked up through an index.
WIDE = {f"k{i}": {"v": [i, {"w": (i, str(i))}], **{f"e{j}": j for j in range(i % 20)}} for i in range(40)}


@pytest.mark.parametrize("source, expected", [
    ("{{ x.k39.v[1].w }}|{{ x.k19.e18 }}|{{ x | length }}", "(39, '39')|18|40"),
    ("{{ x.k0 }}", "{'v': [0, {'w': (0, '0')}]}"),
    ("{% for k, v in x.items() %}{{ k }}{{ v.v[0] }}{{ v | length }},{% endfor %}",
     "".join(f"k{i}{i}{1 + i % 20}," for i in range(40))),
])
def test_wide_containers_convert(source, expected):
    assert ot.render_chat_template(source, {"x": WIDE}) == expected
    assert ot.ChatTemplate(source).render({"x": WIDE}) == expected


def test_limits_hold():
    with pytest.raises(ot.TemplateError, match="range too big"):
        ot.render_chat_template("{% for i in range(10 ** 9) %}{% endfor %}", {})


def test_lone_surrogates_become_replacement_characters():
    assert ot.render_chat_template("{{ x }}", {"x": "a\ud800b"}) == "a\ufffdb"


def test_one_template_renders_from_several_threads():
    tmpl = ot.ChatTemplate("{% for m in messages %}{{ m }}{% endfor %}")
    results = []

    def work(i):
        results.append(tmpl.render({"messages": [i] * 100}) == str(i) * 100)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [True] * 8


# Keyword arguments are template variables, put over the dict; `limits` and
# `now` stay options (a variable of either name goes in the dict).
PAIR = "{{ a }}-{{ b }}|{{ limits }}"
KEYWORD_CALLS = {
    "keywords only": (lambda: ot.ChatTemplate(PAIR).render(a=1, b=2), "1-2|"),
    "keyword over the dict": (lambda: ot.ChatTemplate(PAIR).render({"a": 1, "b": 2}, b=3), "1-3|"),
    "context by keyword": (lambda: ot.ChatTemplate(PAIR).render(context={"a": 1}, b=4), "1-4|"),
    "nothing": (lambda: ot.ChatTemplate(PAIR).render(), "-|"),
    "one call": (lambda: ot.render_chat_template(PAIR, {"a": 1, "b": 2}, a=5), "5-2|"),
    "one call, keywords only": (lambda: ot.render_chat_template(PAIR, a=6, b=7), "6-7|"),
    "reserved name in the dict": (lambda: ot.render_chat_template(PAIR, {"limits": "L"}, limits=None), "-|L"),
    "transformers-style call": (
        lambda: ot.ChatTemplate(
            "{% for m in messages %}<{{ m.role }}>{{ m.content }}{% endfor %}{{ tools | length }}"
            "{% if add_generation_prompt %}<assistant>{% endif %}").render(
            messages=[{"role": "user", "content": "Hi"}], tools=[{"type": "function"}], add_generation_prompt=True),
        "<user>Hi1<assistant>"),
}


@pytest.mark.parametrize("call, expected", KEYWORD_CALLS.values(), ids=KEYWORD_CALLS.keys())
def test_keyword_arguments_are_template_variables(call, expected):
    assert call() == expected


def test_keyword_variables_leave_the_dict_alone_and_options_stay_options():
    context = {"a": 1, "b": 2}
    assert ot.render_chat_template(PAIR, context, b=9) == "1-9|"
    assert context == {"a": 1, "b": 2}
    with pytest.raises(ot.TemplateError, match="step limit"):
        ot.ChatTemplate("{% for i in range(100) %}{{ i }}{% endfor %}").render(limits={"max_steps": 10})
    with pytest.raises(TypeError, match="multiple values for argument 'context'"):
        ot.ChatTemplate(PAIR).render({}, context={})
    with pytest.raises(TypeError, match="context must be a dict"):
        ot.ChatTemplate(PAIR).render([("a", 1)], b=2)


# now=: the instant strftime_now formats. A naive datetime is local time, an
# aware one is converted, numbers are seconds since the epoch (a fraction
# taken down to the second), so each row's text is what Python prints.
CLOCK = "{{ strftime_now('%Y-%m-%d %H:%M:%S') }}"
FORMAT = "%Y-%m-%d %H:%M:%S"


def local(seconds):
    return datetime.datetime.fromtimestamp(seconds).strftime(FORMAT)


NAIVE = datetime.datetime(2024, 2, 29, 23, 59, 58)
AWARE = datetime.datetime(2024, 2, 29, 23, 59, 58, tzinfo=datetime.timezone(datetime.timedelta(hours=5)))
NOWS = {
    "int": (0, local(0)),
    "float": (1e9 + 0.9, local(1_000_000_000)),
    "negative float": (-0.5, local(-1)),
    "naive datetime": (NAIVE, NAIVE.strftime(FORMAT)),
    "aware datetime": (AWARE, AWARE.astimezone().strftime(FORMAT)),
}
NOW_FORMS = {
    "ChatTemplate(now=)": lambda now: ot.ChatTemplate(CLOCK, now=now).render(),
    "render(now=)": lambda now: ot.ChatTemplate(CLOCK).render(now=now),
    "render(now=) over ChatTemplate(now=)": lambda now: ot.ChatTemplate(CLOCK, now=12345).render({}, now=now),
    "render_chat_template(now=)": lambda now: ot.render_chat_template(CLOCK, now=now),
}


@pytest.mark.parametrize("form", NOW_FORMS.values(), ids=NOW_FORMS.keys())
@pytest.mark.parametrize("now, expected", NOWS.values(), ids=NOWS.keys())
def test_now_pins_the_clock(form, now, expected):
    # The one-call form keeps the parse per text and clock: rendering the
    # same text at every row's instant in turn must give each its own date.
    assert form(now) == expected
    assert ot.ChatTemplate(CLOCK, now=0).render() == local(0)


@pytest.mark.parametrize("now, error", [
    ("2024-01-01", TypeError), (True, TypeError), (datetime.date(2024, 1, 1), TypeError),
    (float("nan"), ValueError), (float("inf"), ValueError), (2 ** 70, OverflowError),
])
def test_bad_now_values_are_refused(now, error):
    for call in (lambda: ot.ChatTemplate(CLOCK, now=now), lambda: ot.ChatTemplate(CLOCK).render(now=now),
                 lambda: ot.render_chat_template(CLOCK, now=now)):
        with pytest.raises(error, match="now|int"):
            call()
