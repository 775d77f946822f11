"""The blocks of README.md that the benchmark scripts write: each between its own marker and the
next README_END, so that a figure in README always comes from the run of a script."""

import sys

README_END = "<!-- to here -->"


def update_readme(path, blocks, writer):
    """Puts each text of @blocks (marker -> text) between its marker and the next README_END;
    @writer names the script in the message when a marker is missing."""
    with open(path) as f:
        text = f.read()
    for marker, block in blocks.items():
        begin = text.find(marker)
        end = text.find(README_END, begin)
        if begin < 0 or end < begin:
            sys.exit(f"{writer}: {path} has no block {marker} ... {README_END}")
        text = text[:begin + len(marker)] + "\n" + block + text[end:]
    with open(path, "w") as f:
        f.write(text)
