#!/usr/bin/env python3
"""The libraries under src/ form layers: a file may include its own library
and the ones below it, never one above. This keeps the device link usable
without the receipt driver, the receipt driver without the operator windows,
the HTTP service without the application core that plugs into it, and the
core without the console's windows and panels (app/windows), which sit above
it and reach it downwards.

Usage: check_layers.py SRC_DIR   (exit status 1 and one line per offence)
"""
import re
import sys
from pathlib import Path

# Lowest first. The console's assets depend on nothing; the HTTP service
# routes to windows it does not know; the core plugs the services together;
# the windows use the core; main makes both.
LAYERS = ["common", "config", "console", "mail", "device", "receipt", "operations", "export", "update", "http", "app",
          "app/windows", "main"]
# Libraries that live in a folder of another one's: their path prefix.
NESTED = ["app/windows"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+(?:/[a-z_]+)*)/', re.MULTILINE)


def library_of(folder: str):
    """The library a path inside src/ (without its file name) belongs to."""
    for nested in NESTED:
        if folder == nested or folder.startswith(nested + "/"):
            return nested
    return folder.split("/")[0]


def offences(src: Path):
    rank = {name: index for index, name in enumerate(LAYERS)}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cc") or not path.is_file():
            continue
        library = library_of(path.relative_to(src).parent.as_posix())
        if library not in rank:
            yield f"{path.relative_to(src)}: library '{library}' has no place in the layers"
            continue
        for folder in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            included = library_of(folder)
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
