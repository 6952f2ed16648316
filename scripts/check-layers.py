#!/usr/bin/env python3
"""Checks that the back end's folders include each other only downwards.

Each folder of src/ may include the folders listed for it below and nothing else. The files of
utils/ are domain units of different heights, so each of its units (a header with its source) has
an entry of its own, "utils/sessions" say, and is named so where others include it. The table
itself must have no cycle, so nothing is both under and over another. The core (everything but
shell/ and main.cpp) includes no GTK or WebKit header. Exits 1 and names every offending include.
"""
import pathlib
import re
import sys

# Folders placed unit by unit rather than as a whole.
BY_UNIT = {"utils"}

# Folder or unit -> the folders and units its files may include, lowest layers first.
MAY_INCLUDE = {
    "base": set(),
    "runtime": set(),
    "json": {"base"},
    "time": {"json"},
    "errors": {"base"},
    "db": {"base", "errors"},
    "http": {"base", "errors", "runtime"},
    "settings": {"base", "errors", "json"},
    "ollama": {"base", "errors", "http", "json", "runtime", "time"},
    "image": {"base", "db", "errors", "json"},
    "models": {"base", "db", "errors", "json", "time"},
    "app_state": {"base", "db", "ollama", "runtime", "settings"},
    "call": {"app_state", "json"},
    "responses": {"base", "db", "errors", "image", "json", "models", "ollama", "runtime", "time"},
    "chat_gen": {"call", "db", "errors", "image", "models", "ollama", "responses", "runtime"},
    "utils/cascade": {"db", "errors"},
    "utils/system_prompt": {"base", "db"},
    "utils/http": {"errors", "http"},
    "utils/images": {"base", "errors", "image", "json"},
    "utils/sessions": {"db", "errors", "json", "time"},
    "utils/chats": {"app_state", "call", "chat_gen", "errors", "json", "models", "runtime", "time",
                    "utils/sessions", "utils/system_prompt"},
    "commands": {"app_state", "base", "call", "chat_gen", "db", "errors", "http", "image", "json", "models",
                 "ollama", "responses", "runtime", "settings", "time", "utils/cascade", "utils/chats",
                 "utils/http", "utils/images", "utils/sessions", "utils/system_prompt"},
    "lib": {"app_state", "call", "commands", "errors", "json", "settings"},
    "shell": {"app_state", "base", "call", "errors", "http", "image", "json", "lib", "runtime"},
    "main.cpp": {"lib", "shell"},
}

GUI_HEADER = re.compile(r'#include\s*<(gtk|gdk|webkit2|jsc|libsoup|glib)[/.]')
INCLUDE = re.compile(r'#include\s*"([^"/]+)/([^"]+)"')


def place(folder, rest):
    """The table's name for a file of `folder` at `rest` below it: the folder, or its unit."""
    if folder in BY_UNIT:
        return folder + "/" + pathlib.PurePosixPath(rest).with_suffix("").as_posix()
    return folder


def cycle(graph):
    """A cycle of the graph as a list of folders, or None."""
    state = {}

    def visit(node, path):
        state[node] = "open"
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return path[path.index(nxt):] + [nxt] if nxt in path else [node, nxt]
            if nxt not in state:
                found = visit(nxt, path + [nxt])
                if found:
                    return found
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node, [node])
            if found:
                return found
    return None


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    problems = []
    loop = cycle(MAY_INCLUDE)
    if loop:
        problems.append("the layer table has a cycle: " + " -> ".join(loop))
    folders = {name.split("/")[0] for name in MAY_INCLUDE} - {"main.cpp"}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        rel = path.relative_to(src)
        folder = rel.parts[0] if len(rel.parts) > 1 else rel.name
        source = place(folder, "/".join(rel.parts[1:])) if len(rel.parts) > 1 else folder
        if source not in MAY_INCLUDE:
            what = "unit" if folder in BY_UNIT else "folder"
            problems.append(f"{rel}: {what} {source} has no entry in the layer table")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = INCLUDE.match(line.strip())
            if m and m.group(1) in folders:
                target = place(m.group(1), m.group(2))
                if target != source and target not in MAY_INCLUDE[source]:
                    problems.append(f"{rel}:{number}: {source} may not include {target}")
            if folder not in ("shell", "main.cpp") and GUI_HEADER.match(line.strip()):
                problems.append(f"{rel}:{number}: the core includes no GTK or WebKit header")
    for p in problems:
        print(p)
    if problems:
        return 1
    units = sum(1 for name in MAY_INCLUDE if "/" in name)
    print(f"layers: {len(folders)} folders ({units} units of {', '.join(sorted(BY_UNIT))}/ one by one) "
          "include only downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
