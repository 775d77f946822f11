#!/usr/bin/env python3
"""Prints one closing line, 'N passed, N failed, N skipped', over the meson test logs given
(testlog.json files). A GoogleTest program counts as its test cases; any other test as one.
Exits 1 when a test failed or a log is missing."""
import json
import re
import sys
from pathlib import Path

passed = failed = skipped = 0
for name in sys.argv[1:]:
    log = Path(name)
    if not log.exists():
        failed += 1
        print(f"no test log at {log}")
        continue
    for line in log.read_text().splitlines():
        entry = json.loads(line)
        out = entry.get("stdout") or ""
        ok = re.search(r"^\[  PASSED  \] (\d+) tests?\.", out, re.M)
        bad = re.search(r"^\[  FAILED  \] (\d+) tests?, listed below", out, re.M)
        skip = re.search(r"^\[  SKIPPED \] (\d+) tests?,", out, re.M)
        if ok or bad:
            passed += int(ok.group(1)) if ok else 0
            failed += int(bad.group(1)) if bad else 0
            skipped += int(skip.group(1)) if skip else 0
            if entry["result"] not in ("OK", "SKIP") and not bad:
                failed += 1  # crashed, leaked or timed out after its cases passed
        elif entry["result"] == "SKIP":
            skipped += 1
        elif entry["result"] == "OK":
            passed += 1
        else:
            failed += 1
print(f"{passed} passed, {failed} failed, {skipped} skipped")
sys.exit(1 if failed else 0)
