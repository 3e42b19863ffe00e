"""Renders chat templates with Python Jinja2 set up as chat tooling sets it up.

Usage: reference_render.py CASES_JSON RESULTS_JSON PINNED_TIME
CASES_JSON holds a list of {"template": str, "context": object}; RESULTS_JSON
receives one {"ok": true, "output": str} or {"ok": false, "error": str} per
case. PINNED_TIME (seconds since the epoch) is the instant strftime_now reads.

The set-up (corpus/README.md): ImmutableSandboxedEnvironment with trim_blocks,
lstrip_blocks and loop controls; tojson = json.dumps with its four arguments;
the globals raise_exception and strftime_now; the {% generation %} block tag,
which renders its body.
"""
import datetime
import json
import sys

import jinja2
import jinja2.ext
import jinja2.nodes
import jinja2.sandbox


class GenerationExtension(jinja2.ext.Extension):
    tags = {"generation"}

    def parse(self, parser):
        lineno = next(parser.stream).lineno
        body = parser.parse_statements(("name:endgeneration",), drop_needle=True)
        return jinja2.nodes.CallBlock(self.call_method("_body"), [], [], body).set_lineno(lineno)

    def _body(self, caller):
        return caller()


def reference_environment(strftime_now):
    """The reference set-up; `strftime_now(format)` is the clock's global."""

    def tojson(x, ensure_ascii=False, indent=None, separators=None, sort_keys=False):
        return json.dumps(x, ensure_ascii=ensure_ascii, indent=indent, separators=separators, sort_keys=sort_keys)

    def raise_exception(message):
        raise jinja2.exceptions.TemplateError(message)

    env = jinja2.sandbox.ImmutableSandboxedEnvironment(
        trim_blocks=True, lstrip_blocks=True, extensions=[jinja2.ext.loopcontrols, GenerationExtension])
    env.filters["tojson"] = tojson
    env.globals["raise_exception"] = raise_exception
    env.globals["strftime_now"] = strftime_now
    return env


def main():
    pinned = datetime.datetime.fromtimestamp(int(sys.argv[3]))
    env = reference_environment(lambda format: pinned.strftime(format))

    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)
    compiled = {}
    results = []
    for case in cases:
        try:
            source = case["template"]
            if source not in compiled:
                compiled[source] = env.from_string(source)
            out = compiled[source].render(**case["context"])
            results.append({"ok": True, "output": out})
        except Exception as e:  # any failure counts as "an error from Jinja2"
            results.append({"ok": False, "error": f"{type(e).__name__}: {e}"})
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(results, f)


if __name__ == "__main__":
    main()
