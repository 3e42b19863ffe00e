"""Reference renderer for the prompt templates: Python Jinja2 configured like
the library's Jinja environment.

Reads one JSON request on stdin and writes one JSON answer on stdout.

  {"jobs": [{"source": "<template text>", "context": {...}}, ...]}
      -> [{"ok": true, "prompt": "..."} | {"ok": false, "error": "..."}, ...]

  {"time": [{"source": "...", "context": {...}, "iterations": N}, ...]}
      -> [{"ns_per_render": <mean over N renders of a template compiled once>}, ...]

Objects keep their key order (json.loads keeps it in dicts).
"""

import json
import math
import sys
import time

import jinja2
from jinja2 import Undefined


def add_json_spacing(compact):
    # One blank after each comma and colon outside string literals.
    out = []
    in_string = False
    escaped = False
    for ch in compact:
        out.append(ch)
        if in_string:
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                in_string = False
        elif ch == '"':
            in_string = True
        elif ch in ",:":
            out.append(" ")
    return "".join(out)


_SHORT_ESCAPES = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\t": "\\t",
                  "\n": "\\n", "\f": "\\f", "\r": "\\r"}


def _json_string(text):
    parts = ['"']
    for ch in text:
        if ch in _SHORT_ESCAPES:
            parts.append(_SHORT_ESCAPES[ch])
        elif ord(ch) < 0x20:
            parts.append("\\u%04x" % ord(ch))
        else:
            parts.append(ch)
    parts.append('"')
    return "".join(parts)


def _compact(value):
    if value is None or isinstance(value, Undefined):
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return repr(value) if math.isfinite(value) else "null"
    if isinstance(value, str):
        return _json_string(value)
    if isinstance(value, dict):
        items = []
        for key, item in value.items():
            if isinstance(key, bool) or key is None or not isinstance(key, (str, int, float)):
                raise TypeError("cannot serialize to JSON")
            key_text = key if isinstance(key, str) else str(key)
            items.append(_json_string(key_text) + ":" + _compact(item))
        return "{" + ",".join(items) + "}"
    if isinstance(value, (list, tuple)):
        return "[" + ",".join(_compact(item) for item in value) + "]"
    raise TypeError("cannot serialize to JSON")


def tojson(value):
    return add_json_spacing(_compact(value))


def _finalize(value):
    # The library's engine prints these the way JSON spells them.
    if value is None:
        return "none"
    if value is True:
        return "true"
    if value is False:
        return "false"
    return value


def make_environment():
    env = jinja2.Environment(trim_blocks=True, lstrip_blocks=True,
                             extensions=["jinja2.ext.loopcontrols"],
                             finalize=_finalize)
    env.filters["tojson"] = tojson
    return env


def render_jobs(jobs):
    env = make_environment()
    compiled = {}
    answers = []
    for job in jobs:
        try:
            source = job["source"]
            if source not in compiled:
                compiled[source] = env.from_string(source)
            template = compiled[source]
            answers.append({"ok": True, "prompt": template.render(**job["context"])})
        except Exception as exc:  # every failure is an answer, not a crash
            answers.append({"ok": False, "error": "%s: %s" % (type(exc).__name__, exc)})
    return answers


def time_renders(job):
    template = make_environment().from_string(job["source"])
    context = job["context"]
    iterations = int(job.get("iterations", 100))
    template.render(**context)  # warm up
    start = time.perf_counter_ns()
    for _ in range(iterations):
        template.render(**context)
    return {"ns_per_render": (time.perf_counter_ns() - start) / iterations}


def main():
    request = json.loads(sys.stdin.buffer.read().decode("utf-8"))
    if "time" in request:
        answer = [time_renders(job) for job in request["time"]]
    else:
        answer = render_jobs(request["jobs"])
    sys.stdout.buffer.write(json.dumps(answer, ensure_ascii=False).encode("utf-8"))


if __name__ == "__main__":
    main()
