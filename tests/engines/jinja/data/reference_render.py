"""Renders conformance cases with Python Jinja2, configured like our engine.

Usage: reference_render.py CASES_JSON RESULTS_JSON
CASES_JSON holds a list of {"template": str, "context": object}; RESULTS_JSON
receives one {"ok": true, "output": str} or {"ok": false, "error": str} per case.

Configuration: trim_blocks, lstrip_blocks, loop controls, no autoescape, the
library's tojson (compact JSON with Python's separators, non-ASCII kept) and
raise_exception. The engine's deliberate printing rules (none prints "none",
booleans print "true" / "false") are applied here through `finalize`, so the
outputs are otherwise Jinja2's own.
"""
import json
import math
import sys

import jinja2


def finalize(value):
    if value is None:
        return "none"
    if value is True:
        return "true"
    if value is False:
        return "false"
    return value


def _json_ready(value):
    if isinstance(value, jinja2.Undefined) or value is None:
        return None
    if isinstance(value, (bool, int, str)):
        return value
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, (list, tuple)):
        return [_json_ready(v) for v in value]
    if isinstance(value, dict):
        out = {}
        for k, v in value.items():
            if isinstance(k, bool):
                k = "true" if k else "false"
            elif isinstance(k, (int, float)):
                k = json.dumps(k)
            elif not isinstance(k, str):
                raise TypeError("cannot serialize to JSON")
            out[k] = _json_ready(v)
        return out
    raise TypeError("cannot serialize to JSON")


def tojson(value, *args, **kwargs):
    if args or kwargs:
        raise TypeError("too many arguments")
    return json.dumps(_json_ready(value), ensure_ascii=False, separators=(", ", ": "))


def raise_exception(message):
    raise jinja2.TemplateError(message)


def main():
    env = jinja2.Environment(
        trim_blocks=True,
        lstrip_blocks=True,
        extensions=["jinja2.ext.loopcontrols"],
        finalize=finalize,
    )
    env.filters["tojson"] = tojson
    env.globals["raise_exception"] = raise_exception
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)
    results = []
    for case in cases:
        try:
            out = env.from_string(case["template"]).render(**case["context"])
            results.append({"ok": True, "output": out})
        except Exception as e:  # any failure counts as "an error from Jinja2"
            results.append({"ok": False, "error": f"{type(e).__name__}: {e}"})
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(results, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
