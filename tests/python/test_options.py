"""PyFilterOptions builders return new objects and never change the receiver;
PyFilter copies its options."""

import pytest

import orvane_tessil as ot

O = ot.PyFilterOptions
F = ot.PyFilter

QRN3_ANSWER = "<|START_THINKING|>plan<|END_THINKING|>Hello"


def answer(options, text=QRN3_ANSWER):
    result = F(options).process_full_text(text)
    return result.reasoning, result.content


def test_a_preset_changes_only_the_returned_object():
    opts = O()
    qrn3 = opts.qrn3()
    assert qrn3 is not opts and type(qrn3) is O
    # The receiver still has no special tokens: the markup is plain text.
    assert answer(opts) == (None, QRN3_ANSWER)
    assert answer(qrn3) == ("plan", "Hello")


BUILDERS = [
    ("qrn3", ()), ("qrn4", ()), ("qrn5", ()), ("rag", ()), ("multi_hop", ()), ("search_query", ()),
    ("with_chunk_size", (5,)), ("with_left_trimmed", ()), ("with_right_trimmed", ()),
    ("with_inclusive_stops", (["Hel"],)), ("with_exclusive_stops", (["Hel"],)),
    ("stream_tool_actions", ()), ("stream_processed_params", ()), ("stream_non_grounded_answer", ()),
    ("no_tools", ()), ("vorl_decode_xml_text", (False,)), ("vorl_nested_xml", (True,)),
    ("start_in_answer", ()), ("remove_token", ("<|END_THINKING|>",)),
    ("with_message_history", ([], [{"id": "d"}])),
]


@pytest.mark.parametrize("name, args", BUILDERS, ids=[b[0] for b in BUILDERS])
def test_every_builder_leaves_the_receiver_unchanged(name, args):
    base = O().qrn3()
    before = answer(base)
    derived = getattr(base, name)(*args)
    assert derived is not base and type(derived) is O
    assert answer(base) == before


def test_builders_chain_and_the_filter_copies_its_options():
    opts = O().qrn3().with_exclusive_stops(["STOP"])
    f = F(opts)
    opts.with_exclusive_stops([])  # a new object; neither opts nor f change
    del opts
    result = f.process_full_text("<|START_RESPONSE|>one STOP two")
    assert result.content == "one"


def test_factories_equal_presets_on_default_options():
    text = "<|START_THINKING|>why<|END_THINKING|>Because <co>so</co: 0:[1]>."
    for name in ("qrn3", "qrn4", "qrn5"):
        a = getattr(F, name)().process_full_text(text)
        b = F(getattr(O(), name)()).process_full_text(text)
        assert (a.content, a.reasoning, len(a.citations)) == (b.content, b.reasoning, len(b.citations))


def test_factory_chunk_size_batches_writes():
    f = F.qrn4(chunk_size=3)
    results = [f.write_decoded(t) for t in ("ab", "cd", "ef", "gh")]
    assert [r.reasoning for r in results] == [None, None, "abcdef", None]
    assert F.qrn4(None).write_decoded("ab").reasoning == "ab"


def test_stops_accept_lists_and_tuples():
    for stops in (["END"], ("END",)):
        result = F(O().qrn3().with_inclusive_stops(stops)).process_full_text("a END b")
        assert result.content == "a END"


def test_with_message_history_defaults_to_empty_lists():
    text = "<|END_THINKING|><co>x</co: 0:[0]>"
    for options in (O().qrn5().with_message_history(), O().qrn5().with_message_history([], []),
                    O().qrn5().with_message_history(None, None)):
        citation = F(options).process_full_text(text).citations[0]
        assert citation.sources[0].document_ids == []


@pytest.mark.parametrize(
    "kwargs, error, prefix",
    [
        ({"messages": {"role": "user"}}, ValueError, "Invalid messages: "),
        ({"messages": [{"role": "assistant"}]}, ValueError, "Invalid messages: "),
        ({"messages": [{"role": "user", "bogus": 1}]}, ValueError, "Invalid messages: "),
        ({"documents": "doc"}, ValueError, "Invalid documents: "),
        ({"documents": [1]}, ValueError, "Invalid documents: "),
        ({"messages": [{1: "user"}]}, ValueError, "Invalid messages: dict keys must be str, not int at messages[0]"),
        ({"documents": [{"id": 2**64}]}, ValueError,
         "Invalid documents: int out of the 64-bit range at documents[0].id"),
        ({"documents": [{"id": object()}]}, TypeError,
         "Invalid documents: object of type 'object' is not JSON-like (expected dict, list, tuple, str, "
         "int, float, bool or None) at documents[0].id"),
    ],
)
def test_with_message_history_refuses_unreadable_values(kwargs, error, prefix):
    base = O().qrn5().with_message_history(documents=[{"id": "kept"}])
    with pytest.raises(error) as caught:
        base.with_message_history(**kwargs)
    # Exactly the expected kind: an unreadable value is the module's
    # ConfigError (a ValueError), never an OverflowError or another subclass.
    assert type(caught.value) is (ot.ConfigError if error is ValueError else error)
    assert str(caught.value).startswith(prefix)
    # The receiver keeps its table.
    citation = F(base).process_full_text("<|END_THINKING|><co>x</co: 0:[0]>").citations[0]
    assert citation.sources[0].document_ids == ["kept"]


def test_with_message_history_does_not_apply_renderer_validation():
    # A tool turn without tool_call_id and a repeated call id render nowhere,
    # but the lookup takes them as they are.
    messages = [
        {"role": "chatbot", "tool_calls": [{"id": "a", "name": "t", "parameters": "{}"},
                                           {"id": "a", "name": "t", "parameters": "{}"}]},
        {"role": "tool", "content": [{"type": "document", "document": {"id": "z"}}]},
    ]
    options = O().qrn5().with_message_history(messages)
    citation = F(options).process_full_text("<|END_THINKING|><co>x</co: 1:[0]>").citations[0]
    assert citation.sources[0].document_ids == ["z"]
