"""Writes JSON the way the library's files are kept: two-space indentation,
members in their order, and any object or list that fits on its line within
100 characters kept on that line."""

import json

WIDTH = 100


def _inline(value):
    return json.dumps(value, ensure_ascii=False, separators=(", ", ": "))


def dumps(value, level=0, column=0):
    text = _inline(value)
    if not isinstance(value, (dict, list)) or not value or column + len(text) <= WIDTH:
        return text
    pad = "  " * (level + 1)
    if isinstance(value, dict):
        items = []
        for key, item in value.items():
            head = f"{pad}{json.dumps(key, ensure_ascii=False)}: "
            items.append(head + dumps(item, level + 1, len(head)))
    else:
        items = [pad + dumps(item, level + 1, len(pad)) for item in value]
    return "{["[isinstance(value, list)] + "\n" + ",\n".join(items) + "\n" + "  " * level + "}]"[isinstance(value, list)]


def write(path, value):
    with open(path, "w", encoding="utf-8") as out:
        out.write(dumps(value) + "\n")
