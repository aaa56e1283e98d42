#!/usr/bin/python3
"""Regenerates tests/data/templates/<case>/expected.html with Python's Jinja2 (Debian's
python3-jinja2; run with /usr/bin/python3).

The environment mirrors the engine's settings: Jinja2's defaults (autoescape off,
keep_trailing_newline off), undefined values that stay silent through attribute and item
access, None printed as empty text, and context numbers read as floats, as the host holds
them. Every case keeps its files in its own directory, so the loader's root is the case
directory and `extends`, `include` and `import` find the same files the engine does.

A case holding a file named DIFFERS has a hand-adjusted expected.html and is left alone.

Usage: gen_jinja_corpus.py [case ...]
"""

import json
import pathlib
import sys

import jinja2

ROOT = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data" / "templates"


def finalize(value):
    return "" if value is None else value


def render_case(case_dir):
    env = jinja2.Environment(
        loader=jinja2.FileSystemLoader(str(case_dir)),
        undefined=jinja2.ChainableUndefined,
        finalize=finalize,
        autoescape=False,
        keep_trailing_newline=False,
    )
    context = {}
    context_file = case_dir / "context.json"
    if context_file.exists():
        context = json.loads(context_file.read_text(encoding="utf-8"), parse_int=float)
    return env.get_template("template.jinja2").render(context)


def main(argv):
    names = argv[1:] or sorted(p.name for p in ROOT.iterdir() if (p / "template.jinja2").exists())
    failed = False
    for name in names:
        case_dir = ROOT / name
        if (case_dir / "DIFFERS").exists():
            print(f"{name}: DIFFERS, kept as adjusted by hand")
            continue
        try:
            text = render_case(case_dir)
        except Exception as e:  # report every broken case, not just the first
            print(f"{name}: {type(e).__name__}: {e}", file=sys.stderr)
            failed = True
            continue
        (case_dir / "expected.html").write_text(text, encoding="utf-8")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
