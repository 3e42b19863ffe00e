"""The module's shape: names, registration order, docstrings, signatures,
reprs and the type stub."""

import ast
import inspect
import pathlib

import pytest

import orvane_tessil as ot
from conftest import ANSWER_TURN, MESSAGES, DOCUMENTS

EXPECTED_ALL = [
    "PyFilterOptions",
    "PyFilter",
    "AccumulatedToolCall",
    "FilterAggregatedResult",
    "SearchQueryDelta",
    "render_qrn3",
    "render_qrn4",
    "render_qrn5",
    "parse_vision_generation",
    "parse_truncated_vision_generation",
    "render_chat_completions",
    "chat_completion_from_output",
    "ChatCompletionStream",
    "ChatTemplate",
    "render_chat_template",
]
HIDDEN = ["FilterCitation", "FilterToolParameter", "Source"]
# Module attributes outside __all__, like InternalError.
ERRORS = {"ConfigError", "RenderError", "TemplateError", "VisionError"}
# The request dicts: stub-only types.
REQUEST_TYPES = {"ImageDict", "ContentDict", "ToolCallDict", "ToolDict", "SourceDict", "CitationDict",
                 "MessageDict", "RenderQrn3Config", "RenderQrn4Config", "JinjaLimits"}
STUB = pathlib.Path(__file__).resolve().parents[2] / "python" / "orvane_tessil.pyi"


def public_names():
    return [n for n in vars(ot) if not n.startswith("_")]


def test_all_lists_the_registered_names_in_order():
    assert ot.__all__ == EXPECTED_ALL
    # Module attributes keep registration order.
    assert [n for n in public_names() if n in EXPECTED_ALL] == EXPECTED_ALL
    assert set(public_names()) == set(EXPECTED_ALL) | {"InternalError"} | ERRORS
    for name in EXPECTED_ALL:
        assert getattr(ot, name).__module__ == "orvane_tessil"


@pytest.mark.parametrize("name", HIDDEN)
def test_nested_result_classes_are_not_module_attributes(name):
    assert not hasattr(ot, name)
    with pytest.raises(ImportError):
        exec(f"from orvane_tessil import {name}")


def hidden_classes():
    options = PyFilterOptions().qrn5().stream_processed_params().with_message_history(MESSAGES, DOCUMENTS)
    f = ot.PyFilter(options)
    tool = f.write_decoded(
        '<|END_THINKING|><vorl:tool_calls><vorl:tool_call id="0" name="t">'
        '<vorl:value name="q" type="raw">x</vorl:value></vorl:tool_call></vorl:tool_calls>'
    )
    citation = ot.PyFilter.qrn5().process_full_text(ANSWER_TURN).citations[0]
    return {
        "FilterToolParameter": type(tool.tool_calls[0].processed_params[0]),
        "FilterCitation": type(citation),
        "Source": type(citation.sources[0]),
    }


PyFilterOptions = ot.PyFilterOptions

# (object, text signature, first docstring line)
SIGNATURES = [
    (ot.PyFilterOptions, "()", "Configuration builder for creating filters."),
    (ot.PyFilter, "(options)", "Streaming filter for parsing Orvane model outputs."),
    (PyFilterOptions.qrn3, "($self)", "Configure for Quorin 3 format."),
    (PyFilterOptions.qrn4, "($self)", "Configure for Quorin 4 format."),
    (PyFilterOptions.qrn5, "($self)", "Configure for Quorin 5 format (vorl-tagged tool calls)."),
    (PyFilterOptions.rag, "($self)", "Configure for RAG format."),
    (PyFilterOptions.multi_hop, "($self)", "Configure for multi-hop reasoning format."),
    (PyFilterOptions.search_query, "($self)", "Configure for search query extraction."),
    (PyFilterOptions.with_chunk_size, "($self, size)", "Set the chunk size for output batching."),
    (PyFilterOptions.with_left_trimmed, "($self)", "Enable left trimming of whitespace."),
    (PyFilterOptions.with_right_trimmed, "($self)", "Enable right trimming of whitespace."),
    (PyFilterOptions.with_inclusive_stops, "($self, stops)",
     "Set the inclusive stop sequences (replacing earlier ones)."),
    (PyFilterOptions.with_exclusive_stops, "($self, stops)",
     "Set the exclusive stop sequences (replacing earlier ones)."),
    (PyFilterOptions.stream_tool_actions, "($self)",
     "Enable streaming of tool actions (and of reasoning text)."),
    (PyFilterOptions.stream_processed_params, "($self)",
     "Enable streaming of processed tool parameters."),
    (PyFilterOptions.stream_non_grounded_answer, "($self)",
     "Enable streaming of non-grounded answers."),
    (PyFilterOptions.no_tools, "($self)",
     "Reasoning-only filter: tool markup is plain text, and bytes still held back when the"),
    (PyFilterOptions.vorl_decode_xml_text, "($self, enabled)",
     "Enable or disable XML entity decoding for vorl parameter bodies."),
    (PyFilterOptions.vorl_nested_xml, "($self, enabled)",
     "Enable or disable nested <vorl:value> parameter parsing."),
    (PyFilterOptions.start_in_answer, "($self)",
     "Start in grounded-answer mode instead of the preset default."),
    (PyFilterOptions.remove_token, "($self, token)", "Remove a special token from the token map."),
    (PyFilterOptions.with_message_history, "($self, messages=None, documents=None)",
     "Configure the lookup that resolves citation indices to document identifiers."),
    (ot.PyFilter.qrn3, "(chunk_size=None)", "Create a filter for Quorin 3 format."),
    (ot.PyFilter.qrn4, "(chunk_size=None)", "Create a filter for Quorin 4 format."),
    (ot.PyFilter.qrn5, "(chunk_size=None)",
     "Create a filter for Quorin 5 format (vorl-tagged tool calls)."),
    (ot.PyFilter.write_decoded, "($self, decoded_token)",
     "Process a decoded token and return an aggregated result."),
    (ot.PyFilter.flush_partials, "($self)", "Flush any buffered partial outputs."),
    (ot.PyFilter.is_reasoning, "($self)",
     "Whether the filter is currently inside a reasoning block."),
    (ot.PyFilter.process_full, "($self, token_strings)",
     "Process a complete output token by token and return a single result with fully"),
    (ot.PyFilter.process_full_text, "($self, text)",
     "Process a complete model output string in one call; the text is split at special-token"),
    (ot.PyFilter.classify_content_chunks, "($self, token_strings)",
     "Classify decoded chunks by whether they emit content; returns a list of bool, one per"),
    (ot.render_qrn3, "(config, *, limits=None)", "Render a Quorin 3 prompt from a configuration dict."),
    (ot.render_qrn4, "(config, *, limits=None)", "Render a Quorin 4 prompt from a configuration dict."),
    (ot.render_qrn5, "(config, *, limits=None)", "Render a Quorin 5 prompt from a configuration dict."),
    (ot.parse_vision_generation, "(text)",
     "Parse a complete vision-model output into ordered text and element segments."),
    (ot.parse_truncated_vision_generation, "(text)",
     "Parse a vision-model output that may have been cut off by a token limit."),
]


@pytest.mark.parametrize("obj, text_signature, summary", SIGNATURES,
                         ids=[s[0].__qualname__ for s in SIGNATURES])
def test_docstrings_carry_the_text_signature(obj, text_signature, summary):
    assert obj.__text_signature__ == text_signature
    doc = obj.__doc__
    assert doc.splitlines()[0] == summary
    # Accessed on the class, a method shows self as positional-only.
    expected = text_signature.replace("$self", "self, /")
    assert str(inspect.signature(obj)) == expected


def test_signatures_of_bound_methods_drop_self():
    options = ot.PyFilterOptions()
    assert str(inspect.signature(options.with_chunk_size)) == "(size)"
    assert str(inspect.signature(options.qrn3)) == "()"
    f = ot.PyFilter.qrn3()
    assert str(inspect.signature(f.write_decoded)) == "(decoded_token)"
    assert str(inspect.signature(f.flush_partials)) == "()"


def test_class_docstrings_show_examples():
    assert ">>> " in ot.PyFilterOptions.__doc__
    assert ot.PyFilter.__doc__.count(">>> ") >= 2


def test_reprs():
    assert repr(ot.PyFilterOptions()) == "PyFilterOptions(...)"
    assert repr(ot.PyFilterOptions().qrn5().with_chunk_size(3)) == "PyFilterOptions(...)"
    assert repr(ot.PyFilter(ot.PyFilterOptions().qrn3())) == 'PyFilter("custom")'
    for name in ("qrn3", "qrn4", "qrn5"):
        assert repr(getattr(ot.PyFilter, name)()) == f'PyFilter("{name}")'


# ---------------------------------------------------------------------------
# The type stub matches the module.
# ---------------------------------------------------------------------------


def stub_tree():
    return ast.parse(STUB.read_text())


def decorators(node):
    return {d.id if isinstance(d, ast.Name) else d.attr for d in node.decorator_list}


def stub_params(fn):
    """(name, default or NO_DEFAULT) pairs of a stub function."""
    args = fn.args.posonlyargs + fn.args.args
    defaults = [None] * (len(args) - len(fn.args.defaults)) + list(fn.args.defaults)
    out = []
    for arg, default in zip(args, defaults):
        value = inspect.Parameter.empty if default is None else ast.literal_eval(default)
        out.append((arg.arg, value))
    # Keyword-only parameters (after `*`): a None in kw_defaults means none given.
    for arg, default in zip(fn.args.kwonlyargs, fn.args.kw_defaults):
        out.append((arg.arg, inspect.Parameter.empty if default is None else ast.literal_eval(default)))
    if fn.args.kwarg is not None:  # **variables
        out.append((fn.args.kwarg.arg, inspect.Parameter.empty))
    return out


def runtime_params(obj):
    return [(p.name, p.default) for p in inspect.signature(obj).parameters.values()]


def test_stub_lists_the_module_names():
    tree = stub_tree()
    stub_all = next(
        ast.literal_eval(n.value) for n in tree.body
        if isinstance(n, ast.Assign) and n.targets[0].id == "__all__"
    )
    assert stub_all == ot.__all__
    exported = {
        n.name for n in tree.body
        if isinstance(n, (ast.ClassDef, ast.FunctionDef)) and "type_check_only" not in decorators(n)
    }
    assert exported == set(public_names())
    stub_only = {n.name for n in tree.body
                 if isinstance(n, ast.ClassDef) and "type_check_only" in decorators(n)}
    assert stub_only == set(HIDDEN) | REQUEST_TYPES


def test_stub_functions_match_the_module():
    for node in stub_tree().body:
        if isinstance(node, ast.FunctionDef):
            assert stub_params(node) == runtime_params(getattr(ot, node.name)), node.name


def test_stub_classes_match_the_module():
    runtime = {name: getattr(ot, name) for name in public_names() if isinstance(getattr(ot, name), type)}
    runtime.update(hidden_classes())
    for node in stub_tree().body:
        if (not isinstance(node, ast.ClassDef) or node.name == "InternalError" or node.name in ERRORS
                or node.name in REQUEST_TYPES):
            continue
        cls = runtime[node.name]
        stub_members = {}
        for item in node.body:
            if isinstance(item, ast.FunctionDef):
                stub_members[item.name] = item
        public = {n for n in vars(cls) if not n.startswith("_")}
        assert public == {n for n in stub_members if not n.startswith("_")}, node.name
        # Dunder and underscore members the stub names (__init__, __eq__, _asdict) exist too.
        assert all(hasattr(cls, n) for n in stub_members), node.name
        for name, fn in stub_members.items():
            if name == "__init__":
                # The class signature is the constructor's, without self.
                assert [("self", inspect.Parameter.empty)] + runtime_params(cls) == stub_params(fn)
            elif "property" in decorators(fn):
                descriptor = vars(cls)[name]
                assert inspect.isgetsetdescriptor(descriptor), (node.name, name)
            elif "staticmethod" in decorators(fn):
                assert isinstance(vars(cls)[name], staticmethod), (node.name, name)
                assert stub_params(fn) == runtime_params(getattr(cls, name)), (node.name, name)
            else:
                assert stub_params(fn) == runtime_params(getattr(cls, name)), (node.name, name)
