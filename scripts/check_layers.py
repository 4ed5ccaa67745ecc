#!/usr/bin/env python3
"""Checks that every library folder includes only its own and lower layers.

    python3 scripts/check_layers.py [ROOT]

The layers, lowest first:

    common < pasta < zk < orchard < core < net < wallet < node < cli

and desktop beside cli: it sees wallet and everything below, never node or
cli. A folder's tests/ (and every other subfolder) count as the folder.
core/ is one layer split by concern into sub-folders, ordered among
themselves (SUBLAYERS): records and encoding at the bottom, json above
records, consensus above all three; core's tests/ and fuzz/ see them all.
Whole-program tests (tests/) and benchmarks (bench/) may include anything.
Only net/ includes libcurl, and only bench/ simdjson (a yardstick). Prints
one line per include that runs the wrong way and exits 1 when there is any;
exits 0 and prints nothing otherwise.
"""
import os
import re
import sys

ORDER = ["common", "pasta", "zk", "orchard", "core", "net", "wallet", "node", "cli"]

# What each folder may include besides itself.
ALLOWED = {name: set(ORDER[:i]) for i, name in enumerate(ORDER)}
ALLOWED["desktop"] = set(ORDER[: ORDER.index("wallet") + 1])

# Sub-folders that split one layer by concern, and the siblings each may
# include besides itself.
SUBLAYERS = {
    "core": {
        "records": set(),
        "encoding": set(),
        "json": {"records"},
        "consensus": {"records", "encoding", "json"},
    },
}

# System headers that belong to one folder alone.
OWNED_SYSTEM_HEADERS = {"curl/": "net", "simdjson": "bench"}

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def sublayer_problem(folder, sub, target):
    """Why the file in folder/sub/ may not include target, or None."""
    siblings = SUBLAYERS.get(folder, {})
    if sub not in siblings:
        return None
    parts = target.split("/")
    if len(parts) < 3 or parts[0] != folder or parts[1] not in siblings or parts[1] == sub:
        return None
    if parts[1] in siblings[sub]:
        return None
    return f'{folder}/{sub}/ may not include "{target}" ({folder}/{parts[1]}/ is not beneath it)'


def problems_in(root):
    found = []
    for folder, allowed in sorted(ALLOWED.items()):
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            continue
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            inner = os.path.relpath(dirpath, base).split(os.sep)[0]
            for name in sorted(filenames):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                shown = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        quote, target = m.groups()
                        if quote == "<":
                            for prefix, owner in OWNED_SYSTEM_HEADERS.items():
                                if target.startswith(prefix) and folder != owner:
                                    found.append(f"{shown}:{number}: <{target}> belongs to {owner}/ alone")
                            continue
                        top = target.split("/", 1)[0] if "/" in target else folder
                        if top != folder and top not in allowed:
                            found.append(f'{shown}:{number}: {folder}/ may not include "{target}" ({top}/ is not beneath it)')
                        why = sublayer_problem(folder, inner, target)
                        if why:
                            found.append(f"{shown}:{number}: {why}")
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    found = problems_in(root)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
