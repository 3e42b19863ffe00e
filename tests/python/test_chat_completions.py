"""The chat-completions layer from Python: dicts in, dicts out."""

import json
import os
import pathlib

import pytest

import orvane_tessil as ot


def _chunk_log():
    """Where the chunks go for the client-library check (next to the build)."""
    directory = os.environ.get("TESSIL_CHUNK_DIR")
    if directory is None:
        directory = pathlib.Path(ot.__file__).resolve().parents[2] / "chat_chunks"
    directory = pathlib.Path(directory)
    if not directory.is_dir():
        return None
    return open(directory / "python_chunks.jsonl", "w", encoding="utf-8")


LOG = _chunk_log()


def run_stream(stream, tokens, **finish):
    chunks = [c for t in tokens for c in stream.write(t)]
    chunks.append(stream.finish(**finish))
    if LOG is not None:
        LOG.write(json.dumps(chunks, ensure_ascii=False) + "\n")
        LOG.flush()
    return chunks


def fold(chunks):
    message = {"content": "", "reasoning": "", "calls": {}, "citations": []}
    for chunk in chunks:
        delta = chunk["choices"][0]["delta"]
        message["content"] += delta.get("content", "")
        message["reasoning"] += delta.get("reasoning_content", "")
        message["citations"] += delta.get("citations", [])
        for t in delta.get("tool_calls", []):
            call = message["calls"].setdefault(t["index"], {"arguments": ""})
            if "id" in t:
                assert "id" not in call, "id sent twice"
                call["id"] = t["id"]
                call["name"] = t["function"]["name"]
            call["arguments"] += t["function"]["arguments"]
    message["finish_reason"] = chunks[-1]["choices"][0]["finish_reason"]
    return message


REQUEST = {
    "model": "quorin",
    "documents": [{"id": "doc-1", "text": "Paris is in France."}],
    "tools": [{"type": "function", "function": {"name": "search", "parameters": {"type": "object"}}}],
    "messages": [
        {"role": "developer", "content": "Be brief."},
        {"role": "user", "content": [{"type": "text", "text": "Where is Paris?"}]},
        {"role": "assistant", "content": None, "tool_calls": [
            {"id": "call_a", "type": "function", "function": {"name": "search", "arguments": {"q": "Paris"}}}]},
        {"role": "tool", "tool_call_id": "call_a", "content": '{"id": "r-1", "snippet": "capital"}'},
    ],
}

TURN_OPEN = "<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>"


@pytest.mark.parametrize("fmt", ["qrn3", "qrn4", "qrn5"])
def test_rendered_call_turn_streams_back_as_chunks(fmt):
    prompt = ot.render_chat_completions(REQUEST, fmt)
    assert prompt.endswith(TURN_OPEN) or TURN_OPEN in prompt
    call_turn = prompt.split(TURN_OPEN)[-2].split("<|END_OF_TURN_TOKEN|>")[0]
    stream = ot.ChatCompletionStream(REQUEST, fmt, created=7)
    chunks = run_stream(stream, [call_turn[i:i + 5] for i in range(0, len(call_turn), 5)],
                        usage={"prompt_tokens": 3, "completion_tokens": 2})
    assert chunks[0]["choices"][0]["delta"]["role"] == "assistant"
    assert all(c["id"] == stream.id and c["model"] == "quorin" and c["created"] == 7 for c in chunks)
    message = fold(chunks)
    assert message["finish_reason"] == "tool_calls"
    (call,) = message["calls"].values()
    assert call["name"] == "search"
    assert json.loads(call["arguments"]) == {"q": "Paris"}
    assert call["id"].startswith("call_")
    assert chunks[-1]["usage"] == {"prompt_tokens": 3, "completion_tokens": 2, "total_tokens": 5}


def test_cited_answer_and_whole_output():
    answer = "<|START_RESPONSE|><co>Paris is in France</co: 0:[0]>. <co>Capital</co: 1:[0]>.<|END_RESPONSE|>"
    message = fold(run_stream(ot.ChatCompletionStream(REQUEST, "qrn3"), [answer[i:i + 4] for i in range(0, len(answer), 4)]))
    assert message["content"] == "Paris is in France. Capital."
    assert message["finish_reason"] == "stop"
    first, second = message["citations"]
    assert (first["start_index"], first["end_index"], first["text"]) == (0, 18, "Paris is in France")
    assert first["sources"] == [{"tool_call_index": 0, "tool_result_indices": [0], "document_ids": ["doc-1"]}]
    assert second["sources"][0]["tool_call_id"] == "call_a"
    assert second["sources"][0]["document_ids"] == ["r-1"]

    done = ot.chat_completion_from_output(REQUEST, "qrn3", answer, hit_token_limit=True, id="chatcmpl-1")
    assert done["id"] == "chatcmpl-1" and done["object"] == "chat.completion"
    choice = done["choices"][0]
    assert choice["finish_reason"] == "length"
    assert choice["message"]["content"] == "Paris is in France. Capital."
    assert choice["message"]["citations"] == message["citations"]


def test_errors():
    with pytest.raises(ValueError, match=r"^Invalid request: `n`: one prompt gives one answer"):
        ot.render_chat_completions({**REQUEST, "n": 3}, "qrn5")
    with pytest.raises(ValueError, match=r"^Invalid request: `messages\[0\]\.role`: unknown role \"bot\""):
        ot.ChatCompletionStream({"messages": [{"role": "bot", "content": "x"}]}, "qrn4")
    with pytest.raises(ValueError, match=r"^Invalid format: 'qrn9'"):
        ot.render_chat_completions(REQUEST, "qrn9")
    with pytest.raises(TypeError):
        ot.render_chat_completions("{}", "qrn5")
    with pytest.raises(ValueError, match=r"^Invalid usage: unknown key `total`"):
        ot.ChatCompletionStream(REQUEST, "qrn5").finish(usage={"total": 1})
    with pytest.raises(ValueError, match=r"^Render error: "):
        # Read fine, refused by the renderer: a duplicate tool-call id.
        bad = {"messages": [{"role": "assistant", "tool_calls": [
            {"id": "x", "type": "function", "function": {"name": "f", "arguments": "{}"}},
            {"id": "x", "type": "function", "function": {"name": "f", "arguments": "{}"}}]}]}
        ot.render_chat_completions(bad, "qrn4")
