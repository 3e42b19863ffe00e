"""The module's ValueError subclasses: which failure raises which class, and
that each stays a ValueError with its message unchanged."""
import pytest

import orvane_tessil as ot

USER = [{"role": "user", "content": [{"type": "text", "text": "Hi"}]}]
JINJA_UNDEFINED = "first\nsecond\n{{ nothing.here }}"


@pytest.mark.parametrize("call, error, prefix, position", [
    # Requests and options that cannot be read.
    (lambda: ot.render_qrn4({"bogus_key": 1}), ot.ConfigError, "Invalid config: ", None),
    (lambda: ot.render_qrn4({"messages": [{1: "user"}]}), ot.ConfigError, "Invalid config: dict keys", None),
    (lambda: ot.render_qrn3({"additional_template_fields": {"x": float("nan")}}), ot.ConfigError,
     "Invalid config: NaN", None),
    (lambda: ot.PyFilterOptions().with_message_history([{"role": "assistant"}]), ot.ConfigError,
     "Invalid messages: ", None),
    (lambda: ot.PyFilterOptions().with_message_history(None, [1]), ot.ConfigError, "Invalid documents: ", None),
    # Requests that break a rendering rule.
    (lambda: ot.render_qrn5({"messages": USER, "template": "{{ x }}"}), ot.RenderError,
     "Render error: Template validation error: QRN5 does not support liquid templates", None),
    (lambda: ot.render_qrn4({"messages": USER, "template_id": "qrn9", "use_jinja": True}), ot.RenderError,
     "Render error: Template validation error: unknown template id", None),
    # Broken templates, at parse and at render time, with where the engine
    # says they broke (line, column, template name); a message that merely
    # reads like a position gives none.
    (lambda: ot.render_qrn4({"messages": USER, "template": "a\n{% if x %}open"}), ot.TemplateError,
     "Render error: Template parsing error: ", (2, None, None)),
    (lambda: ot.render_qrn5({"messages": USER, "template_jinja": JINJA_UNDEFINED}), ot.TemplateError,
     "Render error: Template parsing error: 'nothing' is undefined", (3, None, "chat_template.jinja")),
    (lambda: ot.render_qrn3({"messages": USER, "use_jinja": True, "template_jinja": "{% for %}"}),
     ot.TemplateError, "Render error: Template parsing error: ", (1, 8, "chat_template.jinja")),
    (lambda: ot.render_qrn5({"messages": USER, "template_jinja": "{{ raise_exception('bad (line 7)') }}"}),
     ot.TemplateError, "Render error: Template parsing error: bad (line 7)", (None, None, "chat_template.jinja")),
    # Vision outputs.
    (lambda: ot.parse_vision_generation("[visual_element]\ntype: table\n"), ot.VisionError, "", None),
    (lambda: ot.parse_truncated_vision_generation("[visual_element]\nbbox: 1,2\n[/visual_element]"),
     ot.VisionError, "", None),
])
def test_each_failure_raises_its_class(call, error, prefix, position):
    with pytest.raises(error) as caught:
        call()
    assert isinstance(caught.value, ValueError)
    assert str(caught.value).startswith(prefix)
    if error is ot.TemplateError:
        assert (caught.value.line, caught.value.column, caught.value.name) == position
    # The classes are distinct: a bad request is never taken for a template.
    for other in (ot.ConfigError, ot.RenderError, ot.TemplateError, ot.VisionError):
        assert isinstance(caught.value, other) == issubclass(error, other)


def test_template_error_without_a_line_has_none():
    bare = ot.TemplateError("no line here")
    assert (bare.line, bare.column, bare.name) == (None, None, None)
    assert issubclass(ot.TemplateError, ot.RenderError)
    for name in ["ConfigError", "RenderError", "TemplateError", "VisionError"]:
        assert getattr(ot, name).__module__ == "orvane_tessil" and getattr(ot, name).__doc__



def test_a_config_that_cannot_be_read_is_reported_before_bad_limits():
    bad_limits = {"max_steps": -1}
    with pytest.raises(ot.ConfigError, match="unknown field `bogus`"):
        ot.render_qrn5({"bogus": 1}, limits=bad_limits)
    with pytest.raises(ot.ConfigError, match="NaN is not a JSON number at x"):
        ot.render_qrn4({"x": float("nan")}, limits=bad_limits)
    with pytest.raises(ValueError, match="Invalid limits") as caught:
        ot.render_qrn3({"messages": []}, limits=bad_limits)
    assert not isinstance(caught.value, ot.ConfigError)
