"""PyFilter: streaming, whole-output operations, exclusive use, logging and
the internal-failure boundary."""

import json
import logging
import subprocess
import sys
import threading

import pytest

import orvane_tessil as ot
from conftest import ANSWER_TURN, DOCUMENTS, MESSAGES, TOOL_CALL_TURN, chunks, stream


def test_streamed_qrn5_conversation_with_tool_call_and_cited_answer():
    # Turn 1: reasoning, then a tool call streamed in small pieces.
    turn1 = stream(ot.PyFilter.qrn5(), TOOL_CALL_TURN, size=4)
    assert turn1.reasoning == "The user wants the weather; I will search."
    assert turn1.content == ""
    assert {t.index for t in turn1.tool_fragments} == {0}
    assert "".join(t.id for t in turn1.tool_fragments) == "0"
    assert "".join(t.name for t in turn1.tool_fragments) == "search"
    arguments = "".join(t.arguments for t in turn1.tool_fragments)
    assert json.loads(arguments) == {"query": "paris weather", "days": 2}
    assert len([t for t in turn1.tool_fragments if t.arguments]) > 1  # really streamed

    # Turn 2: the cited answer, with the documents known by their ids.
    options = ot.PyFilterOptions().qrn5().with_message_history(MESSAGES, DOCUMENTS)
    f = ot.PyFilter(options)
    assert f.is_reasoning()
    turn2 = stream(f, ANSWER_TURN, size=2)
    assert not f.is_reasoning()
    assert turn2.reasoning == "Both sources agree it is sunny."
    assert turn2.content == "It is sunny in Paris, in France."
    cited = [(c.text, [(s.tool_call_index, s.tool_result_indices, s.document_ids) for s in c.sources])
             for c in turn2.citations]
    assert cited == [
        ("sunny", [(1, [1], ["doc-y"])]),
        ("in France", [(0, [0], ["top"]), (1, [0], ["doc-x"])]),
    ]


def test_process_full_returns_whole_tool_calls_and_stops_the_filter():
    f = ot.PyFilter.qrn5()
    result = f.process_full(chunks(TOOL_CALL_TURN, 4))
    assert len(result.tool_calls) == 1
    call = result.tool_calls[0]
    assert (call.index, call.id, call.name) == (0, "0", "search")
    assert json.loads(call.arguments) == {"query": "paris weather", "days": 2}
    # The stream is over.
    after = f.write_decoded("more")
    assert (after.content, after.reasoning) == (None, None)


def test_process_full_text_equals_process_full_on_its_pieces():
    text = "<|START_THINKING|>a<|END_THINKING|>b <co>c</co: 0:[2]> d"
    whole = ot.PyFilter.qrn4().process_full_text(text)
    pieces = ot.PyFilter.qrn4().process_full(
        ["<|START_THINKING|>", "a<|END_THINKING|>", "b <co>c</co: 0:[2]> d"])
    for r in (whole, pieces):
        assert (r.reasoning, r.content) == ("a", "b c d")
        assert [(c.text, c.start_index) for c in r.citations] == [("c", 2)]


def test_classify_content_chunks_leaves_the_filter_open():
    f = ot.PyFilter.qrn4()
    flags = f.classify_content_chunks(["think", "<|END_THINKING|>", "Hi", " ", "there", "<|END_"])
    assert flags == [False, False, True, False, True, False]
    assert f.write_decoded("TEXT|>").content is None
    assert f.flush_partials().content is None


def test_flush_partials_releases_held_text_and_ends_the_stream():
    f = ot.PyFilter.qrn3()
    assert f.write_decoded("Hi <|START_").content is None  # may be a special token
    assert f.flush_partials().content == "Hi <|START_"
    assert f.write_decoded("more").content is None


# ---------------------------------------------------------------------------
# Logging of citation warnings.
# ---------------------------------------------------------------------------

BAD_CITATION = "<|END_THINKING|>It is <co>sunny</co: 0:[1,x]> today."
CITATIONS_LOGGER = "orvane_tessil.parsing.citations_filter"


def test_citation_warnings_reach_python_logging(caplog):
    with caplog.at_level(logging.WARNING, logger=CITATIONS_LOGGER):
        result = ot.PyFilter.qrn5().process_full_text(BAD_CITATION)
    assert result.citations[0].sources[0].tool_result_indices == [1]
    records = [r for r in caplog.records if r.name == CITATIONS_LOGGER]
    assert [(r.levelno, r.getMessage()) for r in records] == [
        (logging.WARNING, "Invalid citation result index")]


def test_the_package_logger_has_a_null_handler_so_nothing_is_printed_by_default():
    assert any(isinstance(h, logging.NullHandler) for h in logging.getLogger("orvane_tessil").handlers)
    code = f"import orvane_tessil as ot; ot.PyFilter.qrn5().process_full_text({BAD_CITATION!r})"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert done.stderr == ""


class CallingHandler(logging.Handler):
    """A handler that uses a filter while the filter is logging."""

    def __init__(self, action):
        super().__init__()
        self.action = action
        self.errors = []

    def emit(self, record):
        try:
            self.action()
        except RuntimeError as e:
            self.errors.append(str(e))


def with_handler(handler, body):
    logger = logging.getLogger(CITATIONS_LOGGER)
    logger.addHandler(handler)
    logger.setLevel(logging.WARNING)
    try:
        return body()
    finally:
        logger.removeHandler(handler)
        logger.setLevel(logging.NOTSET)


def test_a_filter_refuses_a_second_call_while_one_is_running():
    f = ot.PyFilter.qrn5()
    handler = CallingHandler(lambda: f.write_decoded("nested"))
    result = with_handler(handler, lambda: f.process_full_text(BAD_CITATION))
    assert handler.errors and "PyFilter is already in use" in handler.errors[0]
    assert result.content == "It is sunny today."
    # Other filters stay usable meanwhile, and the filter is free again after.
    other = ot.PyFilter.qrn3()
    handler = CallingHandler(lambda: other.write_decoded("fine"))
    with_handler(handler, lambda: ot.PyFilter.qrn5().process_full_text(BAD_CITATION))
    assert handler.errors == []
    assert f.is_reasoning() is False


def test_a_filter_refuses_another_thread_while_a_call_holds_it():
    f = ot.PyFilter.qrn5()
    entered, release = threading.Event(), threading.Event()
    errors = []

    # No timeouts: the verdict must not depend on how fast the threads are
    # scheduled. The call holds the filter until the other thread has tried.
    def blocking_handler_action():
        entered.set()
        release.wait()  # waiting releases the interpreter lock

    def other_thread():
        entered.wait()
        try:
            f.write_decoded("x")
        except RuntimeError as e:
            errors.append(str(e))
        finally:
            release.set()

    thread = threading.Thread(target=other_thread)
    thread.start()
    with_handler(CallingHandler(blocking_handler_action), lambda: f.process_full_text(BAD_CITATION))
    entered.set()  # lets the thread finish even if the handler never ran
    thread.join()
    assert len(errors) == 1 and "already in use" in errors[0]


def test_a_failing_handler_does_not_change_the_result():
    class Broken(logging.Handler):
        def emit(self, record):
            raise ValueError("handler bug")  # Handler.handle lets it escape

    unraisable = []
    old_hook = sys.unraisablehook
    sys.unraisablehook = unraisable.append
    try:
        result = with_handler(Broken(), lambda: ot.PyFilter.qrn5().process_full_text(BAD_CITATION))
    finally:
        sys.unraisablehook = old_hook
    assert result.content == "It is sunny today."
    assert unraisable and isinstance(unraisable[0].exc_value, ValueError)


def test_internal_failures_raise_the_module_exception():
    assert issubclass(ot.InternalError, BaseException)
    assert not issubclass(ot.InternalError, Exception)
    with pytest.raises(ot.InternalError, match="internal failure in orvane_tessil"):
        ot._internal_failure_probe()
