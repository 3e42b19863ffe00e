"""Argument conversion: accepted forms, and the exact error type and text of
every refusal."""

import pytest

import orvane_tessil as ot

O = ot.PyFilterOptions
F = ot.PyFilter

# (call, exception, text that must appear in the message)
REFUSALS = [
    (lambda: O(1), TypeError, "PyFilterOptions() takes no arguments"),
    (lambda: O().qrn3(1), TypeError, "qrn3() takes no arguments"),
    (lambda: O().with_chunk_size(), TypeError, "with_chunk_size() missing required argument 'size'"),
    (lambda: O().with_chunk_size(-1), OverflowError, "with_chunk_size() argument 'size' is out of range"),
    (lambda: O().with_chunk_size(2**64), OverflowError, "with_chunk_size() argument 'size' is out of range"),
    (lambda: O().with_chunk_size(1.0), TypeError, "with_chunk_size() argument 'size' must be int, not float"),
    (lambda: O().with_chunk_size("3"), TypeError, "with_chunk_size() argument 'size' must be int, not str"),
    (lambda: O().with_chunk_size(sz=3), TypeError, "with_chunk_size() got an unexpected keyword argument 'sz'"),
    (lambda: O().with_inclusive_stops("END"), TypeError,
     "with_inclusive_stops() argument 'stops' must be a sequence of str, not str"),
    (lambda: O().with_exclusive_stops(b"END"), TypeError,
     "with_exclusive_stops() argument 'stops' must be a sequence of str, not bytes"),
    (lambda: O().with_exclusive_stops({"END"}), TypeError,
     "with_exclusive_stops() argument 'stops' must be a sequence of str, not set"),
    (lambda: O().with_exclusive_stops(["a", 1]), TypeError,
     "with_exclusive_stops() argument 'stops' must be a sequence of str, but item 1 is int"),
    (lambda: O().remove_token(b"x"), TypeError, "remove_token() argument 'token' must be str, not bytes"),
    (lambda: O().vorl_nested_xml(1), TypeError, "vorl_nested_xml() argument 'enabled' must be bool, not int"),
    (lambda: O().vorl_decode_xml_text(None), TypeError,
     "vorl_decode_xml_text() argument 'enabled' must be bool, not NoneType"),
    (lambda: O().with_message_history([], [], []), TypeError,
     "with_message_history() takes at most 2 arguments (3 given)"),
    (lambda: F(), TypeError, "'options'"),
    (lambda: F(O), TypeError, "PyFilter() argument 'options' must be PyFilterOptions, not type"),
    (lambda: F(options=None), TypeError, "PyFilter() argument 'options' must be PyFilterOptions, not NoneType"),
    (lambda: F.qrn3(-1), OverflowError, "qrn3() argument 'chunk_size' is out of range"),
    (lambda: F.qrn4(chunk_size="2"), TypeError, "qrn4() argument 'chunk_size' must be int, not str"),
    (lambda: F.qrn5(size=2), TypeError, "qrn5() got an unexpected keyword argument 'size'"),
    (lambda: F.qrn3().write_decoded(5), TypeError, "write_decoded() argument 'decoded_token' must be str, not int"),
    (lambda: F.qrn3().write_decoded(b"a"), TypeError, "write_decoded() argument 'decoded_token' must be str, not bytes"),
    (lambda: F.qrn3().write_decoded(), TypeError, "write_decoded() missing required argument 'decoded_token'"),
    (lambda: F.qrn3().write_decoded("a", "b"), TypeError, "write_decoded() takes at most 1 argument (2 given)"),
    (lambda: F.qrn3().write_decoded("a", decoded_token="b"), TypeError,
     "write_decoded() got multiple values for argument 'decoded_token'"),
    (lambda: F.qrn3().flush_partials(1), TypeError, "flush_partials() takes no arguments"),
    (lambda: F.qrn3().process_full("abc"), TypeError,
     "process_full() argument 'token_strings' must be a sequence of str, not str"),
    (lambda: F.qrn3().process_full(None), TypeError,
     "process_full() argument 'token_strings' must be a sequence of str, not NoneType"),
    (lambda: F.qrn3().classify_content_chunks(("a", None)), TypeError,
     "classify_content_chunks() argument 'token_strings' must be a sequence of str, but item 1 is NoneType"),
    (lambda: F.qrn3().process_full_text(["a"]), TypeError,
     "process_full_text() argument 'text' must be str, not list"),
    (lambda: ot.render_qrn3([]), TypeError, "render_qrn3() argument 'config' must be dict, not list"),
    (lambda: ot.render_qrn4(), TypeError, "render_qrn4() missing required argument 'config'"),
    (lambda: ot.render_qrn5(config="{}"), TypeError, "render_qrn5() argument 'config' must be dict, not str"),
    (lambda: ot.parse_vision_generation(None), TypeError,
     "parse_vision_generation() argument 'text' must be str, not NoneType"),
    (lambda: ot.parse_truncated_vision_generation(txt=""), TypeError,
     "parse_truncated_vision_generation() got an unexpected keyword argument 'txt'"),
]


@pytest.mark.parametrize("call, error, text", REFUSALS, ids=[r[2][:60] for r in REFUSALS])
def test_refused_arguments(call, error, text):
    with pytest.raises(error) as caught:
        call()
    assert text in str(caught.value)


def test_int_bounds_and_int_like_values_are_accepted():
    for size in (0, 1, 2**64 - 1, True):
        O().with_chunk_size(size)
    F.qrn3(chunk_size=2**64 - 1)
    F.qrn3(None)


def test_keyword_arguments_use_the_documented_names():
    O().with_chunk_size(size=2).with_inclusive_stops(stops=["a"]).with_exclusive_stops(stops=("b",))
    O().remove_token(token="x").vorl_nested_xml(enabled=True).vorl_decode_xml_text(enabled=False)
    O().with_message_history(messages=None, documents=[])
    f = F(options=O().qrn3())
    assert f.write_decoded(decoded_token="Hi").content == "Hi"
    assert F.qrn3().process_full_text(text="Hi").content == "Hi"
    assert F.qrn3().process_full(token_strings=["H", "i"]).content == "Hi"
    assert F.qrn3().classify_content_chunks(token_strings=["H"]) == [True]
    assert ot.parse_vision_generation(text="x") == {"segments": [{"type": "text", "text": "x"}]}


def test_any_sequence_of_str_is_accepted():
    class Tokens:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            if i >= 2:
                raise IndexError
            return ["Hel", "lo"][i]

    for tokens in (["Hel", "lo"], ("Hel", "lo"), Tokens()):
        assert F.qrn3().process_full(tokens).content == "Hello"


def test_a_refused_argument_leaves_the_filter_unchanged():
    f = F.qrn3()
    assert f.write_decoded("<|START_").content is None
    with pytest.raises(TypeError):
        f.write_decoded(None)
    with pytest.raises(TypeError):
        f.process_full("not a list")
    # The partial token is still held, and the stream still open.
    assert f.write_decoded("THINKING|>thinking").reasoning == "thinking"


def test_lone_surrogates_never_make_a_filter_call_fail():
    result = F.qrn3().process_full_text("a\ud800b")
    assert result.content == "a\ufffdb"
