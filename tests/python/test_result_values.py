"""Results are values: equal when their contents are, plain dicts on request,
and picklable."""
import json
import pickle

import pytest
import orvane_tessil as ot

# One output with every kind of result: reasoning, a cited answer with a
# document id, and a tool call with processed parameters.
OUTPUT = ('Think.<|END_THINKING|><|START_TEXT|>Rain <co>today</co: 0:[0]>.<|END_TEXT|>'
          '<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "w", "parameters": {"city": "Oslo"}}]'
          '<|END_ACTION|>')


def run(output=OUTPUT):
    options = ot.PyFilterOptions().qrn4().with_message_history(documents=[{"id": "doc-a"}])
    return ot.PyFilter(options).process_full_text(output)


def every_result(result):
    yield result
    for call in result.tool_calls:
        yield call
        yield from call.processed_params
    for citation in result.citations:
        yield citation
        yield from citation.sources
    yield from result.search_queries


def test_results_compare_by_value():
    a, b = run(), run()
    assert a is not b and a == b and not (a != b)
    assert a != run(OUTPUT.replace("Rain", "Snow"))
    assert a != "not a result" and a.citations[0] != a.citations[0].sources[0]
    with pytest.raises(TypeError):
        hash(a)  # equality by value: unhashable, like a list


def test_asdict_holds_every_attribute_as_plain_data():
    result = run()
    assert result.citations and result.tool_calls and result.reasoning
    d = result._asdict()
    assert set(d) == {"content", "reasoning", "tool_calls", "citations", "search_queries"}
    assert d["content"] == result.content and d["reasoning"] == result.reasoning
    assert d["citations"][0]["sources"][0]["document_ids"] == ["doc-a"]
    assert d["tool_calls"][0]["name"] == "w"
    json.dumps(d)  # nothing but dicts, lists, str, int, bool and None


@pytest.mark.parametrize("protocol", [2, pickle.HIGHEST_PROTOCOL])
def test_every_result_class_pickles(protocol):
    seen = set()
    for item in every_result(run()):
        copy = pickle.loads(pickle.dumps(item, protocol=protocol))
        assert type(copy) is type(item) and copy == item and copy._asdict() == item._asdict()
        seen.add(type(item).__name__)
    assert seen >= {"FilterAggregatedResult", "AccumulatedToolCall", "FilterCitation", "Source"}


def test_a_bad_pickle_state_is_refused():
    with pytest.raises(ValueError):
        ot._result_from_dict("Source", {"tool_call_index": 0})
    with pytest.raises(ValueError):
        ot._result_from_dict("NotAResult", {})
