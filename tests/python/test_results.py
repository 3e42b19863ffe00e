"""The read-only result classes."""

import pytest

import orvane_tessil as ot
from conftest import ANSWER_TURN

PARAMS_CALL = (
    '<|END_THINKING|><vorl:tool_calls><vorl:tool_call id="0" name="search">'
    '<vorl:value name="query" type="raw">rain</vorl:value></vorl:tool_call></vorl:tool_calls>'
)


@pytest.fixture
def answer():
    return ot.PyFilter.qrn5().process_full_text(ANSWER_TURN)


@pytest.fixture
def tool_call():
    options = ot.PyFilterOptions().qrn5().stream_processed_params()
    return ot.PyFilter(options).process_full_text(PARAMS_CALL).tool_calls[0]


def test_attributes_build_new_values_on_every_read(answer):
    first, second = answer.citations, answer.citations
    assert first is not second and first[0] is not second[0]
    assert [(c.start_index, c.end_index, c.text) for c in first] == [
        (c.start_index, c.end_index, c.text) for c in second
    ]
    # Changing what was returned cannot change the record.
    first.clear()
    answer.citations[0].sources.clear()
    assert len(answer.citations) == 2
    assert len(answer.citations[0].sources) == 1


def test_citation_and_source_values(answer):
    assert answer.content == "It is sunny in Paris, in France."
    assert answer.reasoning == "Both sources agree it is sunny."
    c = answer.citations[1]
    assert (c.start_index, c.end_index, c.text, c.is_thinking) == (22, 31, "in France", False)
    assert [(s.tool_call_index, s.tool_result_indices, s.document_ids) for s in c.sources] == [
        (0, [0], []),
        (1, [0], []),
    ]


def test_tool_call_and_parameters(tool_call):
    assert (tool_call.index, tool_call.id, tool_call.name) == (0, "0", "search")
    params = tool_call.processed_params
    assert [(p.name, p.value_delta) for p in params] == [("query", '"rain"')]


def test_search_query_delta():
    f = ot.PyFilter(ot.PyFilterOptions().search_query())
    queries = f.process_full(["Search:", " cats", "|||", "dogs"]).search_queries
    assert [(q.index, q.text) for q in queries] == [(0, "cats"), (1, "dogs")]
    assert repr(queries[0]) == "SearchQueryDelta(index=0, text='cats')"


def test_no_text_gives_none_not_an_empty_string():
    result = ot.PyFilter.qrn5().write_decoded("<|END_THINKING|>")
    assert result.content is None and result.reasoning is None
    assert (result.tool_calls, result.citations, result.search_queries) == ([], [], [])


def test_results_are_read_only_and_not_constructible(answer, tool_call):
    objects = [answer, answer.citations[0], answer.citations[0].sources[0], tool_call,
               tool_call.processed_params[0]]
    for obj in objects:
        cls = type(obj)
        with pytest.raises(TypeError):
            cls()
        for name in [n for n in vars(cls) if not n.startswith("_")]:
            with pytest.raises(AttributeError):
                setattr(obj, name, None)
        with pytest.raises(AttributeError):
            obj.extra = 1
        assert not [n for n in vars(cls) if not n.startswith("_") and callable(getattr(obj, n))]


ATTRIBUTE_DOCS = {
    "FilterAggregatedResult": ["content", "reasoning", "tool_calls", "citations", "search_queries"],
    "AccumulatedToolCall": ["index", "id", "name", "arguments", "processed_params"],
    "SearchQueryDelta": ["index", "text"],
}


def test_attribute_order_and_one_line_docstrings(answer, tool_call):
    classes = {name: getattr(ot, name) for name in ATTRIBUTE_DOCS}
    classes["FilterCitation"] = type(answer.citations[0])
    classes["Source"] = type(answer.citations[0].sources[0])
    classes["FilterToolParameter"] = type(tool_call.processed_params[0])
    expected = dict(ATTRIBUTE_DOCS)
    expected["FilterCitation"] = ["start_index", "end_index", "text", "sources", "is_thinking"]
    expected["Source"] = ["tool_call_index", "tool_result_indices", "document_ids"]
    expected["FilterToolParameter"] = ["name", "value_delta"]
    for name, attributes in expected.items():
        cls = classes[name]
        assert cls.__name__ == name and cls.__module__ == "orvane_tessil"
        assert [n for n in vars(cls) if not n.startswith("_")] == attributes
        for attribute in attributes:
            doc = vars(cls)[attribute].__doc__
            assert doc and "\n" not in doc and doc.endswith("."), (name, attribute)
        assert cls.__doc__.endswith(".") and "\n" not in cls.__doc__
    assert ot.FilterAggregatedResult.content.__doc__ == "Non-reasoning text content, if any."


def test_result_reprs_show_the_values(answer):
    text = repr(answer)
    assert text.startswith("FilterAggregatedResult(content='It is sunny in Paris, in France.'")
    assert "FilterCitation(start_index=6, end_index=11, text='sunny'" in text
