#!/usr/bin/env python3
"""Installs libglib and libgobject from a GLib build directory in which only they were built:
their libraries with the usual links, their headers and their pkg-config files, as Meson's own
install would place them, and nothing of GIO, GModule or GThread.

Usage: install-glib.py GLIB_BUILD_DIR DESTDIR"""
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

build, destdir = Path(sys.argv[1]), Path(sys.argv[2])
installed = json.loads(subprocess.run(
    ["meson", "introspect", "--installed", str(build)],
    check=True, capture_output=True, text=True).stdout)

WANTED = re.compile(r"""/include/glib-2\.0/(glib\.h|glib-object\.h|glib-unix\.h|glib/|gobject/)
                      |/glib-2\.0/include/glibconfig\.h$
                      |/lib(glib|gobject)-2\.0\.so[.0-9]*$
                      |/pkgconfig/(glib|gobject)-2\.0\.pc$""", re.X)

for source, target in installed.items():
    source = Path(source)
    # The library links are listed by their names alone; they are made below.
    if not WANTED.search(target) or not source.is_absolute():
        continue
    if not source.exists():
        sys.exit(f"install-glib: {source} was not built")
    destination = destdir / target.lstrip("/")
    destination.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy2(source, destination)
    # A shared library gets the links that the loader (soname) and the linker (.so) look for.
    match = re.match(r"(lib\w+-2\.0\.so)\.(\d+)\.", destination.name)
    if match:
        for link in (f"{match.group(1)}.{match.group(2)}", match.group(1)):
            (destination.parent / link).unlink(missing_ok=True)
            os.symlink(destination.name, destination.parent / link)
