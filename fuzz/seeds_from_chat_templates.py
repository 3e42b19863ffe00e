#!/usr/bin/env python3
"""Seeds and dictionary words for the Jinja fuzz target from real chat
templates: each template becomes a seed followed by a NUL byte and one of
the conversations (taken in turn), and the names the templates use (tags,
filters, tests, methods) that the engine knows are printed as dictionary entries not already in
fuzz/jinja.dict.

Usage: seeds_from_chat_templates.py CHAT_TEMPLATES_DIR OUT_CORPUS_DIR
"""
import pathlib
import re
import sys


def main() -> None:
    root, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    contexts = sorted((root / "contexts").glob("*.json"))
    out.mkdir(parents=True, exist_ok=True)
    words: set[str] = set()
    for i, tmpl in enumerate(sorted((root / "templates").glob("*.jinja"))):
        text = tmpl.read_bytes()
        ctx = contexts[i % len(contexts)].read_bytes()
        (out / f"real-{tmpl.stem}").write_bytes(text + b"\0" + ctx)
        # Only the code between the delimiters: the text holds other pipes.
        decoded = text.decode("utf-8", "replace")
        src = " ".join(re.findall(r"\{[{%](.*?)[}%]\}", decoded, re.S))
        words.update(re.findall(r"\{%[-+]?\s*(\w+)", decoded))
        words.update("|" + w for w in re.findall(r"\|\s*(\w+)", src))
        words.update("is " + w for w in re.findall(r"\bis\s+(?:not\s+)?(\w+)", src))
        words.update("." + w + "(" for w in re.findall(r"\.(\w+)\(", src))
    here = pathlib.Path(__file__).parent
    known = (here / "jinja.dict").read_text()
    # Names the engine defines: string literals of its parser and runtime
    # (what the templates' string literals hold is text, not names).
    engine = here.parent / "src" / "engines" / "jinja"
    names = set()
    for f in list((engine / "runtime").glob("*.cpp")) + [engine / "syntax" / "parser.cpp"]:
        names.update(re.findall(r'"(\w+)"', f.read_text()))
    for w in sorted(words):
        if re.sub(r"^(\||is |\.)|\($", "", w) not in names:
            continue
        entry = '"' + w.replace("\\", "\\\\").replace('"', '\\"') + '"'
        if entry not in known:
            print(entry)


if __name__ == "__main__":
    main()
