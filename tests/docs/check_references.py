#!/usr/bin/env python3
"""Every path and every identifier that the notes name in backticks is in the tree.

Reads docs/*.md and the Layout section of README.md (from its "## Layout" heading on).
A path (one with a slash or a source file's extension) must name a file or folder: as
written from the top of the checkout or from src/, or as the end of some path in the tree
(the notes say `host.cpp` after naming its folder). An identifier (`DevtoolApp::on_run_eval_click`,
`spawn_event_pump`, `Result<T>`) must occur as a whole word in src/, tests/, scripts/ or
benchmarks/. Spans that are neither (commands, options, JSON, the user's project files under
`.kivo/`, build outputs) are not checked.

Usage: check_references.py <checkout>; prints each missing name with where it is named,
and exits 1 when there is any.
"""

import os
import re
import sys

SOURCE_ROOTS = ("src", "tests", "scripts", "benchmarks")
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".md", ".sh", ".py", ".txt", ".supp", ".cmake", ".js", ".ts")
SKIPPED_DIRS = {".git", "node_modules"}

INLINE_CODE = re.compile(r"`([^`\n]+)`")
IDENTIFIER = re.compile(r"^[A-Za-z_~][A-Za-z0-9_]*((::|\.)[A-Za-z_~][A-Za-z0-9_]*)*$")


def tree_paths(root):
    """Every file and folder of the checkout, relative to it, without build folders."""
    found = set()
    for here, dirs, files in os.walk(root):
        rel = os.path.relpath(here, root)
        dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS and not (rel == "." and d.startswith("build"))]
        for name in dirs + files:
            found.add(os.path.normpath(os.path.join(rel, name)))
    return found


def source_words(root):
    words = set()
    this_file = os.path.realpath(__file__)
    for top in SOURCE_ROOTS:
        for here, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS]
            for name in files:
                if os.path.realpath(os.path.join(here, name)) == this_file:
                    continue  # its own examples would count as found
                try:
                    with open(os.path.join(here, name), encoding="utf-8", errors="replace") as f:
                        words.update(re.findall(r"[A-Za-z_~][A-Za-z0-9_]*", f.read()))
                except OSError:
                    pass
    return words


def expand_braces(span):
    """`runtime.{hpp,cpp}` names two files."""
    m = re.search(r"\{([^{}]*)\}", span)
    if not m:
        return [span]
    out = []
    for choice in m.group(1).split(","):
        out.extend(expand_braces(span[: m.start()] + choice + span[m.end():]))
    return out


def is_path(span):
    return "/" in span or span.endswith(SOURCE_SUFFIXES) or re.search(r"\.\{[^}]*\}$", span) is not None


def not_checked(span):
    # Commands, JSON and options; placeholders; addresses; the user's project files
    # and the build's outputs, which are not in the checkout.
    if re.search(r"[\s\"'|…\[\]=,*$]", span) or span.startswith(("-", ".kivo", "~", "<", "build")):
        return True
    return "://" in span or "<" in span.split("/")[0] or re.search(r"/<|>/", span) is not None


def path_exists(span, paths):
    for candidate in expand_braces(span):
        p = os.path.normpath(candidate.rstrip("/"))
        if p in paths or os.path.normpath(os.path.join("src", p)) in paths:
            continue
        if any(q == p or q.endswith(os.sep + p) for q in paths):
            continue
        return False
    return True


def identifier_parts(span):
    span = re.sub(r"\(.*\)$", "", span)  # a call: `notify()`, `openat2(RESOLVE_BENEATH)`
    while re.search(r"<[^<>]*>", span):  # `Result<T>`, `asio::awaitable<Result<T>>`
        span = re.sub(r"<[^<>]*>", "", span)
    if not IDENTIFIER.match(span):
        return []
    return [part.lstrip("~") for part in re.split(r"::|\.", span) if part]


def spans(text):
    """Inline code spans with their line numbers, outside fenced code blocks."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if not fenced:
            for m in INLINE_CODE.finditer(line):
                yield number, m.group(1).strip()


def documents(root):
    docs_dir = os.path.join(root, "docs")
    for name in sorted(os.listdir(docs_dir)):
        if name.endswith(".md"):
            with open(os.path.join(docs_dir, name), encoding="utf-8") as f:
                yield os.path.join("docs", name), f.read(), 0
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    at = readme.find("\n## Layout")
    if at < 0:
        raise SystemExit("README.md has no Layout section")
    yield "README.md", readme[at:], readme[:at].count("\n")


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    root = sys.argv[1]
    paths = tree_paths(root)
    words = source_words(root)
    missing = []
    checked = 0
    for doc, text, offset in documents(root):
        for number, span in spans(text):
            if not_checked(span):
                continue
            if is_path(span):
                checked += 1
                if not path_exists(span, paths):
                    missing.append(f"{doc}:{number + offset}: no file or folder `{span}`")
                continue
            parts = identifier_parts(span)
            if parts:
                checked += 1
                gone = [p for p in parts if p not in words]
                if gone:
                    missing.append(f"{doc}:{number + offset}: `{span}`: {', '.join(gone)} not found in the sources")
    for line in missing:
        print(line)
    if checked == 0:
        print("no reference was checked: the notes were not read")
        return 1
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
