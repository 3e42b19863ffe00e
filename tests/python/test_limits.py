"""Bounds of a Jinja render, set per call with the keyword-only `limits`:
applied by every rendering function, defaults kept when absent, and bad
dicts refused with what is wrong."""

import re

import pytest

import orvane_tessil as ot

USER = {"role": "user", "content": [{"type": "text", "text": "hi"}]}
MEMORY = "{{ ('x' * 2000000) | length }}"
STEPS = "{% for i in range(2000) %}{{ i }}{% endfor %}"


def renderer(name, template):
    """Calls `name` on a request whose Jinja template is `template`."""
    request = {"messages": [USER], "use_jinja": True, "template_jinja": template}
    return {
        "render_qrn3": lambda **kw: ot.render_qrn3(request, **kw),
        "render_qrn4": lambda **kw: ot.render_qrn4(request, **kw),
        "render_qrn5": lambda **kw: ot.render_qrn5(request, **kw),
        "render_chat_template": lambda **kw: ot.render_chat_template(template, {}, **kw),
        "ChatTemplate.render": lambda **kw: ot.ChatTemplate(template).render({}, **kw),
    }[name]


NAMES = ["render_qrn3", "render_qrn4", "render_qrn5", "render_chat_template", "ChatTemplate.render"]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("template, limits, message", [
    (MEMORY, {"max_memory_bytes": 1 << 20}, "template exceeded its memory limit"),
    (STEPS, {"max_steps": 1000}, "template exceeded its evaluation step limit"),
    (STEPS, {"max_loop_iterations": 100, "max_depth": 2**64 - 1}, "template exceeded its loop iteration limit"),
])
def test_a_lowered_limit_fails_the_render_naming_it(name, template, limits, message):
    render = renderer(name, template)
    for default in ({}, {"limits": None}, {"limits": {}}):
        assert render(**default)
    with pytest.raises(ot.TemplateError, match=message):
        render(limits=limits)


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("limits, error, message", [
    ([("max_steps", 1)], TypeError, "argument 'limits' must be dict, not list"),
    ({"max_memroy_bytes": 1}, ValueError,
     "Invalid limits: unknown key 'max_memroy_bytes', expected one of `max_memory_bytes`, `max_output_bytes`, "
     "`max_steps`, `max_loop_iterations`, `max_depth`, `max_range_items`, `max_work_bytes`"),
    ({1: 2}, ValueError, "Invalid limits: unknown key 1, expected one of"),
    ({"max_steps": -1}, ValueError, "Invalid limits: `max_steps` must be from 0 to 2**64-1"),
    ({"max_work_bytes": 2**64}, ValueError, "Invalid limits: `max_work_bytes` must be from 0 to 2**64-1"),
    ({"max_depth": 1.5}, ValueError, "Invalid limits: `max_depth` must be an int, not float"),
    ({"max_memory_bytes": "1"}, ValueError, "Invalid limits: `max_memory_bytes` must be an int, not str"),
    ({"max_output_bytes": True}, ValueError, "Invalid limits: `max_output_bytes` must be an int, not bool"),
])
def test_bad_limits_are_refused(name, limits, error, message):
    with pytest.raises(error, match=re.escape(message)) as raised:
        renderer(name, "x")(limits=limits)
    # Not a template failure: nothing was rendered.
    assert not isinstance(raised.value, ot.TemplateError)


def test_limits_are_keyword_only_and_not_a_config_key():
    request = {"messages": [USER]}
    with pytest.raises(TypeError, match=r"at most 1 positional argument \(2 given\)"):
        ot.render_qrn5(request, {})
    with pytest.raises(TypeError, match=r"at most 2 positional arguments \(3 given\)"):
        ot.render_chat_template("x", {}, {})
    with pytest.raises(TypeError, match=r"at most 1 positional argument \(2 given\)"):
        ot.ChatTemplate("x").render({}, {})
    # The request dict keeps its keys; the reader's message is unchanged.
    with pytest.raises(ot.ConfigError, match="Invalid config: unknown field `limits`, expected one of"):
        ot.render_qrn5({"messages": [USER], "limits": {}})
