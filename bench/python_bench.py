"""Python binding benchmark.

1. Streams a 2,000-token Quorin 4 answer through PyFilter.write_decoded and
   reports microseconds per token, next to the cost of calling an empty
   method of a pybind11 class in the same run (the floor any binding pays).
   Goal: at most 3x the floor and under 2 us per token.
2. render_qrn5 from a dict against Python Jinja2 rendering the same built-in
   template (compiled once and cached) from the same dict. Goal: >= 5x faster.
3. render_qrn5 with a caller template (template_jinja) whose variables, a
   20-message conversation with tool calls and tools, come in
   additional_template_fields, against cached Python Jinja2 rendering the same
   template from the same dict. Goal: >= 10x faster.

Usage: python3 bench/python_bench.py [BUILD_DIR [filter|render|caller...]]   (default: build, all)
"""

import json
import pathlib
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
sys.path[:0] = [str(BUILD / "python"), str(BUILD / "python" / "bench")]

import orvane_tessil as ot  # noqa: E402
import tessil_bench_floor  # noqa: E402

WORDS = ("the city of paris has mild weather in spring with frequent rain showers and "
         "sunny afternoons while summer brings warm days").split()


def answer_tokens(count=2000):
    """A reasoning block, then a response with a citation every ~60 tokens."""
    tokens = ["<|START_THINKING|>"]
    for i in range(300):
        tokens.append(" " + WORDS[i % len(WORDS)])
    tokens += ["<|END_THINKING|>", "<|START_RESPONSE|>"]
    i = 0
    while len(tokens) < count - 1:
        if i % 60 == 30:
            tokens += ["<co>", " sunny", " days", "</co: 0:[", "1]>"]
        else:
            word = WORDS[i % len(WORDS)]
            # Long words arrive in two pieces, as sub-word tokens do.
            tokens += [" " + word] if len(word) < 6 else [" " + word[:4], word[4:]]
        i += 1
    tokens.append("<|END_RESPONSE|>")
    return tokens[:count]


def per_call_ns(run, calls, repeats=30):
    samples = []
    for _ in range(repeats):
        start = time.perf_counter_ns()
        run()
        samples.append((time.perf_counter_ns() - start) / calls)
    return statistics.median(samples)


def bench_filter():
    tokens = answer_tokens()

    def stream():
        f = ot.PyFilter.qrn4()
        write = f.write_decoded
        for token in tokens:
            write(token)
        f.flush_partials()

    empty = tessil_bench_floor.Empty()

    def floor():
        nothing = empty.nothing
        for _ in tokens:
            nothing()

    def floor_str():
        one_arg = empty.one_arg
        for token in tokens:
            one_arg(token)

    check = ot.PyFilter.qrn4().process_full(tokens)
    assert check.content and check.reasoning and check.citations, "the answer must exercise the filter"
    filter_ns = per_call_ns(stream, len(tokens))
    floor_ns = per_call_ns(floor, len(tokens))
    floor_str_ns = per_call_ns(floor_str, len(tokens))
    print(f"filter: {len(tokens)} tokens through PyFilter.write_decoded (qrn4 preset)")
    print(f"  write_decoded           {filter_ns / 1000:7.3f} us/token")
    print(f"  pybind11 empty method   {floor_ns / 1000:7.3f} us/call   (floor)")
    print(f"  pybind11 method(str)    {floor_str_ns / 1000:7.3f} us/call")
    ratio = filter_ns / floor_ns
    print(f"  ratio to floor          {ratio:7.2f}x   (goal <= 3x, < 2 us/token)")
    return ratio <= 3 and filter_ns < 2000


# ---------------------------------------------------------------------------
# Rendering.
# ---------------------------------------------------------------------------

CONFIG = {
    "messages": [
        {"role": "system", "content": [{"type": "text", "text": "Answer briefly and cite sources."}]},
        {"role": "user", "content": [{"type": "text", "text": "What is the weather like in Paris?"}]},
        {
            "role": "chatbot",
            "content": [{"type": "text", "text": "I will search for the forecast."}],
            "tool_calls": [{"id": "call-1", "name": "search", "parameters": '{"query": "paris weather"}'}],
        },
        {
            "role": "tool",
            "tool_call_id": "call-1",
            "content": [
                {"type": "document", "document": {"id": "w1", "title": "Forecast", "text": "Rain on Monday."}},
                {"type": "document", "document": {"id": "w2", "title": "Outlook", "text": "Sunny later."}},
            ],
        },
        {"role": "chatbot", "content": [{"type": "text", "text": "Rain on Monday, sunny later."}]},
        {"role": "user", "content": [{"type": "text", "text": "And in Lyon?"}]},
    ],
    "documents": [{"id": "g1", "title": "Guide", "text": "Lyon lies south-east of Paris."}],
    "available_tools": [
        {
            "name": "search",
            "description": "Searches the web.",
            "parameters": {"type": "object", "properties": {"query": {"type": "string"}},
                           "required": ["query"]},
        }
    ],
}


def jinja_environment():
    import jinja2

    env = jinja2.Environment(trim_blocks=True, lstrip_blocks=True, keep_trailing_newline=False,
                             extensions=["jinja2.ext.loopcontrols"])
    env.filters["tojson"] = lambda value: json.dumps(value, ensure_ascii=False)
    return env


def jinja_context(config):
    """The Jinja-shaped context a Python implementation builds from the dict:
    tool-call numbering (documents first), chat-completions shaped messages,
    tool results as document items, tools as function objects."""
    numbering = {}
    next_index = 1 if config.get("documents") else 0
    messages = []
    for message in config["messages"]:
        role = message["role"]
        if role == "tool":
            index = numbering.setdefault(message["tool_call_id"], next_index)
            next_index = max(next_index, index + 1)
            messages.append({
                "role": "tool",
                "tool_call_id": index,
                "content": [{"type": "document", "document": {"data": item["document"]}}
                            for item in message["content"]],
            })
            continue
        calls = []
        for call in message.get("tool_calls", []):
            if call["id"] not in numbering:
                numbering[call["id"]] = next_index
                next_index += 1
            calls.append({"id": numbering[call["id"]], "type": "function",
                          "function": {"name": call["name"], "arguments": json.loads(call["parameters"])}})
        content = []
        for position, item in enumerate(message.get("content", [])):
            kind = "thinking" if position == 0 and calls and item["type"] == "text" else item["type"]
            content.append({"type": kind, "data": item["text"], kind: item["text"]})
        converted = {"role": "assistant" if role == "chatbot" else role, "content": content}
        if calls:
            converted["tool_calls"] = calls
        messages.append(converted)
    tools = [{"type": "function", "function": {"name": t["name"], "description": t["description"],
                                               "parameters": t["parameters"]}}
             for t in config.get("available_tools", [])]
    return {
        "developer_instruction": None, "platform_instruction_override": None,
        "messages": messages, "documents": list(config.get("documents", [])),
        "available_tools": tools, "grounding": "ENABLED", "response_prefix": "",
        "json_schema": None, "json_mode": False, "json_tool_results": False,
        "add_generation_prompt": True, "bos_token": "<BOS_TOKEN>", "regen_tool_call_ids": False,
        "convert_first_system_msg": False, "tools": tools, "developer_preamble": None,
        "enable_citations": True,
    }


def bench_render():
    template = jinja_environment().from_string(
        (ROOT / "src" / "prompt" / "formats" / "templates" / "qrn5.jinja").read_text())

    def python_render():
        return template.render(**jinja_context(CONFIG))

    ours = ot.render_qrn5(CONFIG)
    theirs = python_render()
    ours_ns = per_call_ns(lambda: ot.render_qrn5(CONFIG), 1, repeats=300)
    theirs_ns = per_call_ns(python_render, 1, repeats=300)
    print("render: qrn5 built-in template from a dict (6 messages, 1 tool call, 3 documents)")
    print(f"  orvane_tessil.render_qrn5   {ours_ns / 1000:8.1f} us   ({len(ours)} chars)")
    print(f"  Jinja2, cached template     {theirs_ns / 1000:8.1f} us   ({len(theirs)} chars,"
          f" {'same prompt' if theirs == ours else 'prompt differs in details'})")
    speedup = theirs_ns / ours_ns
    print(f"  speed-up                    {speedup:8.1f}x   (goal >= 5x)")
    return speedup >= 5


# A model's chat template as a caller brings it: its variables go in
# additional_template_fields, under names the format does not set (its own
# messages, tools, bos_token... would replace them).
CALLER_TEMPLATE = """{{ start_text }}
{%- if functions %}<|system|>You may call these tools:
{% for tool in functions %}{{ tool.function | tojson }}
{% endfor %}<|end|>
{% endif %}
{%- for message in conversation %}
<|{{ message.role }}|>
{%- if message.content is string %}{{ message.content | trim }}{% endif %}
{%- if message.tool_calls %}
{%- for call in message.tool_calls %}
<tool_call>{"name": "{{ call.function.name }}", "arguments": {{ call.function.arguments | tojson }}}</tool_call>
{%- endfor %}
{%- endif %}<|end|>
{% endfor %}
{%- if open_reply %}<|assistant|>{% endif %}"""


def caller_fields(count=20):
    """A conversation of `count` messages: user questions, assistant answers
    and tool calls with their results (about 1 KB a message)."""
    sentence = " ".join(WORDS) + ". "
    conversation = [{"role": "system", "content": "You are a helpful assistant. " + sentence * 3}]
    for i in range(1, count):
        kind = i % 4
        if kind == 1:
            conversation.append({"role": "user", "content": f"Question {i}: " + sentence * 5})
        elif kind == 2:
            conversation.append({"role": "assistant", "content": None, "tool_calls": [
                {"id": f"call_{i}", "type": "function",
                 "function": {"name": "search", "arguments": {"query": f"paris weather day {i}", "limit": i,
                                                             "exact": False, "score": 0.5}}}]})
        elif kind == 3:
            conversation.append({"role": "tool", "tool_call_id": f"call_{i - 1}", "content": sentence * 6})
        else:
            conversation.append({"role": "assistant", "content": "Answer: " + sentence * 5})
    tools = [{"type": "function", "function": {
        "name": name, "description": f"The {name} tool. " + sentence,
        "parameters": {"type": "object", "properties": {"query": {"type": "string", "description": "What to look for"},
                                                        "limit": {"type": "integer"}},
                       "required": ["query"]}}} for name in ("search", "fetch", "calculate")]
    return {"conversation": conversation, "functions": tools, "start_text": "<s>", "open_reply": True}


def bench_caller_template():
    fields = caller_fields()
    config = {"messages": [], "template_jinja": CALLER_TEMPLATE, "additional_template_fields": fields}
    template = jinja_environment().from_string(CALLER_TEMPLATE)

    ours = ot.render_qrn5(config)
    theirs = template.render(**fields)
    assert ours == theirs, "the caller template must render alike"
    ours_ns = per_call_ns(lambda: ot.render_qrn5(config), 1, repeats=300)
    theirs_ns = per_call_ns(lambda: template.render(**fields), 1, repeats=300)
    print(f"render: qrn5 with a caller template, its variables in additional_template_fields "
          f"({len(fields['conversation'])} messages, {len(json.dumps(fields))} bytes as JSON)")
    print(f"  orvane_tessil.render_qrn5   {ours_ns / 1000:8.1f} us   ({len(ours)} chars)")
    print(f"  Jinja2, cached template     {theirs_ns / 1000:8.1f} us")
    speedup = theirs_ns / ours_ns
    print(f"  speed-up                    {speedup:8.1f}x   (goal >= 10x)")
    return speedup >= 10


if __name__ == "__main__":
    only = sys.argv[2:]
    results = [bench() for name, bench in (("filter", bench_filter), ("render", bench_render),
                                           ("caller", bench_caller_template)) if not only or name in only]
    print("goals met" if all(results) else "goal missed")
