"""Chat templates of the corpus: tessil against cached Python Jinja2.

For every template of tests/chat_template/corpus, with the tool-use
conversation (04-tool-use; the first other context that renders when the
reference refuses that one, the template's native context last), prints the time of one render by cached Jinja2
(a kept Template, set up as chat tooling sets it up) and the ratios
Jinja2 / tessil for:
  cpp_kept     C++, a kept ChatTemplate (bench_chat_template)
  py_kept      Python, a kept orvane_tessil.ChatTemplate, dict in, str out
  py_parse     Python, orvane_tessil.render_chat_template (parse every call)
then the geometric mean and the smallest ratio of each column.

Usage: python3 bench/chat_template_bench.py BUILD_DIR
"""
import datetime
import glob
import json
import math
import os
import subprocess
import sys
import tempfile
import time


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "tests", "chat_template", "corpus")


# The reference set-up is the conformance test's own.
sys.path.insert(0, os.path.join(ROOT, "tests", "chat_template", "data"))
from reference_render import reference_environment  # noqa: E402


def jinja2_env():
    return reference_environment(lambda fmt: datetime.datetime.now().strftime(fmt))


def time_us(f):
    """Best of five batches of at least 20 ms, in microseconds per call."""
    n = 1
    while True:
        t0 = time.perf_counter()
        for _ in range(n):
            f()
        if time.perf_counter() - t0 >= 0.02:
            break
        n *= 2
    best = math.inf
    for _ in range(5):
        t0 = time.perf_counter()
        for _ in range(n):
            f()
        best = min(best, (time.perf_counter() - t0) / n * 1e6)
    return best


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    sys.path.insert(0, os.path.join(build, "python"))
    import orvane_tessil as ot

    env = jinja2_env()
    contexts = sorted(glob.glob(os.path.join(CORPUS, "contexts", "*.json")))
    preferred = [c for c in contexts if "04-tool-use" in c] + [c for c in contexts if "04-tool-use" not in c]
    cases = []
    for path in sorted(glob.glob(os.path.join(CORPUS, "templates", "*.jinja"))):
        source = open(path, encoding="utf-8").read()
        tmpl = env.from_string(source)
        native = os.path.join(CORPUS, "native_contexts", os.path.basename(path)[:-6] + ".json")
        for c in preferred + ([native] if os.path.exists(native) else []):
            context = json.load(open(c, encoding="utf-8"))
            try:
                tmpl.render(**context)
            except Exception:
                continue
            cases.append({"id": os.path.basename(path)[:-6], "template": source, "context": context,
                          "context_name": os.path.basename(c)[:-5], "jinja2": tmpl})
            break

    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump([{k: c[k] for k in ("id", "template", "context")} for c in cases], f)
        cases_file = f.name
    cpp = json.loads(subprocess.run([os.path.join(build, "bench", "bench_chat_template"), cases_file],
                                    check=True, capture_output=True, text=True).stdout)
    os.unlink(cases_file)

    columns = ("cpp_kept", "py_kept", "py_parse")
    ratios = {k: [] for k in columns}
    print(f"{'template':58} {'context':18} {'jinja2 us':>10} " + " ".join(f"{k:>9}" for k in columns))
    for c in cases:
        context, source, tmpl = c["context"], c["template"], c["jinja2"]
        kept = ot.ChatTemplate(source)
        assert kept.render(context) == tmpl.render(**context), c["id"]
        j2 = time_us(lambda: tmpl.render(**context))
        row = {
            "cpp_kept": j2 / cpp[c["id"]]["kept_us"],
            "py_kept": j2 / time_us(lambda: kept.render(context)),
            "py_parse": j2 / time_us(lambda: ot.render_chat_template(source, context)),
        }
        for k in columns:
            ratios[k].append(row[k])
        print(f"{c['id'][:58]:58} {c['context_name'][:18]:18} {j2:10.1f} " +
              " ".join(f"{row[k]:8.1f}x" for k in columns))
    print(f"\n{len(cases)} templates")
    for k in columns:
        geo = math.exp(sum(math.log(r) for r in ratios[k]) / len(ratios[k]))
        print(f"{k:9} geometric mean {geo:6.1f}x   smallest {min(ratios[k]):6.1f}x")


if __name__ == "__main__":
    main()
