#!/usr/bin/env python3
"""The libraries under src/ form layers: a file may include its own library
and the ones below it, never one above. This keeps the device link usable
without the receipt driver, the receipt driver without the operator windows,
and the HTTP service without the application core that plugs into it.

Usage: check_layers.py SRC_DIR   (exit status 1 and one line per offence)
"""
import re
import sys
from pathlib import Path

# Lowest first. The console's assets depend on nothing; the HTTP service
# routes to windows it does not know; the core plugs everything together.
LAYERS = ["common", "config", "console", "mail", "device", "receipt", "operations", "export", "update", "http", "app", "main"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.MULTILINE)


def offences(src: Path):
    rank = {name: index for index, name in enumerate(LAYERS)}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cc") or not path.is_file():
            continue
        library = path.relative_to(src).parts[0]
        if library not in rank:
            yield f"{path.relative_to(src)}: library '{library}' has no place in the layers"
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if included not in rank:
                continue  # a system or third-party header
            if rank[included] > rank[library]:
                yield f"{path.relative_to(src)}: includes {included}/, a layer above {library}/"


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = list(offences(Path(sys.argv[1])))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
