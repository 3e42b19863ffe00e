"""Shared helpers of the orvane_tessil binding tests."""


def chunks(text, size=3):
    """Cuts a model output into decoded tokens of `size` characters."""
    return [text[i : i + size] for i in range(0, len(text), size)]


class Stream:
    """Everything a streamed answer produced, folded the way a caller would."""

    def __init__(self, results):
        self.results = results
        self.content = "".join(r.content or "" for r in results)
        self.reasoning = "".join(r.reasoning or "" for r in results)
        self.citations = [c for r in results for c in r.citations]
        self.tool_fragments = [t for r in results for t in r.tool_calls]
        self.search_queries = [q for r in results for q in r.search_queries]


def stream(filter_, text, size=3):
    results = [filter_.write_decoded(token) for token in chunks(text, size)]
    results.append(filter_.flush_partials())
    return Stream(results)


# A Quorin 5 conversation: a tool call whose results are two documents with
# caller ids, plus one top-level document. The renderer numbers the
# top-level documents 0 and the tool call 1.
MESSAGES = [
    {"role": "user", "content": [{"type": "text", "text": "Weather in Paris?"}]},
    {
        "role": "chatbot",
        "tool_calls": [{"id": "call-a", "name": "search", "parameters": '{"query": "paris"}'}],
    },
    {
        "role": "tool",
        "tool_call_id": "call-a",
        "content": [
            {"type": "document", "document": {"id": "doc-x", "text": "Rain in Paris."}},
            {"type": "document", "document": {"id": "doc-y", "text": "Sunny in Paris."}},
        ],
    },
]
DOCUMENTS = [{"id": "top", "text": "Paris is in France."}]

TOOL_CALL_TURN = (
    "The user wants the weather; I will search.<|END_THINKING|>"
    '<vorl:tool_calls><vorl:tool_call id="0" name="search">'
    '<vorl:value name="query" type="raw">paris weather</vorl:value>'
    '<vorl:value name="days" type="json">2</vorl:value>'
    "</vorl:tool_call></vorl:tool_calls>"
)
ANSWER_TURN = (
    "Both sources agree it is sunny.<|END_THINKING|>"
    "It is <co>sunny</co: 1:[1]> in Paris, <co>in France</co: 0:[0],1:[0]>.<|END_TEXT|>"
)
