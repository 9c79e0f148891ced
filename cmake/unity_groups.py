#!/usr/bin/env python3
"""Puts the sources of a target into unity batches that compile together.

usage: unity_groups.py <most files per batch> <most lines per batch> <project folder> <source>...
       unity_groups.py <most files per batch> <most lines per batch> <project folder> --list <file>

Prints one line per source: "<batch number> <path>", or "- <path>" for a
source that is compiled on its own. With --list, the file holds
"<target> <path>" lines, the sources of several targets, and each line
printed starts with the target.

A unity batch is one translation unit, so two sources of a batch must not
define the same name where each alone could: in an unnamed namespace, as a
`static` or a namespace-scope constant, as a type, an alias or a test. The
names are read with a small scanner that errs on the side of seeing more
names than there are (a file kept apart for nothing costs a little time; two
files put together that clash fail the build). A source that changes what
later sources of its batch see is compiled on its own: one with a
`#define`, with a namespace-scope `using namespace` (other than of
literals), one that includes, itself or through the project's headers,
a header whose macros take common words (X11's `None`, `Bool`, `Status`),
or one that replaces the global `operator new` or `operator delete` (its
batch-mates' allocations, inlined against it, would warn of new memory
given to free()).
"""

import functools
import os

import re
import sys

STRIP = re.compile(
    r"""(?=[/"'uUL8R])                            # a quick refusal elsewhere
    (?:
        //[^\n]*                                  # line comment
      | /\*.*?\*/                                 # block comment
      | (?:u8|[uUL])?R"(?P<delim>[^()\\\s]{0,16})\(.*?\)(?P=delim)"  # raw string
      | (?:u8|[uUL])?"(?:\\.|[^"\\\n])*"          # string
      | (?:u8|[uUL])?'(?:\\.|[^'\\\n])+'          # character
    )""",
    re.S | re.X,
)
DIGIT_SEPARATOR = re.compile(r"(?<=[0-9A-Fa-f])'(?=[0-9A-Fa-f])")
DIRECTIVE = re.compile(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", re.M)
DEFINE = re.compile(r"^[ \t]*#[ \t]*define\b", re.M)
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)
# System headers whose macros are common words.
MACRO_HEADERS = re.compile(r"^(X11/|gdk/gdkx\.h$)")
SKIPPED_FOLDERS = {".git", ".cache", "build", "node_modules"}
TYPE = re.compile(
    r"^(?:template\s*<[^{;]*>\s*)?(?:struct|class|union|enum(?:\s+class|\s+struct)?)"
    r"(?:\s+\[\[[^\]]*\]\])?\s+(\w+)"
)
MACRO_CALL = re.compile(r"^([A-Z][A-Z0-9_]*)\s*\(([^)]*)\)")
ALIAS = re.compile(r"^(?:template\s*<[^{;]*>\s*)?using\s+(\w+)\s*=\s*(.*)$", re.S)
NAMESPACE_ALIAS = re.compile(r"^namespace\s+(\w+)\s*=\s*(.*)$", re.S)
LOOKED_UP = re.compile(r"(?<![\w:])([A-Za-z_]\w*)\s*::(?!\s*\*)")
USING_DIRECTIVE = re.compile(r"^using\s+namespace\s+([\w:]+)")
USING_DECLARATION = re.compile(r"^using\s+(?:typename\s+)?((?:\w+\s*::\s*)+)(\w+)$")
REPLACED_ALLOCATION = re.compile(r"\boperator\s+(?:new|delete)\b")
OPERATOR = re.compile(r"\boperator\s*(\(\)|\[\]|[^\s(\w]+|\w[\w\s:<>]*?)\s*\(")
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
KEYWORDS = {
    "const", "constexpr", "consteval", "constinit", "static", "inline", "extern", "thread_local",
    "volatile", "auto", "void", "bool", "char", "int", "long", "short", "unsigned", "signed",
    "float", "double", "template", "typename", "struct", "class", "noexcept", "override",
    "final", "mutable", "decltype", "sizeof", "return", "new", "delete", "this", "true", "false",
}


@functools.lru_cache(maxsize=None)
def stripped(text):
    """(the text without comments, its literals kept; the text without
    comments, literals or preprocessor lines), in one pass."""
    text = DIGIT_SEPARATOR.sub("", text)
    kept = []
    plain = []
    last = 0
    for match in STRIP.finditer(text):
        between = text[last:match.start()]
        found = match.group(0)
        comment = found.startswith("/")
        kept += [between, " " if comment else found]
        plain += [between, " " if comment else '""']
        last = match.end()
    kept.append(text[last:])
    plain.append(text[last:])
    return "".join(kept), DIRECTIVE.sub("", "".join(plain))


def plain_text(text):
    """The text without comments, literals or preprocessor lines."""
    return stripped(text)[1]


def without_comments(text):
    """The text without comments, its literals kept (include paths)."""
    return stripped(text)[0]


def declared_name(head):
    """The name a namespace-scope declaration head declares, or none."""
    head = re.sub(r"\[\[.*?\]\]", " ", head)
    operator = OPERATOR.search(head)
    if operator:
        return "operator" + re.sub(r"\s+", "", operator.group(1))
    # Template arguments may hold parentheses and '=': take them out first.
    previous = None
    while previous != head:
        previous = head
        head = re.sub(r"<[^<>;{}]*>", "", head)
    cut = len(head)
    for mark in ("(", "=", "[", "{"):
        at = head.find(mark)
        if 0 <= at < cut:
            cut = at
    names = [n for n in IDENTIFIER.findall(head[:cut]) if n not in KEYWORDS]
    return names[-1] if names else None


class Headers:
    """The project's headers, found by the end of their path, and which of
    them bring in a header of common-word macros."""

    def __init__(self, root):
        self.by_name = {}
        for folder, folders, files in os.walk(root):
            folders[:] = [f for f in folders if f not in SKIPPED_FOLDERS]
            for name in files:
                if name.endswith((".hpp", ".h", ".inc")):
                    self.by_name.setdefault(name, []).append(os.path.join(folder, name))
        self.leaky = {}
        self.opened = {}

    def candidates(self, including, written):
        """The files an `#include "written"` of `including` may name."""
        beside = os.path.normpath(os.path.join(os.path.dirname(including), written))
        if os.path.isfile(beside):
            return [beside]
        tail = os.sep + os.path.normpath(written)
        return [p for p in self.by_name.get(os.path.basename(written), []) if p.endswith(tail)]

    def namespaces(self, path, text=None):
        """The named namespaces, as (enclosing path, name) pairs, that the
        project headers `path` includes open, and `path` itself when it is a
        header (`text` is given for a source)."""
        source = text is not None
        if not source:
            if path in self.opened:
                return self.opened[path]
            self.opened[path] = set()  # an include cycle adds nothing
            try:
                text = read(path)
            except OSError:
                return set()
        opened = set() if source else walk(plain_text(text))[1]
        for kind, written in INCLUDE.findall(without_comments(text)):
            if kind == '"':
                for header in self.candidates(path, written):
                    opened |= self.namespaces(header)
        if not source:
            self.opened[path] = opened
        return opened

    def brings_macros(self, path, text=None):
        if path in self.leaky:
            return self.leaky[path]
        self.leaky[path] = False  # an include cycle adds nothing
        if text is None:
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                return False
        leaky = False
        for kind, written in INCLUDE.findall(without_comments(text)):
            if kind == "<" and MACRO_HEADERS.match(written):
                leaky = True
            elif kind == '"' and any(self.brings_macros(p) for p in self.candidates(path, written)):
                leaky = True
            if leaky:
                break
        self.leaky[path] = leaky
        return leaky


def walk(text):
    """The text's statements, each as (head, ends_with_brace, at namespace
    scope, enclosing namespace path), and the named namespaces it opens, as
    (enclosing namespace path, name) pairs. An unnamed namespace is
    transparent: what it holds is found from the namespace around it."""
    statements = []
    opened = set()
    # Scopes: (kind, named namespace path inside it); kind "namespace",
    # "linkage" (extern "C") or "other".
    scopes = []
    statement = []

    def path():
        return scopes[-1][1] if scopes else ()

    def at_namespace_scope():
        return all(kind != "other" for kind, _ in scopes)

    for token in re.finditer(r"[{};]|[^{};]+", text):
        part = token.group(0)
        if part == "{":
            head = "".join(statement).strip()
            statement = []
            namespace = re.search(r"(?:^|\s|;)(?:inline\s+)?namespace\s*([\w:]*)\s*$", head)
            if namespace and at_namespace_scope() and "=" not in head:
                inner = path()
                for name in filter(None, namespace.group(1).split("::")):
                    opened.add(("::".join(inner), name))
                    inner = inner + (name,)
                scopes.append(("namespace", inner))
            elif re.fullmatch(r'extern\s*""', head) and at_namespace_scope():
                scopes.append(("linkage", path()))
            else:
                statements.append((head, True, at_namespace_scope(), path()))
                scopes.append(("other", path()))
        elif part == "}":
            if statement:
                statements.append(("".join(statement).strip(), False, at_namespace_scope(), path()))
            if scopes:
                scopes.pop()
            statement = []
        elif part == ";":
            statements.append(("".join(statement).strip(), False, at_namespace_scope(), path()))
            statement = []
        else:
            statement.append(part)
    return statements, opened


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class Source:
    """What one source defines that a batch-mate must not (`names`), the
    namespaces it and its headers open (`opened`), the namespace names it
    looks up without a qualifier (`looked_up`, with where), and whether it
    changes what later sources of its batch see (`alone`)."""

    def __init__(self, path, headers):
        raw = read(path)
        self.lines = raw.count("\n") + 1
        self.names = {}
        self.opened = set()
        self.looked_up = set()
        self.alone = bool(DEFINE.search(without_comments(raw))) or headers.brings_macros(path, raw)
        if self.alone:
            return
        statements, self.opened = walk(plain_text(raw))
        self.opened |= headers.namespaces(path, raw)
        for head, ends_with_brace, at_namespace_scope, where in statements:
            for name in LOOKED_UP.findall(head):
                self.looked_up.add(("::".join(where), name))
            if at_namespace_scope:
                self.record(" ".join(head.split()), ends_with_brace)

    def record(self, head, ends_with_brace):
        names = self.names
        if not head:
            return
        directive = USING_DIRECTIVE.match(head)
        if directive:
            if not directive.group(1).endswith("_literals"):
                self.alone = True
            return
        alias = NAMESPACE_ALIAS.match(head) or ALIAS.match(head)
        if alias:
            names.setdefault(alias.group(1), set()).add(" ".join(alias.group(2).split()))
            return
        declaration = USING_DECLARATION.match(head)
        if declaration:
            # Two files may bring in one name from one place, not from two.
            names.setdefault(declaration.group(2), set()).add(declaration.group(1) + declaration.group(2))
            return
        if head.startswith("using ") or head.startswith("friend ") or head.startswith("static_assert"):
            return
        if ends_with_brace and REPLACED_ALLOCATION.search(head):
            self.alone = True
            return
        kind = TYPE.match(head)
        if kind:
            # A forward declaration defines nothing.
            if ends_with_brace or "=" in head or "{" in head:
                names.setdefault(kind.group(1), set()).add(None)
            return
        call = MACRO_CALL.match(head)
        if call:
            arguments = ",".join(a.strip() for a in call.group(2).split(",")[:2])
            names.setdefault(call.group(1) + "(" + arguments + ")", set()).add(None)
            return
        name = declared_name(head)
        if name:
            names.setdefault(name, set()).add(None)


def hides(a, b):
    """Whether a namespace that `a` (or a header of it) opens would be found
    instead of another by a lookup in `b`: `testing::` in
    quorel_desktop_lib::run means GoogleTest's, until a batch-mate opens
    quorel_desktop_lib::testing."""
    for where, name in b.looked_up:
        for outer, opened in a.opened - b.opened:
            if opened == name and outer and (where == outer or where.startswith(outer + "::")):
                return True
    return False


def clash(first, second):
    """Whether two sources define one name differently (an alias or a
    namespace alias may be repeated word for word), or one hides a namespace
    the other looks up."""
    if hides(first, second) or hides(second, first):
        return True
    a, b = first.names, second.names
    small, large = (a, b) if len(a) < len(b) else (b, a)
    for name, values in small.items():
        other = large.get(name)
        if other is None:
            continue
        if None in values or None in other or values != other:
            return True
    return False


def batches(paths, sources, most_files, most_lines):
    """The batch number of each path that shares a batch."""
    batched = [p for p in paths if sources.scan(p) is not None and not sources.scan(p).alone]
    sizes = {p: sources.scan(p).lines for p in batched}
    table = {p: sources.scan(p) for p in batched}
    clashes = {p: {q for q in batched if q != p and clash(table[p], table[q])} for p in batched}
    # The most constrained files first, each into the lightest batch it fits:
    # as few batches as the clashes allow, of even size.
    count = max(-(-len(batched) // most_files), -(-sum(sizes[p] for p in batched) // most_lines), 1)
    found = [[] for _ in range(count)]
    for path in sorted(batched, key=lambda p: (-len(clashes[p]), paths.index(p))):
        fits = [b for b in found
                if len(b) < most_files and sum(sizes[q] for q in b) + sizes[path] <= max(most_lines, sizes[path])
                and not any(q in clashes[path] for q in b)]
        if not fits:
            found.append([])
            fits = [found[-1]]
        min(fits, key=lambda b: (sum(sizes[q] for q in b), len(b))).append(path)
    # Numbered in the order of their first file; a batch of one file is that
    # file compiled on its own.
    found = sorted((b for b in found if len(b) > 1), key=lambda b: min(paths.index(q) for q in b))
    return {q: n for n, b in enumerate(found) for q in b}


class Sources:
    """Each source scanned once, whichever targets it belongs to."""

    def __init__(self, headers):
        self.headers = headers
        self.scanned = {}

    def scan(self, path):
        """The source's scan; none when it cannot be read."""
        if path not in self.scanned:
            try:
                self.scanned[path] = Source(path, self.headers)
            except OSError:
                self.scanned[path] = None
        return self.scanned[path]


def main(argv):
    most_files = int(argv[1])
    most_lines = int(argv[2])
    sources = Sources(Headers(argv[3]))
    if argv[4:5] == ["--list"]:
        # "<target> <path>" lines: every target's batches, in one run.
        targets = {}
        with open(argv[5], encoding="utf-8") as f:
            for line in f:
                target, _, path = line.rstrip("\n").partition(" ")
                if path:
                    targets.setdefault(target, []).append(path)
    else:
        targets = {"": argv[4:]}
    for target, paths in targets.items():
        number = batches(paths, sources, most_files, most_lines)
        prefix = f"{target} " if target else ""
        for path in paths:
            print(f"{prefix}{number[path]} {path}" if path in number else f"{prefix}- {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
